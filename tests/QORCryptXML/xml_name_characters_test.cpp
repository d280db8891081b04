// Text as the characters of an Id after its first: judged by libxml2's own xs:ID check,
// the one its schema validation (and xmllint --schema) applies.

#include <gtest/gtest.h>
#include <libxml/xmlschemastypes.h>

#include <cstdint>
#include <string>

#include "QORCryptXML/src/xml/XmlNameCharacters.h"
#include "foundation/qorstd/Convert.h"

namespace {

using QORCryptXmlLib::ToXmlNameCharacters;

std::string Utf8(std::uint32_t c) { return qorstd::WideToUtf8(std::wstring(1, static_cast<wchar_t>(c))); }

bool IsSchemaId(const std::string& value) {
  static xmlSchemaTypePtr id = xmlSchemaGetBuiltInType(XML_SCHEMAS_ID);
  return xmlSchemaValPredefTypeNode(id, reinterpret_cast<const xmlChar*>(value.c_str()), nullptr, nullptr) ==
         0;
}

TEST(XmlNameCharacters, EachRefusedCodePointBecomesOneUnderscore) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"names stay", "čeština-1.0_報告.pdf", "čeština-1.0_報告.pdf"},
      {"ASCII punctuation", "a b:c/d?e=1#f", "a_b_c_d_e_1_f"},
      {"two-byte signs", "©×", "__"},
      {"three-byte dash", "a–b", "a_b"},
      {"four-byte emoji", "📄🚀x", "__x"},
      {"digits, combining marks and extenders stay", "0\u0308\u00B7\u3005", "0\u0308\u00B7\u3005"},
      {"a byte that starts no sequence", "a\xFF-b", "a_-b"},
      {"a cut sequence", "a\xE2\x80", "a__"},
      {"an overlong form", "\xC0\xAF", "__"},
      {"a surrogate in UTF-8", "\xED\xA0\x80", "___"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToXmlNameCharacters(c.in), c.out) << c.name;
}

// Every code point: kept exactly when the schema's xs:ID check takes it after a letter, and
// what comes out always makes a valid Id after the library's prefixes.
TEST(XmlNameCharacters, AgreesWithTheSchemaIdCheckOnEveryCodePoint) {
  for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string character = Utf8(c);
    const std::string mapped = ToXmlNameCharacters(character);
    ASSERT_TRUE(mapped == character || mapped == "_") << std::hex << c;
    ASSERT_TRUE(IsSchemaId("Reference-" + mapped)) << std::hex << c;
    // The check collapses white space around the value first.
    const bool space = c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
    if (!space) {
      ASSERT_EQ(mapped == character, IsSchemaId("a" + character)) << std::hex << c;
    }
  }
}

}  // namespace
