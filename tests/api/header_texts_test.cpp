// Where a public header names a result code with its text in parentheses, as in
// 0x8785007A ("Failed to load requested file."), MrvGetErrorMessage gives that text for
// the code: a header edit or a new text cannot let the two drift apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MorvaneExt.h"
#include "foundation/qorstd/Convert.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/StdRegex.h"

namespace {

struct QuotedCode {
  std::uint32_t code;
  std::string text;  // UTF-8, as the header spells it
};

std::string ReadHeader(const std::string& name) {
  std::ifstream in(std::string(MRV_INCLUDE_DIR) + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The header's comments run together, each line's leading " * " and every run of white
// space read as one space, so a text may wrap from one comment line to the next.
std::string CommentText(const std::string& header) {
  static const std::regex comment(R"(/\*([\s\S]*?)\*/|//([^\n]*))");
  static const std::regex continuation(R"(\n[ \t]*\*(?!/))");
  static const std::regex space(R"(\s+)");
  std::string text;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), comment); it != std::sregex_iterator();
       ++it)
    text += std::regex_replace((*it)[1].matched ? (*it)[1].str() : (*it)[2].str(), continuation, " ") + "\n";
  return std::regex_replace(text, space, " ");
}

std::vector<QuotedCode> QuotedCodes(const std::string& comments) {
  static const std::regex quoted(R"(0x(87[0-9A-Fa-f]{6})u? ?\( ?\"([^\"]*)\")");
  std::vector<QuotedCode> codes;
  for (auto it = std::sregex_iterator(comments.begin(), comments.end(), quoted); it != std::sregex_iterator();
       ++it)
    codes.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)), (*it)[2].str()});
  return codes;
}

TEST(HeaderTexts, ReadTheTextsGivenForTheirCodes) {
  for (const char* name : {"MorvaneExt.h", "Mrvx.h"}) {
    const std::string header = ReadHeader(name);
    ASSERT_FALSE(header.empty()) << name;
    const std::vector<QuotedCode> codes = QuotedCodes(CommentText(header));
    if (std::string(name) == "MorvaneExt.h") {
      EXPECT_FALSE(codes.empty()) << "no code quoted with its text";
    }
    for (const QuotedCode& quoted : codes) {
      SCOPED_TRACE(std::string(name) + ": 0x" + [&] {
        std::ostringstream hex;
        hex << std::hex << std::uppercase << quoted.code;
        return hex.str();
      }());
      wchar_t* message = nullptr;
      ASSERT_EQ(MrvGetErrorMessage(static_cast<std::int32_t>(quoted.code), 2, &message), MRV_OK);
      const std::wstring text = apitest::TakeWideText(message);
      // After the component's name and colon: the description, then the message of
      // some families after ", ".
      const std::wstring description = text.substr(text.find(L':') + 1);
      const std::wstring expected = qorstd::ConvertToWide(quoted.text.c_str(), "UTF-8");
      EXPECT_TRUE(description == expected || description.rfind(expected + L", ", 0) == 0)
          << "the header says \"" << quoted.text << "\", MrvGetErrorMessage \"" << qorstd::WideToUtf8(text)
          << "\"";
    }
  }
}

TEST(HeaderTexts, CommentsAreReadAcrossLines) {
  const std::string header =
      "#define MRV_FAMILY_PADES ((int32_t)0x87850000u)\n"
      "/* Subject (0x87850068 (\"Signature type not\n"
      " * supported.\") for other kinds); 0x8785007A for none. */\n"
      "int x; // 0x87810088 (\"The hash value\"), 0x7fffffff (\"no code\")\n";
  const std::vector<QuotedCode> codes = QuotedCodes(CommentText(header));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, 0x87850068u);
  EXPECT_EQ(codes[0].text, "Signature type not supported.");
  EXPECT_EQ(codes[1].code, 0x87810088u);
  EXPECT_EQ(codes[1].text, "The hash value");
}

}  // namespace
