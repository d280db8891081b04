/* QOR_LIST: doubly linked list of owned byte items with a cursor. Every function
   accepts a NULL list and then answers as documented. */
#ifndef QOR_LIST_H
#define QOR_LIST_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QOR_LIST_FREE_FN)(void* data);
/* Compare two keys: negative, 0 or positive. */
typedef int (*QOR_LIST_COMPARE_FN)(const void* key1, unsigned int length1, const void* key2,
                                   unsigned int length2, void* user);
/* Returns a new block (C allocator) holding length bytes for the copy of an item. */
typedef void* (*QOR_LIST_DUP_FN)(const void* data, unsigned int length);

typedef struct QOR_LIST_ITEM {
  struct QOR_LIST_ITEM* pPrev;
  struct QOR_LIST_ITEM* pNext;
  void* pData; /* own copy (C allocator); NULL exactly when uiLength is 0 */
  unsigned int uiLength;
} QOR_LIST_ITEM;

typedef struct QOR_LIST {
  QOR_LIST_ITEM* pHead;
  QOR_LIST_ITEM* pTail;
  QOR_LIST_ITEM* pCurrent;
  unsigned int uiNumber;
  QOR_LIST_FREE_FN pfnFree; /* frees item data when the list is freed; NULL: free */
} QOR_LIST;

#define QOR_LIST_MAX_ITEMS 4294967039u

/* Cursor moves. */
#define QOR_LIST_FIRST 1
#define QOR_LIST_LAST 2
#define QOR_LIST_PREV 3
#define QOR_LIST_NEXT 4

QOR_LIST* QOR_List_New(void);
QOR_LIST* QOR_List_NewEx(QOR_LIST_FREE_FN freeItem);
void QOR_List_Free(QOR_LIST* list);
/* Frees each item's data with freeItem, else the list's function, else free. */
void QOR_List_FreeEx(QOR_LIST* list, QOR_LIST_FREE_FN freeItem);

int QOR_List_IsEmpty(const QOR_LIST* list); /* 1, 0, or -1 for NULL */
unsigned int QOR_List_GetCount(const QOR_LIST* list);

/* 1 moved, 0 not possible, -1 for a NULL list or an unknown move. */
int QOR_List_SetCurrentItem(QOR_LIST* list, int move);
void* QOR_List_GetCurrentData(const QOR_LIST* list);
int64_t QOR_List_GetCurrentLength(const QOR_LIST* list); /* -1 when no current item */
int64_t QOR_List_GetCurrentIndex(const QOR_LIST* list);  /* -1 when no current item */

QOR_LIST_ITEM* QOR_List_GetItem(const QOR_LIST* list, unsigned int index);
void* QOR_List_GetData(const QOR_LIST* list, unsigned int index);
QOR_LIST_ITEM* QOR_List_FindItem(const QOR_LIST* list, const void* bytes, unsigned int length);

/* New count; -1 when the index is above the count (or the list is NULL), -3 at the
   count limit. The item gets its own copy of the bytes. */
int64_t QOR_List_InsertItem(QOR_LIST* list, unsigned int index, const void* bytes, unsigned int length);
int64_t QOR_List_AddItem(QOR_LIST* list, const void* bytes, unsigned int length);
/* New count; -1 for a NULL item or one that is not in the list. The data is freed with
   free, not with the list's function. */
int64_t QOR_List_RemoveItem(QOR_LIST* list, QOR_LIST_ITEM* item);
int64_t QOR_List_RemoveFirst(QOR_LIST* list);
int64_t QOR_List_RemoveLast(QOR_LIST* list);
/* Exchanges the places of two items of the list: 1, or -1 for a bad argument. */
int QOR_List_SwapItems(QOR_LIST* list, QOR_LIST_ITEM* item1, QOR_LIST_ITEM* item2);

/* Stable sort on the key window [offset, offset + keyLength) of each item (keyLength
   0: to the item's end; negative: to the key's NUL). 1 sorted, 0 when a window does not
   fit an item, -1 for a NULL list or compare function. */
int QOR_List_SortEx(QOR_LIST* list, unsigned int offset, int keyLength, QOR_LIST_COMPARE_FN compare,
                    void* user);
int QOR_List_Sort(QOR_LIST* list, QOR_LIST_COMPARE_FN compare, void* user);
/* Removes every item whose key equals an earlier item's key; results as SortEx. */
int QOR_List_UniqueEx(QOR_LIST* list, unsigned int offset, int keyLength, QOR_LIST_COMPARE_FN compare,
                      void* user);
int QOR_List_Unique(QOR_LIST* list, QOR_LIST_COMPARE_FN compare, void* user);

int QOR_List_CompareBytes(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                          void* user);
int QOR_List_CompareBytesDesc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                              void* user);
int QOR_List_CompareIntAsc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                           void* user);
int QOR_List_CompareIntDesc(const void* key1, unsigned int length1, const void* key2, unsigned int length2,
                            void* user);
/* A key of 1, 2, 4 or 8 bytes as a little-endian signed integer; 0 for other lengths. */
int64_t QOR_List_KeyToInt(const void* key, unsigned int length);

QOR_LIST* QOR_List_Copy(QOR_LIST* list);
/* Copies through duplicate (NULL: plain copy); on failure frees the new list's data
   with freeItem and returns NULL. */
QOR_LIST* QOR_List_CopyEx(QOR_LIST* list, QOR_LIST_DUP_FN duplicate, QOR_LIST_FREE_FN freeItem);
/* Copies list2's items to the end of list: their number, -1 on failure. */
int64_t QOR_List_Append(QOR_LIST* list, QOR_LIST* list2);
/* Moves list2's items to the end of list and frees list2's holder: 0, or -1. */
int QOR_List_Merge(QOR_LIST* list, QOR_LIST* list2);

void QOR_List_Display(const QOR_LIST* list, FILE* file);
/* Debugging aid: asserts the list's invariants (ends the process when one fails). */
void QOR_List_CheckConsistency(const QOR_LIST* list);

#ifdef __cplusplus
}
#endif

#endif
