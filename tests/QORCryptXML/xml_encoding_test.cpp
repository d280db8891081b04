// Base64, URI and hexadecimal conversions of the XML library.

#include <gtest/gtest.h>

#include <string>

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
