/*
 * Tests the helpers that read HTTP response headers, turn them into log text and convert Base64
 * bodies, all without a network. Most tests walk a table of inputs in which a null expectation
 * stands for an absent value or a refusal. Raw header bytes go to the header search and the log
 * form, while parsed Content-Disposition parameters are put into a response and queried there.
 * Refusals are compared as numeric codes, with 0 for a call that succeeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "extapi/HttpBase64.h"
#include "extapi/HttpClient.h"
#include "extapi/HttpHeaders.h"
#include "tests/extapi_transfer/TransferTestSupport.h"

namespace {

using QORHttp::FindHeaderValue;
using QORHttp::ParseContentDisposition;
using transfertest::Bytes;
using transfertest::HttpCodeOf;

TEST(HttpHeaders, FindHeaderValueTakesTheLastLineOfAName) {
  // The interim 100 block comes first, as a client that collects all header lines would hold it.
  // The search ignores case, trims blanks and tabs, and skips lines without a name or a colon.
  const auto headers = Bytes(
      "HTTP/1.1 100 Continue\r\nContent-Type: text/interim\r\n\r\n"
      "HTTP/1.1 200 OK\r\ncontent-type:\t\"application/pdf\" \r\nX-Empty:\r\n: no name\r\n"
      "Content-Transfer-Encoding:  base64\r\nbroken line without colon\r\n\r\n");
  struct Case {
    const char* name;
    const char* value;  // null: absent
  } cases[] = {
      {"Content-Type", "application/pdf"},  // the final block wins, one pair of quotes goes
      {"CONTENT-TRANSFER-ENCODING", "base64"},
      {"X-Empty", ""},
      {"", nullptr},
      {"Content-Disposition", nullptr},
      {"broken line without colon", nullptr},
  };
  for (const Case& c : cases) {
    const auto value = FindHeaderValue(c.name, headers);
    // Absent and empty are different results: X-Empty is found with an empty value, while a
    // missing header gives no value at all.
    if (c.value == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.name;
    } else {
      ASSERT_TRUE(value.has_value()) << c.name;
      EXPECT_EQ(*value, c.value) << c.name;
    }
  }
}

// Names are stored in upper case and a repeated name keeps its last value, so c.pdf wins over "a
// b.pdf". Parts without a name are dropped, and blanks are trimmed inside the quotes too. The
// extended value stays undecoded under FILENAME*, a key of its own.
TEST(HttpHeaders, ContentDispositionParameters) {
  struct Case {
    const wchar_t* value;
    std::map<std::wstring, std::wstring> expected;
  } cases[] = {
      {LR"(attachment; filename="a b.pdf"; FILENAME="c.pdf")", {{L"FILENAME", L"c.pdf"}}},
      {L"form-data; name=x", {{L"NAME", L"x"}}},
      {LR"(attachment;; =empty; filename*=UTF-8''%C5%BE.pdf ; Name = " y ")",
       {{L"FILENAME*", L"UTF-8''%C5%BE.pdf"}, {L"NAME", L"y"}}},
      {L"inline", {}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseContentDisposition(c.value), c.expected) << c.value;
}

TEST(HttpHeaders, ContentDispositionKeepsAtMost64Parameters) {
  std::wstring value = L"attachment";
  // p0 to p63 fill the 64 places, so P64 and the file name at the end are dropped: the limit keeps
  // the first parameters, not the last.
  for (int i = 0; i < 100; ++i) value += L"; p" + std::to_wstring(i) + L"=v";
  value += L"; filename=late.pdf";
  const auto parameters = ParseContentDisposition(value);
  EXPECT_EQ(parameters.size(), QORHttp::kMaxDispositionParameters);
  EXPECT_EQ(parameters.count(L"P63"), 1u);
  EXPECT_EQ(parameters.count(L"P64"), 0u);
  EXPECT_EQ(parameters.count(L"FILENAME"), 0u);
}

TEST(HttpHeaders, ResponseQueries) {
  QORHttp::HttpResponse response;
  response.dispositionParameters = ParseContentDisposition(LR"(attachment; name="n"; filename="f.pdf")");
  EXPECT_EQ(response.GetName(), L"n");
  EXPECT_EQ(response.GetFileName(), L"f.pdf");
  // The extended name is not filled from the plain one; without a filename* parameter it is empty.
  EXPECT_EQ(response.GetFileNameExt(), L"");
  for (const auto& [encoding, base64] : std::map<std::wstring, bool>{
           {L"base64", true}, {L"x-base64", true}, {L"Base64", true}, {L"binary", false}, {L"", false}}) {
    response.transferEncoding = encoding;
    EXPECT_EQ(response.IsBase64TransferEncoding(), base64) << encoding;
  }
}

// Values are hidden by header name in any case, the name staying as it was sent. The lines are
// joined with single blanks, and the empty line at the end leaves nothing behind.
TEST(HttpHeaders, LogFormHidesCookiesAndCredentials) {
  const std::string line = QORHttp::HeadersForLog(
      Bytes("HTTP/1.1 200 OK\r\nSet-Cookie: session=s3cr3t; HttpOnly\r\nset-cookie2: b=s3cr3t\r\n"
            "Authorization: Basic s3cr3t\r\nContent-Type: text/plain\r\n\r\n"));
  EXPECT_EQ(line,
            "HTTP/1.1 200 OK Set-Cookie: <hidden> set-cookie2: <hidden> Authorization: <hidden> "
            "Content-Type: text/plain");
  // A run of line ends becomes one blank, and blanks at either end go.
  EXPECT_EQ(QORHttp::OneLineForLog(L" \tA\r\nB\r\n\r\n"), L"A B");
}

TEST(HttpBase64, StrictDecodingAndEncoding) {
  struct Case {
    const char* text;
    const char* bytes;  // null: refused with 125
  } cases[] = {
      {"YWJj", "abc"},
      {"YW\r\nJj\n", "abc"},
      {"-----BEGIN X-----\nYWI=\n-----END X-----\n", "ab"},
      {"YQ==", "a"},
      {"", ""},
      {"YWJ", nullptr},
      {"YW=j", nullptr},
      {"YQ===", nullptr},
      {"YW*j", nullptr},
      {"YWJj\x01", nullptr},
  };
  for (const Case& c : cases) {
    // Decoding appends to the vector. The x put in first shows that earlier content survives, and
    // that a refusal leaves no partly decoded bytes.
    std::vector<std::uint8_t> bytes = {'x'};
    const int code = HttpCodeOf([&] { QORHttp::DecodeBase64Text(c.text, bytes); });
    if (c.bytes == nullptr) {
      EXPECT_EQ(code, 125) << c.text;
      EXPECT_EQ(bytes, Bytes("x")) << "nothing appended on failure: " << c.text;
    } else {
      EXPECT_EQ(code, 0) << c.text;
      EXPECT_EQ(bytes, Bytes(std::string("x") + c.bytes)) << c.text;
    }
  }
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(HttpCodeOf([&] { QORHttp::DecodeBase64Text(nullptr, bytes); }), 102);
  std::string text = "=";
  const std::vector<std::uint8_t> abc = Bytes("abc");
  // The return value counts the characters added, 4 here, and not the 5 that the text then holds.
  EXPECT_EQ(QORHttp::EncodeBase64Bytes(abc.data(), abc.size(), text), 4u);
  EXPECT_EQ(text, "=YWJj");
  // An empty input is refused when encoding, though decoding an empty text succeeds.
  EXPECT_EQ(HttpCodeOf([&] { QORHttp::EncodeBase64Bytes(abc.data(), 0, text); }), 102);
  EXPECT_EQ(HttpCodeOf([&] { QORHttp::EncodeBase64Bytes(nullptr, 3, text); }), 102);
}

TEST(HttpException, DescriptionsOfCodes) {
  // 103 and 139 have texts of their own, while 100 and 140 fall back to the general one. The
  // description depends on the code alone; the message given to the constructor is returned
  // separately.
  EXPECT_EQ(QORHttp::HttpException(103, L"m").GetDescription(), L"Out of bounds.");
  EXPECT_EQ(QORHttp::HttpException(139, L"").GetDescription(), L"Not implemented.");
  EXPECT_EQ(QORHttp::HttpException(140, L"").GetDescription(), L"Unspecified error");
  EXPECT_EQ(QORHttp::HttpException(100, L"").GetDescription(), L"Unspecified error");
  EXPECT_EQ(QORHttp::HttpException(121, L"m").GetMessage(), L"m");
}

}  // namespace
