/* Sorts lists and removes duplicates by comparing a byte window of each item, and supplies
   ready-made compare functions for bytes and integers. Both list operations go through
   CompareItems, which finds the two keys with ItemKey before it calls the compare function, so a
   callback never sees a window that runs past its item. Nodes are moved or removed through the
   internal list helpers, which expect items already known to be in the list. The macro has to
   precede the includes so that string.h declares strnlen. */
#define _POSIX_C_SOURCE 200809L
#include <string.h>

#include "foundation/cutil/qor_list.h"
#include "foundation/cutil/qor_list_internal.h"

/* Passed by value, and applied anew to each item because item lengths may differ. */
typedef struct KeyWindow {
  unsigned int offset;
  int length; /* 0: to the item's end; negative: to the key's NUL */
} KeyWindow;

/* The key of an item, or 0 when the window does not fit it. */
static int ItemKey(const QOR_LIST_ITEM* item, KeyWindow w, const unsigned char** key,
                   unsigned int* keyLength) {
  /* Also keeps the subtraction below from wrapping. An empty item fits no window, not even offset
     0. For a 10-byte item and offset 4, 6 bytes are available: length 6 fits, 7 does not. */
  if (w.offset >= item->uiLength) return 0;
  unsigned int available = item->uiLength - w.offset;
  if (w.length > 0 && (unsigned int)w.length > available) return 0;
  *key = (const unsigned char*)item->pData + w.offset;
  if (w.length == 0)
    *keyLength = available;
  else if (w.length < 0)
    /* Bounded by the item: a key without a NUL ends with the item. */
    *keyLength = (unsigned int)strnlen((const char*)*key, available);
  else
    *keyLength = (unsigned int)w.length;
  return 1;
}

/* compare(a, b) through the window: 1 and *result, or 0 when a window does not fit. */
static int CompareItems(const QOR_LIST_ITEM* a, const QOR_LIST_ITEM* b, KeyWindow w,
                        QOR_LIST_COMPARE_FN compare, void* user, int* result) {
  const unsigned char *keyA, *keyB;
  unsigned int lengthA, lengthB;
  /* Both keys are checked before the callback runs; on 0 the result is left unset. */
  if (!ItemKey(a, w, &keyA, &lengthA) || !ItemKey(b, w, &keyB, &lengthB)) return 0;
  *result = compare(keyA, lengthA, keyB, lengthB, user);
  return 1;
}

/* The compare function must order keys consistently, since passes repeat until one makes no swap.
   A return of 0 keeps all items but may leave swaps already made. Lists of fewer than two items
   return 1 without a window check. */
int QOR_List_SortEx(QOR_LIST* list, unsigned int offset, int keyLength, QOR_LIST_COMPARE_FN compare,
                    void* user) {
  if (!list || !compare) return -1;
  KeyWindow w = {offset, keyLength};
  /* Bubble sort with node swaps: equal keys keep their order. */
  for (int swapped = 1; swapped;) {
    swapped = 0;
    for (QOR_LIST_ITEM* a = list->pHead; a && a->pNext;) {
      QOR_LIST_ITEM* b = a->pNext;
      int order;
      if (!CompareItems(a, b, w, compare, user, &order)) return 0;
      if (order > 0) {
        /* After the swap a stands behind b, so it stays the left item and meets its new neighbour
           next. In 3, 1, 2 the 3 moves to the end in one pass, giving 1, 2, 3; a second pass
           confirms the order. */
        qor_list_swap(list, a, b);
        swapped = 1;
      } else {
        a = b;
      }
    }
  }
  return 1;
}

int QOR_List_Sort(QOR_LIST* list, QOR_LIST_COMPARE_FN compare, void* user) {
  return QOR_List_SortEx(list, 0, 0, compare, user);
}

/* Compares each surviving item with all later ones, so the list need not be sorted: a, b, a, c, b
   becomes a, b, c. Removals made before a return of 0 stay in effect. */
int QOR_List_UniqueEx(QOR_LIST* list, unsigned int offset, int keyLength, QOR_LIST_COMPARE_FN compare,
                      void* user) {
  if (!list || !compare) return -1;
  KeyWindow w = {offset, keyLength};
  for (QOR_LIST_ITEM* earlier = list->pHead; earlier; earlier = earlier->pNext) {
    for (QOR_LIST_ITEM* later = earlier->pNext; later;) {
      /* Read before the removal below frees the node. */
      QOR_LIST_ITEM* next = later->pNext;
      int order;
      if (!CompareItems(earlier, later, w, compare, user, &order)) return 0;
      if (order == 0) qor_list_remove(list, later);
      later = next;
    }
  }
  return 1;
}

int QOR_List_Unique(QOR_LIST* list, QOR_LIST_COMPARE_FN compare, void* user) {
  return QOR_List_UniqueEx(list, 0, 0, compare, user);
}

int QOR_List_CompareBytes(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                          void* user) {
  (void)user;
  /* The shared prefix decides first and the length breaks the tie, so "ab" comes before "abc". An
     empty key skips memcmp and is ordered by length alone. */
  unsigned int common = length1 < length2 ? length1 : length2;
  int order = common ? memcmp(key1, key2, common) : 0;
  if (order != 0) return order;
  return length1 < length2 ? -1 : length1 > length2 ? 1 : 0;
}

int QOR_List_CompareBytesDesc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                              void* user) {
  /* Swapping the keys reverses the order without negating memcmp's result, which could overflow
     for the smallest int. */
  return QOR_List_CompareBytes(key2, length2, key1, length1, user);
}

int64_t QOR_List_KeyToInt(const void* key, unsigned int length) {
  if (!key || (length != 1 && length != 2 && length != 4 && length != 8)) return 0;
  const unsigned char* bytes = key;
  uint64_t value = 0;
  /* Starts at the last, most significant byte. Bytes FE FF give 0xFFFE, and the sign extension
     below turns that into -2. */
  for (unsigned int i = length; i-- > 0;) value = (value << 8) | bytes[i];
  /* Sign-extend from the key's top bit. */
  if (length < 8 && (bytes[length - 1] & 0x80)) value |= ~(uint64_t)0 << (8 * length);
  return (int64_t)value;
}

int QOR_List_CompareIntAsc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                           void* user) {
  (void)user;
  int64_t a = QOR_List_KeyToInt(key1, length1), b = QOR_List_KeyToInt(key2, length2);
  /* Compared rather than subtracted, as a 64-bit difference could overflow or lose its sign when
     cut to int. Keys of unsupported length count as 0 and so equal a real zero. */
  return a < b ? -1 : a > b ? 1 : 0;
}

int QOR_List_CompareIntDesc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                            void* user) {
  return QOR_List_CompareIntAsc(key2, length2, key1, length1, user);
}
