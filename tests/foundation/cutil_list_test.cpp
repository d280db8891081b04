#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cutil/qor_list.h"
#include "tests/foundation/cutil_support.h"

namespace {

struct ListDeleter {
  void operator()(QOR_LIST* list) const { QOR_List_Free(list); }
};
using List = std::unique_ptr<QOR_LIST, ListDeleter>;

List MakeList(const std::vector<std::string>& items, bool withNul = false) {
  List list(QOR_List_New());
  for (const auto& s : items)
    QOR_List_AddItem(list.get(), s.c_str(), static_cast<unsigned int>(s.size() + (withNul ? 1 : 0)));
  return list;
}

std::vector<std::string> Contents(const QOR_LIST* list) {
  std::vector<std::string> out;
  for (const QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext)
    out.emplace_back(static_cast<const char*>(item->pData), item->uiLength);
  QOR_List_CheckConsistency(list);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(CutilList, NullListAnswers) {
  EXPECT_EQ(QOR_List_IsEmpty(nullptr), -1);
  EXPECT_EQ(QOR_List_GetCount(nullptr), 0u);
  EXPECT_EQ(QOR_List_SetCurrentItem(nullptr, QOR_LIST_FIRST), -1);
  EXPECT_EQ(QOR_List_GetCurrentData(nullptr), nullptr);
  EXPECT_EQ(QOR_List_GetCurrentLength(nullptr), -1);
  EXPECT_EQ(QOR_List_GetCurrentIndex(nullptr), -1);
  EXPECT_EQ(QOR_List_AddItem(nullptr, "a", 1), -1);
  EXPECT_EQ(QOR_List_RemoveFirst(nullptr), -1);
  EXPECT_EQ(QOR_List_SortEx(nullptr, 0, 0, QOR_List_CompareBytes, nullptr), -1);
  EXPECT_EQ(QOR_List_Copy(nullptr), nullptr);
  EXPECT_EQ(QOR_List_Merge(nullptr, nullptr), -1);
  QOR_List_Free(nullptr);
}

TEST(CutilList, InsertPositions) {
  List list = MakeList({"b", "c"});
  EXPECT_EQ(QOR_List_InsertItem(list.get(), 0, "a", 1), 3);
  EXPECT_EQ(QOR_List_InsertItem(list.get(), 4, "x", 1), -1);
  EXPECT_EQ(QOR_List_InsertItem(list.get(), 3, "d", 1), 4);
  EXPECT_EQ(QOR_List_InsertItem(list.get(), 2, "bc", 2), 5);
  EXPECT_EQ(Contents(list.get()), (Strings{"a", "b", "bc", "c", "d"}));
  EXPECT_EQ(QOR_List_AddItem(list.get(), nullptr, 7), 6);  // empty item
  EXPECT_EQ(list->pTail->pData, nullptr);
  EXPECT_EQ(list->pTail->uiLength, 0u);
  EXPECT_EQ(std::memcmp(QOR_List_GetData(list.get(), 2), "bc", 2), 0);
  EXPECT_EQ(QOR_List_GetData(list.get(), 6), nullptr);
}

TEST(CutilList, CountLimit) {
  List list(QOR_List_New());
  list->uiNumber = QOR_LIST_MAX_ITEMS;  // only the limit test runs; no item is walked
  EXPECT_EQ(QOR_List_AddItem(list.get(), "a", 1), -3);
  list->uiNumber = 0;
}

TEST(CutilList, Cursor) {
  List list = MakeList({"a", "bb", "ccc"});
  EXPECT_EQ(QOR_List_GetCurrentIndex(list.get()), -1);
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_NEXT), 0);  // no current item
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_FIRST), 1);
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_PREV), 0);  // on the head
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_NEXT), 1);
  EXPECT_EQ(QOR_List_GetCurrentIndex(list.get()), 1);
  EXPECT_EQ(QOR_List_GetCurrentLength(list.get()), 2);
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_LAST), 1);
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), QOR_LIST_NEXT), 0);
  EXPECT_EQ(QOR_List_SetCurrentItem(list.get(), 9), -1);
  EXPECT_EQ(QOR_List_RemoveLast(list.get()), 2);
  EXPECT_EQ(QOR_List_GetCurrentData(list.get()), nullptr);  // cursor cleared with its item
  List empty(QOR_List_New());
  EXPECT_EQ(QOR_List_SetCurrentItem(empty.get(), QOR_LIST_FIRST), 0);
  EXPECT_EQ(QOR_List_IsEmpty(empty.get()), 1);
}

TEST(CutilList, FindRemoveAndForeignItems) {
  List list = MakeList({"a", "bb", "a"});
  QOR_LIST_ITEM* found = QOR_List_FindItem(list.get(), "a", 1);
  EXPECT_EQ(found, list->pHead);
  EXPECT_EQ(QOR_List_FindItem(list.get(), "b", 1), nullptr);
  EXPECT_EQ(QOR_List_RemoveItem(list.get(), found), 2);
  EXPECT_EQ(Contents(list.get()), (Strings{"bb", "a"}));
  EXPECT_EQ(QOR_List_RemoveItem(list.get(), nullptr), -1);

  List other = MakeList({"x"});
  EXPECT_EQ(QOR_List_RemoveItem(list.get(), other->pHead), -1);  // not in this list
  EXPECT_EQ(QOR_List_SwapItems(list.get(), list->pHead, other->pHead), -1);
  EXPECT_EQ(Contents(other.get()), (Strings{"x"}));
  EXPECT_EQ(QOR_List_RemoveFirst(list.get()), 1);
  EXPECT_EQ(QOR_List_RemoveFirst(list.get()), 0);
  EXPECT_EQ(QOR_List_RemoveFirst(list.get()), -1);
  EXPECT_EQ(Contents(list.get()), Strings{});
}

TEST(CutilList, SwapAdjacentAndApart) {
  List list = MakeList({"a", "b", "c", "d"});
  ASSERT_EQ(QOR_List_SwapItems(list.get(), list->pHead, list->pTail), 1);
  EXPECT_EQ(Contents(list.get()), (Strings{"d", "b", "c", "a"}));
  ASSERT_EQ(QOR_List_SwapItems(list.get(), list->pHead->pNext->pNext, list->pHead->pNext), 1);
  EXPECT_EQ(Contents(list.get()), (Strings{"d", "c", "b", "a"}));
  ASSERT_EQ(QOR_List_SwapItems(list.get(), list->pHead, list->pHead->pNext), 1);
  EXPECT_EQ(Contents(list.get()), (Strings{"c", "d", "b", "a"}));
  List two = MakeList({"x", "y"});
  ASSERT_EQ(QOR_List_SwapItems(two.get(), two->pTail, two->pHead), 1);
  EXPECT_EQ(Contents(two.get()), (Strings{"y", "x"}));
}

TEST(CutilList, SortResults) {
  List texts = MakeList({"pear", "apple", "fig", "apple2", "ap"}, true);
  EXPECT_EQ(QOR_List_SortEx(texts.get(), 0, -1, QOR_List_CompareBytes, nullptr), 1);
  EXPECT_EQ(Contents(texts.get())[0], std::string("ap\0", 3));
  std::vector<std::string> sorted;
  for (const auto& s : Contents(texts.get())) sorted.push_back(s.c_str());
  EXPECT_EQ(sorted, (Strings{"ap", "apple", "apple2", "fig", "pear"}));

  EXPECT_EQ(QOR_List_Sort(texts.get(), QOR_List_CompareBytesDesc, nullptr), 1);
  EXPECT_STREQ(static_cast<const char*>(texts->pHead->pData), "pear");

  List four = MakeList({"12345", "abcd", "123456"});
  EXPECT_EQ(QOR_List_SortEx(four.get(), 4, 0, QOR_List_CompareBytes, nullptr), 0);  // "abcd" has no byte 4
  List one = MakeList({"abcd"});
  EXPECT_EQ(QOR_List_SortEx(one.get(), 4, 0, QOR_List_CompareBytes, nullptr), 1);
  List shortKey = MakeList({"abcdef", "abc"});
  EXPECT_EQ(QOR_List_SortEx(shortKey.get(), 1, 3, QOR_List_CompareBytes, nullptr), 0);
  EXPECT_EQ(QOR_List_SortEx(shortKey.get(), 0, 0, nullptr, nullptr), -1);
}

TEST(CutilList, SortIsStableOnKeyWindow) {
  // Records of a one-byte key and a tag: equal keys keep their order.
  List list = MakeList({"2a", "1a", "2b", "1b", "0a"});
  EXPECT_EQ(QOR_List_SortEx(list.get(), 0, 1, QOR_List_CompareBytes, nullptr), 1);
  EXPECT_EQ(Contents(list.get()), (Strings{"0a", "1a", "1b", "2a", "2b"}));
}

TEST(CutilList, IntegerKeys) {
  const int16_t values[] = {300, -5, 7, -300};
  List list(QOR_List_New());
  for (int16_t v : values) QOR_List_AddItem(list.get(), &v, sizeof v);
  EXPECT_EQ(QOR_List_Sort(list.get(), QOR_List_CompareIntAsc, nullptr), 1);
  std::vector<int64_t> got;
  for (QOR_LIST_ITEM* item = list->pHead; item; item = item->pNext)
    got.push_back(QOR_List_KeyToInt(item->pData, item->uiLength));
  EXPECT_EQ(got, (std::vector<int64_t>{-300, -5, 7, 300}));
  EXPECT_EQ(QOR_List_Sort(list.get(), QOR_List_CompareIntDesc, nullptr), 1);
  EXPECT_EQ(QOR_List_KeyToInt(list->pHead->pData, 2), 300);

  const unsigned char minus1[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char big[4] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(QOR_List_KeyToInt(minus1, 1), -1);
  EXPECT_EQ(QOR_List_KeyToInt(minus1, 8), -1);
  EXPECT_EQ(QOR_List_KeyToInt(big, 4), INT32_MIN);
  EXPECT_EQ(QOR_List_KeyToInt(big, 3), 0);
}

TEST(CutilList, Unique) {
  List list = MakeList({"a1", "b1", "a2", "c1", "b2", "a3"});
  EXPECT_EQ(QOR_List_UniqueEx(list.get(), 0, 1, QOR_List_CompareBytes, nullptr), 1);
  EXPECT_EQ(Contents(list.get()), (Strings{"a1", "b1", "c1"}));
  List whole = MakeList({"x", "x", "y", "x"});
  EXPECT_EQ(QOR_List_Unique(whole.get(), QOR_List_CompareBytes, nullptr), 1);
  EXPECT_EQ(Contents(whole.get()), (Strings{"x", "y"}));
}

namespace {
int g_freed = 0;
void CountingFree(void* data) {
  ++g_freed;
  std::free(data);
}
void* Upper(const void* data, unsigned int length) {
  char* copy = static_cast<char*>(std::malloc(length));
  for (unsigned int i = 0; i < length; ++i)
    copy[i] = static_cast<char>(toupper(static_cast<const char*>(data)[i]));
  return copy;
}
void* FailOnB(const void* data, unsigned int length) {
  if (static_cast<const char*>(data)[0] == 'b') return nullptr;
  return Upper(data, length);
}
}  // namespace

TEST(CutilList, CopyAppendMerge) {
  List list = MakeList({"a", "b", "c"});
  List copy(QOR_List_Copy(list.get()));
  EXPECT_EQ(Contents(copy.get()), Contents(list.get()));
  EXPECT_NE(copy->pHead->pData, list->pHead->pData);
  EXPECT_EQ(QOR_List_GetCurrentIndex(list.get()), 2);  // the source cursor ends on the last item

  List upper(QOR_List_CopyEx(list.get(), Upper, nullptr));
  EXPECT_EQ(Contents(upper.get()), (Strings{"A", "B", "C"}));
  g_freed = 0;
  EXPECT_EQ(QOR_List_CopyEx(list.get(), FailOnB, CountingFree), nullptr);
  EXPECT_EQ(g_freed, 1);  // the one item copied before the failure

  EXPECT_EQ(QOR_List_Append(list.get(), list.get()), 3);  // itself: only its own items
  EXPECT_EQ(Contents(list.get()), (Strings{"a", "b", "c", "a", "b", "c"}));
  List empty(QOR_List_New());
  EXPECT_EQ(QOR_List_Append(list.get(), empty.get()), 0);

  QOR_LIST* second = MakeList({"x", "y"}).release();
  EXPECT_EQ(QOR_List_Merge(copy.get(), second), 0);
  EXPECT_EQ(Contents(copy.get()), (Strings{"a", "b", "c", "x", "y"}));
  EXPECT_EQ(QOR_List_Merge(copy.get(), copy.get()), -1);
  QOR_LIST* intoEmpty = MakeList({"z"}).release();
  EXPECT_EQ(QOR_List_Merge(empty.get(), intoEmpty), 0);
  EXPECT_EQ(Contents(empty.get()), (Strings{"z"}));
}

TEST(CutilList, FreeUsesTheRightFunction) {
  g_freed = 0;
  QOR_LIST* list = QOR_List_NewEx(CountingFree);
  QOR_List_AddItem(list, "a", 1);
  QOR_List_AddItem(list, "b", 1);
  QOR_List_AddItem(list, nullptr, 0);
  QOR_List_RemoveFirst(list);  // removal frees with free, not the item function
  EXPECT_EQ(g_freed, 0);
  QOR_List_Free(list);
  EXPECT_EQ(g_freed, 1);
}

TEST(CutilList, Display) {
  List list = MakeList({"ab", ""});
  char* text = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&text, &size);
  ASSERT_TRUE(file);
  QOR_List_Display(list.get(), file);
  fclose(file);
  EXPECT_EQ(std::string(text, size),
            "***** Display list containing 2 items. *****\n00:\tLength=2\tData=ab\n01:\tLength=0\tData=\n");
  free(text);
}

TEST(CutilListDeathTest, ConsistencyCheckNamesTheBrokenInvariant) {
  List list = MakeList({"a", "b", "c"});
  QOR_LIST_ITEM* middle = list->pHead->pNext;
  QOR_LIST_ITEM* saved = middle->pPrev;
  middle->pPrev = nullptr;
  EXPECT_DEATH(QOR_List_CheckConsistency(list.get()), "p2->pPrev == p1");
  middle->pPrev = saved;
  list->uiNumber = 4;
  EXPECT_DEATH(QOR_List_CheckConsistency(list.get()), "iCount == \\(int\\)\\(list->uiNumber\\)");
  list->uiNumber = 3;
  QOR_LIST_ITEM* head = list->pHead;
  list->pHead = nullptr;
  EXPECT_DEATH(QOR_List_CheckConsistency(list.get()),
               "list->pHead == list->pTail \\? \\(list->pHead == NULL\\) \\|\\| \\(list->uiNumber < 2\\) : "
               "list->pHead != NULL");
  list->pHead = head;
}
