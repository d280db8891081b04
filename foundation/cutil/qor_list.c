/*
 * Keeps a doubly linked list of byte blocks, with a count and a cursor (pCurrent) for stepping
 * through it. Items added here hold their own copy of the caller's bytes. Insertion, removal and
 * swapping keep pHead, pTail and the links on both sides in step, and removing the current item
 * clears the cursor. QOR_List_RemoveItem and QOR_List_SwapItems check that an item belongs to the
 * list; qor_list_remove and qor_list_swap rely on that being settled. Access by index walks from
 * the head, so its cost grows with the index.
 */
#include "foundation/cutil/qor_list.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"
#include "foundation/cutil/qor_list_internal.h"

QOR_LIST* QOR_List_New(void) { return QOR_List_NewEx(NULL); }

QOR_LIST* QOR_List_NewEx(QOR_LIST_FREE_FN freeItem) {
  QOR_LIST* list = qor_xcalloc(1, sizeof *list);
  list->pfnFree = freeItem;
  return list;
}

void QOR_List_Free(QOR_LIST* list) { QOR_List_FreeEx(list, NULL); }

void QOR_List_FreeEx(QOR_LIST* list, QOR_LIST_FREE_FN freeItem) {
  if (!list) return;
  /* The caller's function wins over the list's own, and free is the fallback. */
  QOR_LIST_FREE_FN release = freeItem ? freeItem : list->pfnFree ? list->pfnFree : free;
  QOR_LIST_ITEM* item = list->pHead;
  while (item) {
    QOR_LIST_ITEM* next = item->pNext;
    if (item->pData) release(item->pData);
    free(item);
    item = next;
  }
  free(list);
}

int QOR_List_IsEmpty(const QOR_LIST* list) {
  if (!list) return -1;
  return list->uiNumber == 0;
}

unsigned int QOR_List_GetCount(const QOR_LIST* list) { return list ? list->uiNumber : 0; }

int QOR_List_SetCurrentItem(QOR_LIST* list, int move) {
  if (!list) return -1;
  QOR_LIST_ITEM* target;
  switch (move) {
    case QOR_LIST_FIRST:
      target = list->pHead;
      break;
    case QOR_LIST_LAST:
      target = list->pTail;
      break;
    case QOR_LIST_PREV:
      target = list->pCurrent ? list->pCurrent->pPrev : NULL;
      break;
    case QOR_LIST_NEXT:
      target = list->pCurrent ? list->pCurrent->pNext : NULL;
      break;
    default:
      return -1;
  }
  /* With no target the cursor stays: stepping next from the last item returns 0 and leaves it
     there. Without a cursor, previous and next return 0 too, so a walk starts with QOR_LIST_FIRST
     or QOR_LIST_LAST. */
  if (!target) return 0;
  list->pCurrent = target;
  return 1;
}

void* QOR_List_GetCurrentData(const QOR_LIST* list) {
  return list && list->pCurrent ? list->pCurrent->pData : NULL;
}

int64_t QOR_List_GetCurrentLength(const QOR_LIST* list) {
  /* The wider signed type keeps -1 for no current item apart from every unsigned length, 0
     included. */
  return list && list->pCurrent ? (int64_t)list->pCurrent->uiLength : -1;
}

int64_t QOR_List_GetCurrentIndex(const QOR_LIST* list) {
  if (!list || !list->pCurrent) return -1;
  int64_t index = 0;
  for (const QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext, ++index)
    if (item == list->pCurrent) return index;
  return -1;
}

QOR_LIST_ITEM* QOR_List_GetItem(const QOR_LIST* list, unsigned int index) {
  if (!list || index >= list->uiNumber) return NULL;
  QOR_LIST_ITEM* item = list->pHead;
  while (item && index--) item = item->pNext;
  return item;
}

void* QOR_List_GetData(const QOR_LIST* list, unsigned int index) {
  QOR_LIST_ITEM* item = QOR_List_GetItem(list, index);
  return item ? item->pData : NULL;
}

QOR_LIST_ITEM* QOR_List_FindItem(const QOR_LIST* list, const void* bytes, unsigned int length) {
  if (!list) return NULL;
  for (QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext) {
    if (item->uiLength != length) continue;
    /* Length 0 finds the first empty item, whatever bytes is; NULL bytes with a non-zero length
       match nothing. */
    if (length == 0 || (bytes && memcmp(item->pData, bytes, length) == 0)) return item;
  }
  return NULL;
}

int64_t QOR_List_InsertItem(QOR_LIST* list, unsigned int index, const void* bytes, unsigned int length) {
  if (!list || index > list->uiNumber) return -1;
  if (list->uiNumber >= QOR_LIST_MAX_ITEMS) return -3;
  QOR_LIST_ITEM* item = qor_xcalloc(1, sizeof *item);
  /* NULL bytes or length 0 still make an item, with no data and length 0. */
  if (bytes && length) {
    item->pData = qor_xmalloc(length);
    memcpy(item->pData, bytes, length);
    item->uiLength = length;
  }
  QOR_LIST_ITEM* before = index == list->uiNumber ? NULL : QOR_List_GetItem(list, index);
  item->pNext = before;
  /* before->pPrev must be read here, ahead of its overwriting below. Inserting X at index 1 into
     A, B gives X the links A and B, then points A and B at X. */
  item->pPrev = before ? before->pPrev : list->pTail;
  if (item->pPrev)
    item->pPrev->pNext = item;
  else
    list->pHead = item;
  if (before)
    before->pPrev = item;
  else
    list->pTail = item;
  return ++list->uiNumber;
}

int64_t QOR_List_AddItem(QOR_LIST* list, const void* bytes, unsigned int length) {
  return list ? QOR_List_InsertItem(list, list->uiNumber, bytes, length) : -1;
}

int qor_list_contains(const QOR_LIST* list, const QOR_LIST_ITEM* wanted) {
  for (const QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext)
    if (item == wanted) return 1;
  return 0;
}

int64_t qor_list_remove(QOR_LIST* list, QOR_LIST_ITEM* item) {
  if (item->pPrev)
    item->pPrev->pNext = item->pNext;
  else
    list->pHead = item->pNext;
  if (item->pNext)
    item->pNext->pPrev = item->pPrev;
  else
    list->pTail = item->pPrev;
  /* Cleared before the item is freed, so the cursor cannot dangle; it must be set anew before
     stepping on. */
  if (list->pCurrent == item) list->pCurrent = NULL;
  free(item->pData);
  free(item);
  return --list->uiNumber;
}

int64_t QOR_List_RemoveItem(QOR_LIST* list, QOR_LIST_ITEM* item) {
  /* An item of another list would corrupt both lists: refuse it. */
  if (!list || !item || !qor_list_contains(list, item)) return -1;
  return qor_list_remove(list, item);
}

int64_t QOR_List_RemoveFirst(QOR_LIST* list) { return list ? QOR_List_RemoveItem(list, list->pHead) : -1; }

int64_t QOR_List_RemoveLast(QOR_LIST* list) { return list ? QOR_List_RemoveItem(list, list->pTail) : -1; }

/* Relinks the neighbours of an item after its own links changed. */
static void LinkNeighbours(QOR_LIST* list, QOR_LIST_ITEM* item) {
  if (item->pPrev)
    item->pPrev->pNext = item;
  else
    list->pHead = item;
  if (item->pNext)
    item->pNext->pPrev = item;
  else
    list->pTail = item;
}

void qor_list_swap(QOR_LIST* list, QOR_LIST_ITEM* item1, QOR_LIST_ITEM* item2) {
  if (item1 == item2) return;
  /* Puts adjacent items in list order, so the neighbour case below needs only one form. */
  if (item2->pNext == item1) {
    QOR_LIST_ITEM* t = item1;
    item1 = item2;
    item2 = t;
  }
  if (item1->pNext == item2) {
    /* Neighbours: ... a item1 item2 b ... becomes ... a item2 item1 b ... */
    item1->pNext = item2->pNext;
    item2->pPrev = item1->pPrev;
    item1->pPrev = item2;
    item2->pNext = item1;
  } else {
    /* Exchanging links this way would make adjacent items point to themselves, hence the separate
       case above. */
    QOR_LIST_ITEM* prev1 = item1->pPrev;
    QOR_LIST_ITEM* next1 = item1->pNext;
    item1->pPrev = item2->pPrev;
    item1->pNext = item2->pNext;
    item2->pPrev = prev1;
    item2->pNext = next1;
  }
  LinkNeighbours(list, item1);
  LinkNeighbours(list, item2);
}

int QOR_List_SwapItems(QOR_LIST* list, QOR_LIST_ITEM* item1, QOR_LIST_ITEM* item2) {
  if (!list || !item1 || !item2) return -1;
  if (!qor_list_contains(list, item1) || !qor_list_contains(list, item2)) return -1;
  /* pCurrent is not touched, so the cursor moves with its item rather than staying at the
     position. */
  qor_list_swap(list, item1, item2);
  return 1;
}
