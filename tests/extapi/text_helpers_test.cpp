// Base64, text and path helpers of the extended family.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "extapi/FileHelpers.h"
#include "extapi/MrvxException.h"
#include "extapi/TextHelpers.h"
#include "tests/support/Base64Cases.h"
#include "tests/support/ScratchDir.h"

using namespace MrvxApi;

namespace {

// The internal code DecodeBase64Text throws, or 0 with the decoded text.
std::int32_t Decode(const char* text, std::string* decoded = nullptr) {
  std::vector<std::uint8_t> out{'#'};
  try {
    DecodeBase64Text(text, out);
  } catch (const MrvxException& e) {
    EXPECT_EQ(out.size(), 1u) << "nothing appended on failure";
    return e.GetErrorNumber();
  }
  if (decoded) decoded->assign(out.begin() + 1, out.end());
  return 0;
}

}  // namespace

TEST(Base64TextTest, StrictDecoding) {
  struct Case {
    const char* text;
    std::int32_t code;
    const char* bytes;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"YWJj", 0, "abc"},
      {"YWI=", 0, "ab"},
      {"YQ==", 0, "a"},
      {" YW\r\nJj\t", 0, "abc"},
      {"-----BEGIN CERTIFICATE-----\nYWJj\nYQ==\n-----END CERTIFICATE-----\n", 0, "abca"},
      {"-----BEGIN X-----\r\nYWJj\r\n-----END X-----", 0, "abc"},
      {"YWJ", 104, nullptr},          // a group cut short
      {"YQ=", 104, nullptr},          // padding cut short
      {"Y===", 104, nullptr},         // one sextet cannot be padded
      {"YQ==YWJj", 104, nullptr},     // data after padding
      {"YW=j", 104, nullptr},         // padding inside a group
      {"YWJj!", 104, nullptr},        // outside the alphabet
      {"YW-J", 104, nullptr},         // URL-safe alphabet is not accepted
      {"YWJj -----X", 104, nullptr},  // armour only at a line start
      {"\xC3\xA1YWJj", 104, nullptr},
  };
  for (const auto& c : cases) {
    std::string decoded;
    EXPECT_EQ(Decode(c.text, &decoded), c.code) << c.text;
    if (c.bytes) {
      EXPECT_EQ(decoded, c.bytes) << c.text;
    }
  }
  EXPECT_EQ(Decode(nullptr), 100);
}

// The shared table of texts by the strict rules; the large texts run across several of the
// pieces the decoder takes at a time.
TEST(Base64TextTest, PaddingTable) {
  for (const mrvtest::Base64Case& c : mrvtest::Base64PaddingCases()) {
    std::string decoded;
    EXPECT_EQ(Decode(c.text.c_str(), &decoded), c.strict ? 0 : 104) << c.name;
    if (c.strict) {
      EXPECT_EQ(decoded, *c.strict) << c.name;
    }
  }
}

TEST(Base64TextTest, RoundTripsAndLineModes) {
  std::mt19937 random(7);
  for (std::size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    for (int mode : {0, 1, 2}) {
      std::string text;
      EncodeBase64Bytes(bytes, text, mode);
      if (mode == 0) {
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
      } else if (size > 57) {
        EXPECT_EQ(text.find(mode == 1 ? "\r\n" : "\n"), 76u);
      }
      EXPECT_NE(text.back(), '\n');
      std::vector<std::uint8_t> back;
      DecodeBase64Text(text, back);
      EXPECT_EQ(back, bytes) << size << " " << mode;
    }
  }
  std::string text;
  EncodeBase64Bytes(reinterpret_cast<const std::uint8_t*>("abc"), 3, text);
  EXPECT_EQ(text, "YWJj");
  try {
    EncodeBase64Bytes(reinterpret_cast<const std::uint8_t*>("abc"), 0, text);
    FAIL();
  } catch (const MrvxException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 100);
    EXPECT_EQ(e.GetMessage(), L"len = 0");
  }
}

TEST(TextHelpersTest, ConversionsAndEdits) {
  // Text that does not convert is refused with the family's invalid-argument code.
  auto refusal = [](auto&& convert) -> std::wstring {
    try {
      convert();
    } catch (const MrvxException& e) {
      return std::to_wstring(e.GetErrorNumber()) + L" " + e.GetMessage();
    }
    return L"taken";
  };
  EXPECT_EQ(refusal([] { WideToCharset(L"Nov\u00e1k", "ASCII"); }),
            L"100 text is refused: a character the target character set lacks");
  EXPECT_EQ(WideToCharset(std::wstring(100, L'\u20ac').c_str(), "UTF-8").size(), 300u);
  EXPECT_EQ(refusal([] { WideToCharset(L"abc", "NO-SUCH-SET"); }),
            L"100 text is refused: no converter between the character sets");
  EXPECT_EQ(FromUtf8("Nov\xC3\xA1k"), L"Nov\u00e1k");
  EXPECT_EQ(FromUtf8(nullptr), L"");
  EXPECT_EQ(refusal([] { FromUtf8("\xC3", L"title"); }), L"100 title is refused: not Unicode text");
  EXPECT_EQ(FromUtf8Xml("a\tb"), L"a\tb");
  EXPECT_EQ(refusal([] { FromUtf8Xml("a\x01"); }),
            L"100 text is refused: a character XML 1.0 does not allow");
  EXPECT_EQ(refusal([] { RequireUtf8("\xF4\x90\x80\x80", L"url"); }),
            L"100 url is refused: not Unicode text");
  EXPECT_EQ(NarrowToWide("\xC3"), L"");  // text the library holds itself
  EXPECT_EQ(ShowText(nullptr), L"null");
  EXPECT_EQ(ShowText("\xC3"), L"(not UTF-8 text)");
  EXPECT_EQ(ToUpperCopyW(L"contract.p7s"), L"CONTRACT.P7S");
  EXPECT_EQ(Trim(" \t a b \r\n", " \t\r\n"), "a b");
  EXPECT_EQ(Trim(" a ", nullptr), " a ");
  EXPECT_EQ(TrimW(L"  ", L" "), L"");
  EXPECT_EQ(TrimRightW(L" a ", L" "), L" a");
  EXPECT_EQ(EraseFromLast(L"doc.final.pdf", L"."), L"doc.final");
  EXPECT_EQ(EraseFromLast(L"README", L"."), L"README");
  EXPECT_EQ(EraseAll("-----BEGIN CERTIFICATE-----\r\nAB\r\nCD", "\r"), "-----BEGIN CERTIFICATE-----\nAB\nCD");
  EXPECT_EQ(EraseAll("aabb", "ab"), "");
  EXPECT_EQ(ReplaceAllW(L"a\r\nb\r\nc", L"\r\n", L" "), L"a b c");
  EXPECT_EQ(SplitW(L";a;;b;", L";"), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(SplitString("a//b", "/"), (std::vector<std::string>{"a", "b"}));
}

TEST(FileHelpersTest, PathParts) {
  EXPECT_EQ(GetFileNamePart(L"/a/b.pdf"), L"b.pdf");
  EXPECT_EQ(GetDirectoryPart(L"/a/b.pdf"), L"/a");
  EXPECT_EQ(GetFileNamePart(L"b.pdf"), L"b.pdf");
  EXPECT_EQ(GetDirectoryPart(L"b.pdf"), L"");
  EXPECT_EQ(GetExtension(L"/x.y/report.final.pdf"), L".pdf");
  EXPECT_EQ(GetExtension(L"/x.y/README"), L"");
  EXPECT_EQ(SplitPath(L"/server/x"), (std::vector<std::wstring>{L"/", L"server", L"x"}));
  EXPECT_EQ(SplitPath(L"a//b"), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(AppendPath(L"/a/", L"b"), L"/a/b");
  EXPECT_EQ(AppendPath(L"/a", L"b"), L"/a/b");
  EXPECT_EQ(GetFullPath(L"/a/b/../c/"), L"/a/c/");
  EXPECT_EQ(GetFullPath(L"/a/./b"), L"/a/b");
  try {
    GetFullPath(L"");
    FAIL();
  } catch (const MrvxException& e) {
    EXPECT_EQ(e.GetResultCode(), static_cast<std::int32_t>(0x87820018));
    EXPECT_EQ(e.GetMessage(), L"_wfullpath() failed");
  }
}

TEST(FileHelpersTest, ReadWriteTrimAndList) {
  mrvtest::ScratchDir dir;
  const std::wstring base = FromUtf8(dir.Path().c_str());
  const std::wstring file = base + L"/deep/er/f.bin";
  ASSERT_TRUE(WriteFileBytes(file, {1, 2, 3}));
  std::vector<std::uint8_t> bytes{9};
  ASSERT_TRUE(ReadFileBytes(file, bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 1, 2, 3}));
  ASSERT_TRUE(ReadFileBytesNarrow(file, bytes));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(ListFiles(dir.Path("deep/er")), (std::vector<std::string>{"f.bin"}));
  EXPECT_TRUE(ListFiles(dir.Path("deep")).empty()) << "folders are not listed";
  EXPECT_TRUE(ListFiles(dir.Path("none")).empty());

  // A FIFO, a device and a file over the size setting are refused without blocking.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileBytes(base + L"/fifo", bytes));
  EXPECT_FALSE(ReadFileBytes(L"/dev/zero", bytes));
  const std::size_t saved = MaxContentFileSize();
  SetMaxContentFileSize(2);
  EXPECT_FALSE(ReadFileBytes(file, bytes));
  SetMaxContentFileSize(saved);
  // A link to a regular file is followed.
  ASSERT_EQ(::symlink(dir.Path("deep/er/f.bin").c_str(), dir.Path("link").c_str()), 0);
  EXPECT_TRUE(ReadFileBytesNarrow(base + L"/link", bytes));

  // The log's tail: the whole lines within the bound.
  const std::wstring log = base + L"/log";
  const std::string longLine(5000, 'x');
  struct TrimCase {
    std::string content;
    std::size_t maxBytes;
    std::string kept;
  } trims[] = {
      {"aaaa\nbbbb\ncccc\n", 10, "bbbb\ncccc\n"},  // the cut falls on a line start
      {"aaaa\nbbbb\ncccc\n", 9, "cccc\n"},
      {"aaaa\nbbbb\ncccc\n", 4, ""},  // the last line alone is longer than the bound
      {"aaaa\nbbbb\ncccc\n", 15, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncccc\n", 4096, "aaaa\nbbbb\ncccc\n"},
      {"aaaa\nbbbb\ncc", 7, "bbbb\ncc"},  // an unfinished last line counts as a line
      {"aaaa\nbbbb\ncc", 6, "cc"},
      {longLine, 2048, ""},
      {longLine + "\nend\n", 2048, "end\n"},
  };
  for (const TrimCase& c : trims) {
    SCOPED_TRACE(c.content.substr(0, 20) + " / " + std::to_string(c.maxBytes));
    std::ofstream(dir.Path("log"), std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_TRUE(TrimFileToTail(log, c.maxBytes));
    ASSERT_TRUE(ReadFileBytesNarrow(log, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.kept);
  }
  EXPECT_FALSE(TrimFileToTail(base + L"/missing", 2048));
  EXPECT_TRUE(RemoveFile(log));
  EXPECT_FALSE(PathExists(log));
}

// Texts longer than one staging block: decoded whole, and refused whole (nothing appended)
// when broken in the middle or at the end.
TEST(Base64TextTest, LargeTextsDecodeWholeOrNotAtAll) {
  std::mt19937 random(43);
  std::vector<std::uint8_t> bytes(200 * 1000 + 2);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  std::string text;
  EncodeBase64Bytes(bytes, text);
  std::string decoded;
  ASSERT_EQ(Decode(text.c_str(), &decoded), 0);
  EXPECT_EQ(decoded, std::string(bytes.begin(), bytes.end()));
  const std::size_t middle = text.size() / 2;
  for (const std::string& broken : {text.substr(0, middle) + "!" + text.substr(middle),
                                    text.substr(0, middle) + "=" + text.substr(middle), text + "A"}) {
    EXPECT_EQ(Decode(broken.c_str()), MrvxException::kBase64Decode);
  }
}

// One-line encoding equals OpenSSL's at lengths around the codec's blocks, and OpenSSL's
// text, as one line or broken into lines of 64 or 76 characters, decodes to the bytes.
TEST(Base64TextTest, AgreesWithOpenSsl) {
  std::mt19937 random(45);
  for (std::size_t size = 1; size < 300; size += size < 100 ? 1 : 7) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::string expected(4 * ((size + 2) / 3) + 1, '\0');
    expected.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), static_cast<int>(size))));
    std::string text = "prefix";
    EncodeBase64Bytes(bytes, text);
    ASSERT_EQ(text, "prefix" + expected);
    for (const std::size_t line : {std::size_t{64}, std::size_t{76}, expected.size()}) {
      for (const char* separator : {"\n", "\r\n"}) {
        std::string lines;
        for (std::size_t at = 0; at < expected.size(); at += line)
          lines += expected.substr(at, line) + separator;
        std::string decoded;
        ASSERT_EQ(Decode(lines.c_str(), &decoded), 0) << size << " " << line;
        ASSERT_EQ(decoded, std::string(bytes.begin(), bytes.end()));
      }
    }
  }
}
