// Base64, URI and hexadecimal conversions of the XML library.

#include <gtest/gtest.h>
#include <libxml/xmlschemastypes.h>

#include <string>
#include <vector>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"

namespace {

using namespace QORCryptXmlLib;

template <typename F>
void ExpectXmlError(F f, int code, const wchar_t* message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const XmlException& e) {
    EXPECT_EQ(code, e.GetErrorNumber());
    EXPECT_EQ(message, e.GetMessage());
  }
}

TEST(XmlBase64, DecodeAppendsAndRefusesNull) {
  qorstd::QORByteArray out{9};
  EXPECT_EQ(0, XmlBase64Decode("", out));
  EXPECT_EQ(3, XmlBase64Decode("YW\nJj", out));
  EXPECT_EQ((qorstd::QORByteArray{9, 'a', 'b', 'c'}), out);
  ExpectXmlError([&] { XmlBase64Decode(static_cast<const char*>(nullptr), out); }, 102, L"in = NULL");
  ExpectXmlError([&] { XmlBase64Decode("YWJ", out); }, 111, L"");
  EXPECT_EQ(4u, out.size());
}

TEST(XmlBase64, EncodeLineModes) {
  qorstd::QORByteArray data(100, 0x5A);
  std::string one;
  EXPECT_EQ(136, XmlBase64Encode(data, one, 0));
  EXPECT_EQ(std::string::npos, one.find('\n'));
  std::string crlf = "prefix:";
  EXPECT_EQ(138, XmlBase64Encode(data, crlf, 1));
  EXPECT_EQ(7u + 138u, crlf.size());
  EXPECT_EQ(7u + 76u, crlf.find("\r\n"));
  std::string lf;
  EXPECT_EQ(137, XmlBase64Encode(data, lf, 2));
  EXPECT_EQ(76u, lf.find('\n'));
  ExpectXmlError([&] { XmlBase64Encode(nullptr, 3, lf, 0); }, 102, L"in = NULL");
  ExpectXmlError([&] { XmlBase64Encode(data.GetData(), 0, lf, 0); }, 102, L"len = 0");
  EXPECT_EQ(137u, lf.size());
}

TEST(XmlUriDecode, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a%20b", "a b"}, {"a+b", "a+b"}, {"%41%62", "Ab"}, {"x%00y", "x"}};
  for (const Case& c : cases) {
    CXmlString out("old");
    XmlUriDecode(CXmlString(c.in), out);
    EXPECT_STREQ(c.out, out.GetChars()) << c.in;
  }
  CXmlString untouched("old");
  EXPECT_EQ(0, XmlUriDecode(CXmlString(), untouched));
  EXPECT_STREQ("old", untouched.GetChars());
  ExpectXmlError([&] { XmlUriDecode(CXmlString("abc%4"), untouched); }, 195,
                 L"'%' is at the end of string. Has to be followed by two hexadecimal characters.");
  ExpectXmlError([&] { XmlUriDecode(CXmlString("%G1"), untouched); }, 195,
                 L"Character is not a hexadecimal digit");
  EXPECT_STREQ("old", untouched.GetChars());
}

// What a verifier takes: libxml2's own xs:anyURI check (the one `xmllint --schema` makes of
// a Reference's URI) and the escapes as XmlUriDecode reads them.
bool SchemaAndDecoderTake(const std::string& text) {
  const int schema = xmlSchemaValidatePredefinedType(xmlSchemaGetBuiltInType(XML_SCHEMAS_ANYURI),
                                                     reinterpret_cast<const xmlChar*>(text.c_str()), nullptr);
  EXPECT_GE(schema, 0) << text;
  try {
    CXmlString decoded;
    XmlUriDecode(CXmlString(text.c_str()), decoded);
  } catch (const XmlException& e) {
    EXPECT_EQ(195, e.GetErrorNumber());
    return false;
  }
  return schema == 0;
}

TEST(UriReference, TableAgreesWithTheSchemaAndTheDecoder) {
  struct Case {
    const char* text;
    bool reference;
  } cases[] = {
      {"document.txt", true},
      {"Invoice%20%2312%20100%25.pdf", true},
      {"plain%20name.pdf", true},
      {"50%2525.pdf", true},
      {"čeština.pdf", true},  // an IRI: characters outside ASCII as they are
      {"", true},
      {"#SignedProperties", true},
      {"a#b.pdf", true},
      {"a:b.pdf", true},
      {"http://[::1]:8080/a%2Fb?q=1#f", true},
      {"file:///tmp/x.pdf", true},
      // What XML Schema escapes itself: spaces, tab, LF, CR and < > " { } | \ ^ `.
      {"plain name.pdf", true},
      {" leading and trailing ", true},
      {"odd {|}^`\\\"<>\t\n\r.pdf", true},
      {"100%.pdf", false},
      {"x[1].pdf", false},
      {"a%G1.pdf", false},
      {"name%4", false},
      {"%", false},
      {"a#b#c.pdf", false},
      {":name.pdf", false},
      {"1:name.pdf", false},
      {"a b:c.pdf", false},
      {"//host:port/x", false},
      {"Отчёт №5 [final] (copy).pdf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reference, UriReferenceFault(c.text) == nullptr) << c.text;
    EXPECT_EQ(c.reference, SchemaAndDecoderTake(c.text)) << c.text;
  }
}

// Every printable ASCII character in each part of a reference (scheme, authority, first and
// later path segments, query, fragment), and text outside ASCII: the rule refuses exactly
// what the schema check or the decoder refuses.
TEST(UriReference, EveryAsciiCharacterInEveryPartAgreesWithTheSchemaAndTheDecoder) {
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"", "name.pdf"},  {"name", ".pdf"}, {"s", ":name"}, {"//h", "st/x"}, {"//u", "@host:1/x"},
      {"//host:", "/x"}, {"dir/", "name"}, {"name?", "q"}, {"name#", "f"},  {"name#f", "g"},
  };
  int refused = 0;
  for (int c = 0x20; c < 0x7F; ++c) {
    for (const auto& [before, after] : frames) {
      const std::string text = before + static_cast<char>(c) + after;
      const bool reference = UriReferenceFault(text) == nullptr;
      EXPECT_EQ(SchemaAndDecoderTake(text), reference) << text;
      refused += reference ? 0 : 1;
    }
  }
  EXPECT_GT(refused, 50);  // the frames do reach the syntax's rules
  for (const char* text : {"€", "a\u00A0b", "//hést/x", "📄:x"}) {
    EXPECT_EQ(SchemaAndDecoderTake(text), UriReferenceFault(text) == nullptr) << text;
  }
}

TEST(UriReference, RequireNamesTheTextAndTheFault) {
  EXPECT_NO_THROW(RequireUriReference("Invoice%20%2312%20100%25.pdf", L"contentUri"));
  ExpectXmlError([] { RequireUriReference("100%.pdf", L"contentUri"); }, 102,
                 L"contentUri is not a URI reference: a '%' does not begin an escape of two hexadecimal "
                 L"digits (a '%' of a name is written %25).");
  ExpectXmlError([] { RequireUriReference("x[1].pdf", L"The URI"); }, 102,
                 L"The URI is not a URI reference: it does not follow RFC 3986 (a name's '#', '%', '?', "
                 L"'[', ']' and ':' are written as percent escapes).");
}

TEST(XmlHex, PairsDigitsAndTrim) {
  EXPECT_EQ(255, XmlHexPairToByte('f', 'F'));
  EXPECT_EQ(0x0A, XmlHexPairToByte('0', 'a'));
  qorstd::QORByteArray bytes;
  EXPECT_EQ(2u, XmlHexToBytes("0A1", bytes));
  EXPECT_EQ((qorstd::QORByteArray{10, 1}), bytes);
  EXPECT_EQ(2u, XmlHexToBytes("", bytes));
  EXPECT_EQ(0x1F, XmlHexDigitsToInt("0x1f"));
  EXPECT_EQ(0xABC, XmlHexDigitsToInt("ABC"));
  EXPECT_EQ(0, XmlHexDigitsToInt(""));

  std::string text = "line\n\n\n";
  TrimRight(text, "\n");
  EXPECT_EQ("line", text);
  std::string only = " \t ";
  TrimRight(only, " \t");
  EXPECT_EQ("", only);
  std::string kept = "a ";
  TrimRight(kept, nullptr);
  EXPECT_EQ("a ", kept);

  EXPECT_EQ("Nov\xC3\xA1k", XmlWideToUtf8(L"Novák"));
  EXPECT_EQ("", XmlWideToUtf8(nullptr));
}

}  // namespace
