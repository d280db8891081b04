/*
 * Builds whole-list operations on the node links and on QOR_List_AddItem: copying, appending,
 * merging, printing and checking. Copying and appending give the target its own item blocks, while
 * merging relinks the existing nodes and frees only the other list's holder. Copying and appending
 * also move the source's cursor as they go, which is why the source is not const. Printing and
 * checking only read the list, and end the process on a write error or a broken invariant.
 */
#include <stdio.h>
#include <stdlib.h>

#include "foundation/cutil/qor_internal.h"
#include "foundation/cutil/qor_list.h"
#include "foundation/cutil/qor_list_internal.h"

QOR_LIST* QOR_List_Copy(QOR_LIST* list) { return QOR_List_CopyEx(list, NULL, NULL); }

/* Each block from duplicate is only an intermediate: QOR_List_AddItem stores its own copy of the
   bytes, so the block is freed at once. Pointers held inside those bytes carry over unchanged, so
   what duplicate allocated behind them belongs to the new list, and freeItem must release it on
   failure. Items without data skip duplicate. The source's pfnFree is not carried over. */
QOR_LIST* QOR_List_CopyEx(QOR_LIST* list, QOR_LIST_DUP_FN duplicate, QOR_LIST_FREE_FN freeItem) {
  if (!list) return NULL;
  QOR_LIST* copy = QOR_List_New();
  for (QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext) {
    list->pCurrent = item;
    void* duplicated = NULL;
    if (duplicate && item->pData) {
      duplicated = duplicate(item->pData, item->uiLength);
      if (!duplicated) {
        QOR_List_FreeEx(copy, freeItem);
        return NULL;
      }
    }
    int64_t rc = QOR_List_AddItem(copy, duplicated ? duplicated : item->pData, item->uiLength);
    free(duplicated);
    if (rc < 0) {
      QOR_List_FreeEx(copy, freeItem);
      return NULL;
    }
  }
  return copy;
}

/* A failure part way leaves the items added so far in list. A list of three items appended to
   itself ends with six and returns 3. */
int64_t QOR_List_Append(QOR_LIST* list, QOR_LIST* list2) {
  if (!list || !list2) return -1;
  /* Counted first, so a list appended to itself stops after its own items. */
  unsigned int count = list2->uiNumber;
  QOR_LIST_ITEM* item = list2->pHead;
  for (unsigned int i = 0; i < count; ++i, item = item->pNext) {
    list2->pCurrent = item;
    if (QOR_List_AddItem(list, item->pData, item->uiLength) < 0) return -1;
  }
  return count;
}

int QOR_List_Merge(QOR_LIST* list, QOR_LIST* list2) {
  if (!list || !list2 || list == list2) return -1;
  /* Summed in 64 bits because two 32-bit counts could wrap to a small total. Tested before any
     link changes, so a refusal leaves both lists as they were. */
  if ((uint64_t)list->uiNumber + list2->uiNumber > QOR_LIST_MAX_ITEMS) return -1;
  if (list2->pHead) {
    list2->pHead->pPrev = list->pTail;
    if (list->pTail)
      list->pTail->pNext = list2->pHead;
    else
      list->pHead = list2->pHead;
    list->pTail = list2->pTail;
    list->uiNumber += list2->uiNumber;
  }
  /* The nodes now belong to list, and list2's pfnFree goes away with its holder. The caller must
     not use list2 after this. */
  free(list2);
  return 0;
}

/* An empty item has NULL data, so a zero length never reaches fwrite. */
static void WriteOrAbort(FILE* file, const void* data, size_t length) {
  if (length && fwrite(data, 1, length, file) != length) abort();
}

void QOR_List_Display(const QOR_LIST* list, FILE* file) {
  if (!list || !file) return;
  if (fprintf(file, "***** Display list containing %u items. *****\n", list->uiNumber) < 0) abort();
  unsigned int index = 0;
  for (const QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext, ++index) {
    if (fprintf(file, "%02u:\tLength=%u\tData=", index, item->uiLength) < 0) abort();
    WriteOrAbort(file, item->pData, item->uiLength);
    WriteOrAbort(file, "\n", 1);
  }
}

/* Checked in every build, unlike assert(), since it exists to be called while
   debugging a release build too. */
#define QOR_LIST_ASSERT(condition)                                                                   \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #condition, "qor_list", __LINE__); \
      abort();                                                                                       \
    }                                                                                                \
  } while (0)

void QOR_List_CheckConsistency(const QOR_LIST* list) {
  if (!list) return;
  /* Head and tail may be equal only with no item or a single one. A NULL head with a non-zero
     count passes here but fails the count comparison at the end. */
  QOR_LIST_ASSERT(list->pHead == list->pTail ? (list->pHead == NULL) || (list->uiNumber < 2)
                                             : list->pHead != NULL);
  if (list->pHead) QOR_LIST_ASSERT(list->pHead->pPrev == NULL);
  if (list->pTail) QOR_LIST_ASSERT(list->pTail->pNext == NULL);
  int iCount = 0;
  const QOR_LIST_ITEM* p1 = list->pHead;
  /* Bounded walk: a list with a cycle fails the count check instead of looping. */
  while (p1 && (unsigned int)iCount <= list->uiNumber) {
    QOR_LIST_ASSERT(p1->pData ? p1->uiLength != 0 : p1->uiLength == 0);
    if (p1->uiLength) {
      /* Touch both ends so a memory checker sees a too-short block. */
      volatile unsigned char first = ((const unsigned char*)p1->pData)[0];
      volatile unsigned char last = ((const unsigned char*)p1->pData)[p1->uiLength - 1];
      (void)first;
      (void)last;
    }
    const QOR_LIST_ITEM* p2 = p1->pNext;
    if (p2)
      QOR_LIST_ASSERT(p2->pPrev == p1);
    else
      QOR_LIST_ASSERT(p1 == list->pTail);
    ++iCount;
    p1 = p2;
  }
  /* With a count of 3 the walk stops after at most 4 items, so a chain that is too long fails here
     just like one that is too short. */
  QOR_LIST_ASSERT(iCount == (int)(list->uiNumber));
}
