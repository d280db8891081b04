// The descriptions of every exception class with a code table, against the texts in
// exception_texts.tsv: each listed code gives its text, every other code in a wide range
// gives "Unspecified error".
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/QORHttpClientException.h"
#include "tests/support/Fixtures.h"

namespace {

using Describe = std::function<std::wstring(int)>;

// The keys must match the first column of the text file. Each function builds an exception with
// the given code and returns the description, so the classes can be tested by one loop.
const std::map<std::string, Describe>& Kinds() {
  static const std::map<std::string, Describe> kinds = {
      {"crypt",
       [](int code) {
         // This class can also look up a text by code. If the two ways disagree, the marker text
         // is returned, which should match no row and so fails the comparison.
         const QORCrypt2Lib::CryptException e(code, L"");
         return e.GetMessageForCode(code) == e.GetDescription() ? e.GetDescription()
                                                                : L"GetMessageForCode differs";
       }},
      {"ocsp", [](int code) { return QOROcsp2Lib::OcspException(code, L"").GetDescription(); }},
      {"tsp", [](int code) { return QORTsp2Lib::TspException(code, L"").GetDescription(); }},
      {"http", [](int code) { return QORHttpClientLib::HttpClientException(code, L"").GetDescription(); }},
      {"http-base64",
       [](int code) { return QORHttpClientLib::QORHttpClientException(code, L"").GetDescription(); }},
  };
  return kinds;
}

// kind -> code -> text
std::map<std::string, std::map<int, std::wstring>> ReadTexts() {
  std::ifstream in(mrvtest::SourcePath("tests/QORCrypt2/exception_texts.tsv"));
  std::map<std::string, std::map<int, std::wstring>> texts;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with # are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, code, text;
    std::getline(fields, kind, '\t');
    std::getline(fields, code, '\t');
    // The last field is read without a tab as delimiter, so a text may itself contain tabs.
    std::getline(fields, text);
    // stoi throws if the code is not a number. If a kind and code appear twice, the later row
    // wins.
    texts[kind][std::stoi(code)] = qorstd::ConvertStringToWide(text, "UTF-8");
  }
  return texts;
}

TEST(ExceptionTexts, EveryClassDescribesEveryCode) {
  const auto texts = ReadTexts();
  // Equal sizes, together with the lookup of each kind below, mean that both sides have exactly
  // the same kinds.
  ASSERT_EQ(texts.size(), Kinds().size());
  for (const auto& [kind, describe] : Kinds()) {
    ASSERT_EQ(texts.count(kind), 1u) << kind;
    const std::map<int, std::wstring>& table = texts.at(kind);
    // A nearly empty table would make the loop expect "Unspecified error" almost everywhere, so a
    // minimum number of rows is required.
    EXPECT_GE(table.size(), 6u) << kind;
    // Rows with codes outside this range are not compared, so the bounds have to grow with the
    // table.
    for (int code = -2; code <= 700; ++code) {
      const auto row = table.find(code);
      const std::wstring expected = row != table.end() ? row->second : L"Unspecified error";
      EXPECT_EQ(describe(code), expected) << kind << " " << code;
    }
  }
}

}  // namespace
