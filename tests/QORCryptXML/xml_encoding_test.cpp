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

// reference: a verifier reads the text as a URI reference (UriReferenceFault, the schema and
// the decoder agree); content: it names the whole of a detached signature's content
// (ContentUriFault).
TEST(UriReference, TableAgreesWithTheSchemaAndTheDecoder) {
  struct Case {
    const char* text;
    bool reference;
    bool content;
  } cases[] = {
      {"document.txt", true, true},
      {"Invoice%20%2312%20100%25.pdf", true, true},
      {"plain%20name.pdf", true, true},
      {"50%2525.pdf", true, true},
      {"čeština.pdf", true, true},  // an IRI: characters outside ASCII as they are
      {"file:///tmp/x.pdf", true, true},
      // The signature document itself, or a part of it.
      {"", true, false},
      {" \t\n\r ", true, false},  // xs:anyURI collapses it to ""
      {"#SignedProperties", true, false},
      {" #SignedProperties", true, false},
      // A fragment: the digest covers the whole content, not the part it names.
      {"x.pdf#a", true, false},
      {"a#b.pdf", true, false},
      {"x.pdf#", true, false},
      {"a:b.pdf", true, true},
      {"http://[::1]:8080/a%2Fb?q=1#f", true, false},
      {"http://[::1]:8080/a%2Fb?q=1", true, true},
      // An escaped '#' or '%' is part of the name, not a fragment or an escape.
      {"x.pdf%23a", true, true},
      {"%23", true, true},
      {"%2523", true, true},  // names "%23"
      {"%2500", true, true},  // names "%00"
      // An escaped NUL: a reader of the decoded name stops there ("a%00b.pdf" names "a").
      {"a%00b.pdf", true, false},
      {"%00", true, false},
      {"a.pdf%00", true, false},
      {"a%000.pdf", true, false},  // "%00" and "0"
      {"a%2F%00", true, false},
      {"http://host/a%00b", true, false},
      {"a%0.pdf", false, false},
      {"a%001", true, false},
      {"a%01b.pdf", true, true},
      {"a%10b.pdf", true, true},
      // What XML Schema escapes itself: spaces, tab, LF, CR and < > " { } | \ ^ `.
      {"plain name.pdf", true, true},
      {" leading and trailing ", true, true},
      {"odd {|}^`\\\"<>\t\n\r.pdf", true, true},
      {"100%.pdf", false, false},
      {"x[1].pdf", false, false},
      {"a%G1.pdf", false, false},
      {"name%4", false, false},
      {"%", false, false},
      {"a#b#c.pdf", false, false},
      {":name.pdf", false, false},
      {"1:name.pdf", false, false},
      {"a b:c.pdf", false, false},
      {"//host:port/x", false, false},
      {"Отчёт №5 [final] (copy).pdf", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reference, UriReferenceFault(c.text) == nullptr) << c.text;
    EXPECT_EQ(c.reference, SchemaAndDecoderTake(c.text)) << c.text;
    EXPECT_EQ(c.content, ContentUriFault(c.text) == nullptr) << c.text;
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
      // A content URI is a URI reference without a fragment.
      EXPECT_EQ(reference && text.find('#') == std::string::npos, ContentUriFault(text) == nullptr) << text;
      refused += reference ? 0 : 1;
    }
  }
  EXPECT_GT(refused, 50);  // the frames do reach the syntax's rules
  for (const char* text : {"€", "a\u00A0b", "//hést/x", "📄:x"}) {
    EXPECT_EQ(SchemaAndDecoderTake(text), UriReferenceFault(text) == nullptr) << text;
  }
}

TEST(UriReference, RequireNamesTheTextAndTheFault) {
  EXPECT_NO_THROW(RequireContentUri("Invoice%20%2312%20100%25.pdf", L"contentUri"));
  EXPECT_EQ(L"", ContentUriRefusal("Invoice%20%2312%20100%25.pdf", L"contentUri"));
  struct Case {
    const char* text;
    const wchar_t* what;
    const wchar_t* message;
  } cases[] = {
      {"100%.pdf", L"contentUri",
       L"contentUri is not a URI reference: a '%' does not begin an escape of two hexadecimal digits (a '%' "
       L"of a name is written %25)."},
      {"x[1].pdf", L"The URI",
       L"The URI is not a URI reference: it does not follow RFC 3986 (a name's '#', '%', '?', '[', ']' and "
       L"':' are written as percent escapes)."},
      {"", L"contentUri",
       L"contentUri does not name the whole content: it is empty, which names the signature document "
       L"itself."},
      {"#Sig", L"contentUri",
       L"contentUri does not name the whole content: it holds a fragment ('#'), which names a part while "
       L"the digest covers the whole content (a name's '#' is written %23)."},
      {"x.pdf#a", L"The URI",
       L"The URI does not name the whole content: it holds a fragment ('#'), which names a part while the "
       L"digest covers the whole content (a name's '#' is written %23)."},
      {"a%00b.pdf", L"contentUri",
       L"contentUri does not name the whole content: an escape decodes to a NUL byte (%00), where a reader "
       L"of the name stops."},
  };
  for (const Case& c : cases) {
    ExpectXmlError([&] { RequireContentUri(c.text, c.what); }, 102, c.message);
    EXPECT_EQ(c.message, ContentUriRefusal(c.text, c.what)) << c.text;
  }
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
