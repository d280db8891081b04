// The per-revision record store: stable records, ascending numbers whatever the storage,
// and a bounded index for sparse or hostile numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pdfcore/XRefRecordMap.h"

using namespace QORPDFCoreLib;

namespace {

// The tests file each record with ten times its number as the offset, so a record found under the
// wrong number shows.
XRefRecord At(std::uint32_t offset) {
  XRefRecord record;
  record.offset = offset;
  return record;
}

std::vector<std::int32_t> Numbers(const XRefRecordMap& map) {
  std::vector<std::int32_t> numbers;
  map.ForEach([&](std::int32_t number, const XRefRecord& record) {
    // For -5 and 2000000000 the product wraps modulo 2^32, the same way as when the record was
    // made, so the comparison still holds.
    EXPECT_EQ(static_cast<std::uint32_t>(number) * 10u, record.offset) << number;
    numbers.push_back(number);
  });
  return numbers;
}

TEST(XRefRecordMapTest, RecordsStayInPlaceWhileOthersAreAdded) {
  XRefRecordMap map;
  XRefRecord* first = map.Insert(7, At(70)).first;
  std::vector<std::int32_t> order(20000);
  // Numbers 8 to 20007; with 7 that makes 20001 records.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i) + 8;
  // A fixed seed, so a failure can be repeated.
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (std::int32_t n : order) map.Insert(n, At(static_cast<std::uint32_t>(n) * 10));
  // The pointer from the first insertion must still be the record's address after 20000 more.
  EXPECT_EQ(first, map.Find(7));
  EXPECT_EQ(70u, first->offset);
  EXPECT_EQ(20001u, map.Size());
  EXPECT_EQ(20007, map.Highest());
}

TEST(XRefRecordMapTest, NumbersComeOutAscendingWhereverTheyAreStored) {
  XRefRecordMap map;
  // 1000 arrives first, beyond what an empty index may reach; the index grows past it later.
  std::vector<std::int32_t> added = {1000, 2000000000, -5};
  for (std::int32_t n = 0; n < 1000; ++n) added.push_back(n);
  for (std::int32_t n : added) map.Insert(n, At(static_cast<std::uint32_t>(n) * 10));
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, Numbers(map));
  ASSERT_NE(nullptr, map.Find(1000));
  ASSERT_NE(nullptr, map.Find(-5));
  EXPECT_EQ(nullptr, map.Find(1001));
  EXPECT_EQ(2000000000, map.Highest());

  std::vector<std::uint8_t> seen(500, 0);
  std::vector<std::int32_t> rest;
  // Numbers that fit into seen are marked there and the others go to rest. Here 0 to 499 are
  // marked, and -5, 500 to 1000 and 2000000000 are left over, 503 in all.
  map.CollectNumbers(seen, rest);
  EXPECT_EQ(500, std::count(seen.begin(), seen.end(), 1));
  // Sorted first, so the order in which rest is filled isn't part of the check.
  std::sort(rest.begin(), rest.end());
  std::vector<std::int32_t> outside;
  for (std::int32_t n : added)
    if (n < 0 || n >= 500) outside.push_back(n);
  EXPECT_EQ(outside, rest);
}

TEST(XRefRecordMapTest, AHugeNumberDoesNotGrowTheIndex) {
  XRefRecordMap map;
  map.Insert(2000000000, At(0));
  map.Insert(8388607, At(0));
  // Both numbers must be kept outside the index and still be found.
  EXPECT_LT(map.IndexLength(), 1024u);
  EXPECT_NE(nullptr, map.Find(8388607));
}

TEST(XRefRecordMapTest, InsertKeepsTheFirstAssignReplaces) {
  XRefRecordMap map;
  EXPECT_TRUE(map.Insert(3, At(30)).second);
  auto [held, added] = map.Insert(3, At(99));
  EXPECT_FALSE(added);
  EXPECT_EQ(30u, held->offset);
  // Assign writes over the record in place, so a pointer handed out earlier sees the new offset.
  EXPECT_EQ(held, map.Assign(3, At(31)));
  EXPECT_EQ(31u, map.Find(3)->offset);
  EXPECT_EQ(1u, map.Size());
}

TEST(XRefRecordMapTest, EraseDropsTheRecordAndTheHighestFollows) {
  XRefRecordMap map;
  for (std::int32_t n = 1; n <= 5; ++n) map.Insert(n, At(static_cast<std::uint32_t>(n) * 10));
  map.Insert(900000, At(9000000));
  EXPECT_TRUE(map.Erase(900000));
  // The highest number must fall back to the next one still present: 900000, then 5, then 4.
  EXPECT_EQ(5, map.Highest());
  EXPECT_TRUE(map.Erase(5));
  EXPECT_EQ(4, map.Highest());
  EXPECT_TRUE(map.Erase(2));
  EXPECT_FALSE(map.Erase(2));
  EXPECT_EQ(nullptr, map.Find(2));
  EXPECT_EQ((std::vector<std::int32_t>{1, 3, 4}), Numbers(map));
  // The freed slot is used again, and the new record starts empty of an object.
  XRefRecord* again = map.Insert(2, At(20)).first;
  EXPECT_EQ(nullptr, again->object);
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4}), Numbers(map));
  for (std::int32_t n : {1, 2, 3, 4}) map.Erase(n);
  EXPECT_TRUE(map.Empty());
  // An empty map reports 0, not a negative number.
  EXPECT_EQ(0, map.Highest());
}

}  // namespace
