#include <gtest/gtest.h>

#include <string>

#include "foundation/cutil/qor_buffer.h"
#include "tests/foundation/cutil_support.h"

using cutiltest::Take;

TEST(CutilBuffer, GrowthRule) {
  QOR_BUFFER* buffer = QOR_Buffer_New();
  EXPECT_EQ(buffer->iSize, 1024);
  EXPECT_EQ(buffer->iLength, 0);
  ASSERT_EQ(QOR_Buffer_Grow(buffer, 5000), buffer);
  EXPECT_EQ(buffer->iSize, 5120);  // steps of 1024 below 64 KB
  ASSERT_EQ(QOR_Buffer_Grow(buffer, 70000), buffer);
  EXPECT_EQ(buffer->iSize, 131072);  // from 64 KB on the size doubles
  EXPECT_EQ(QOR_Buffer_Grow(buffer, -1), nullptr);
  EXPECT_EQ(QOR_Buffer_Grow(nullptr, 1), nullptr);
  QOR_Buffer_Free(buffer);
}

TEST(CutilBuffer, GrowRefusesSizesBeyondInt) {
  QOR_BUFFER* buffer = QOR_Buffer_New();
  buffer->iLength = 1000;  // pretend: only the arithmetic is tested
  EXPECT_EQ(QOR_Buffer_Grow(buffer, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(buffer->iSize, 1024);
  buffer->iLength = 0;
  QOR_Buffer_Free(buffer);
}

TEST(CutilBuffer, AppendAndFinish) {
  QOR_BUFFER* buffer = QOR_Buffer_New();
  EXPECT_EQ(QOR_Buffer_Append(buffer, "abc", -1), 3);
  EXPECT_EQ(QOR_Buffer_Append(buffer, "xyz", 0), 0);  // nothing appended: 0, not the length
  EXPECT_EQ(QOR_Buffer_Append(buffer, nullptr, 5), 0);
  EXPECT_EQ(QOR_Buffer_Append(buffer, "d\0e", 3), 6);
  EXPECT_EQ(QOR_Buffer_AppendByte(buffer, 'f'), 7);
  EXPECT_EQ(QOR_Buffer_Printf(buffer, "-%d-%s", 42, "x"), 12);
  char* data = QOR_Buffer_Finish(buffer);
  EXPECT_EQ(std::string(data, 13), std::string("abcd\0ef-42-x\0", 13));
  free(data);
  EXPECT_EQ(QOR_Buffer_Finish(nullptr), nullptr);
}

TEST(CutilBuffer, PrintfLongerThanRoomIsNotCut) {
  QOR_BUFFER* buffer = QOR_Buffer_New();
  std::string longText(10000, 'q');
  ASSERT_EQ(QOR_Buffer_Append(buffer, "start:", -1), 6);
  EXPECT_EQ(QOR_Buffer_Printf(buffer, "%s|%s", longText.c_str(), longText.c_str()), 6 + 20001);
  EXPECT_EQ(Take(QOR_Buffer_Finish(buffer)), "start:" + longText + "|" + longText);
}

TEST(CutilBuffer, ManySmallAppends) {
  QOR_BUFFER* buffer = QOR_Buffer_New();
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    unsigned char byte = static_cast<unsigned char>('a' + i % 26);
    expected.push_back(static_cast<char>(byte));
    ASSERT_EQ(QOR_Buffer_AppendByte(buffer, byte), i + 1);
  }
  EXPECT_EQ(Take(QOR_Buffer_Finish(buffer)), expected);
}
