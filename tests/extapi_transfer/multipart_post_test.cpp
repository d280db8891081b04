// The multipart body of uploads, byte by byte and as Python's email parser reads it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "extapi/CurlHttpClient.h"
#include "extapi/HttpMultipartPost.h"
#include "extapi/MrvxException.h"
#include "tests/extapi_transfer/TransferTestSupport.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/StdRegex.h"

namespace {

using MrvxApi::HttpMultipartPost;
using nlohmann::json;
using transfertest::Bytes;
using transfertest::HttpCodeOf;

// Fixed boundaries, handed out in turn (the last one repeating).
class FixedBoundaries {
 public:
  // The maker is set for the whole class and captures this object, so it must stay in place until
  // the last Send, and two of them must not overlap. The destructor takes the maker out again
  // before the list is gone.
  explicit FixedBoundaries(std::vector<std::wstring> boundaries) : boundaries_(std::move(boundaries)) {
    // With two boundaries the calls give the first, the second, and then the second again. The
    // list must not be empty, or the size minus one would wrap around.
    HttpMultipartPost::SetBoundaryMaker(
        [this] { return boundaries_[std::min(next_++, boundaries_.size() - 1)]; });
  }
  ~FixedBoundaries() { HttpMultipartPost::SetBoundaryMaker(nullptr); }

 private:
  std::vector<std::wstring> boundaries_;
  std::size_t next_ = 0;
};

// A client that records what it is asked to post instead of sending it.
class RecordingClient : public QORHttp::CurlHttpClient {
 public:
  // Send must have set the client's contentType by now, as it is recorded here with the body. The
  // bytes are copied with their size, so zero bytes survive and the record does not depend on the
  // sender's buffer.
  QORHttp::HttpResponse Post(const wchar_t* url, const std::uint8_t* data, std::size_t size) override {
    postedUrl = url;
    postedType = contentType;
    posted.assign(reinterpret_cast<const char*>(data), size);
    return {};
  }
  std::wstring postedUrl;
  std::wstring postedType;
  std::string posted;
};

TEST(MultipartPost, BodyByteByByte) {
  struct Case {
    const wchar_t* type;
    const wchar_t* name;
    const wchar_t* fileName;
    const wchar_t* fileNameExt;
    // Changes only the two encoding headers: the data is posted as given, so the caller must
    // already have encoded it.
    bool base64;
    const char* headers;
  } cases[] = {
      {L"application/pdf", L"doc", L"a b.pdf", L"UTF-8''%C5%BE.pdf", false,
       "Content-Type: application/pdf\r\n"
       "Content-Disposition: attachment; name=\"doc\"; filename=\"a b.pdf\"; filename*=UTF-8''%C5%BE.pdf\r\n"
       "Content-Transfer-Encoding: binary\r\nX-Content-Transfer-Encoding: binary\r\n"},
      {L"", L"", L"", L"", true,
       "Content-Transfer-Encoding: base64\r\nX-Content-Transfer-Encoding: base64\r\n"},
      {L"", L"", L"\u017e.pdf", L"", false,
       "Content-Disposition: attachment; filename=\"\xc5\xbe.pdf\"\r\n"
       "Content-Transfer-Encoding: binary\r\nX-Content-Transfer-Encoding: binary\r\n"},
      // Values from a server cannot add header lines or end a quoted string.
      {L"text/plain\r\nX-Evil: 1", L"n\"; x=\"y", L"f\r\nX-Evil: 1.pdf", L"e\r\nX: 1", false,
       "Content-Type: text/plainX-Evil: 1\r\n"
       "Content-Disposition: attachment; name=\"n%22; x=%22y\"; filename=\"f%0D%0AX-Evil: 1.pdf\"; "
       "filename*=eX: 1\r\n"
       "Content-Transfer-Encoding: binary\r\nX-Content-Transfer-Encoding: binary\r\n"},
  };
  // A delimiter line is two hyphens and the boundary, so "--B--" gives "----B--", and the closing
  // line adds two more: "----B----".
  FixedBoundaries boundaries({L"--B--"});
  for (const Case& c : cases) {
    RecordingClient client;
    HttpMultipartPost post(&client, L"http://h/up", c.type, c.name, c.fileName, c.fileNameExt,
                           Bytes(std::string("da\0ta", 5)), c.base64);
    post.Send();
    EXPECT_EQ(client.postedType, L"multipart/form-data; boundary=--B--");
    EXPECT_EQ(client.postedUrl, L"http://h/up");
    // The zero byte would end a plain literal, hence the explicit length: 2 for the line end, 5
    // for the data, 2 for the next line end, 9 for the closing delimiter and 2 for the last line
    // end make 20.
    EXPECT_EQ(client.posted,
              std::string("----B--\r\n") + c.headers + std::string("\r\nda\0ta\r\n----B----\r\n", 20))
        << c.headers;
  }
}

TEST(MultipartPost, BoundaryIsFreshAndNeverALineOfTheData) {
  const std::wstring first = MrvxApi::MakeRandomBoundary();
  EXPECT_TRUE(
      std::regex_match(std::string(first.begin(), first.end()), std::regex("--[0-9]+[0-9a-f]{32}--")));
  EXPECT_NE(first, MrvxApi::MakeRandomBoundary());

  // A delimiter counts only at the start of the data or of a line, where a reader would take it
  // for the end of the part. Text following it on the line does not help, but the same characters
  // in mid-line are harmless.
  EXPECT_TRUE(MrvxApi::DataHasDelimiter(Bytes("----X--"), "--X--"));
  EXPECT_TRUE(MrvxApi::DataHasDelimiter(Bytes("a\r\n----X--tail"), "--X--"));
  EXPECT_FALSE(MrvxApi::DataHasDelimiter(Bytes("a ----X--"), "--X--"));

  FixedBoundaries boundaries({L"--X--", L"--Y--"});
  RecordingClient client;
  // The data has the line "----X--", so the first boundary collides and Send has to ask for the
  // second.
  HttpMultipartPost post(&client, L"http://h/", L"", L"", L"", L"", Bytes("line\r\n----X--\r\n"), false);
  post.Send();
  EXPECT_EQ(post.Boundary(), L"--Y--");
  EXPECT_EQ(client.postedType, L"multipart/form-data; boundary=--Y--");
}

TEST(MultipartPost, AllCollidingBoundariesFail) {
  // The only boundary is repeated for each request, so Send must give up at some point instead of
  // trying forever, and nothing may be posted.
  FixedBoundaries boundaries({L"--X--"});
  RecordingClient client;
  HttpMultipartPost post(&client, L"http://h/", L"", L"", L"", L"", Bytes("----X--"), false);
  try {
    post.Send();
    ADD_FAILURE() << "no boundary should be found";
  } catch (const MrvxApi::MrvxException& e) {
    EXPECT_EQ(e.GetErrorNumber(), MrvxApi::MrvxException::kInternal);
  }
  EXPECT_TRUE(client.posted.empty());
}

TEST(MultipartPost, ClientsAreRequiredAndAPartAloneIsRefused) {
  for (const bool multipart : {false, true}) {
    // Both classes must refuse a null client with the same state error, before any transfer is
    // tried.
    std::unique_ptr<MrvxApi::HttpPost> post =
        multipart ? std::make_unique<HttpMultipartPost>(nullptr, L"http://h/", L"", L"", L"", L"", Bytes("x"),
                                                        false)
                  : std::make_unique<MrvxApi::HttpPost>(nullptr, L"http://h/", L"", L"", L"", L"", Bytes("x"),
                                                        false);
    try {
      post->Send();
      ADD_FAILURE();
    } catch (const MrvxApi::MrvxException& e) {
      EXPECT_EQ(e.GetErrorNumber(), MrvxApi::MrvxException::kInvalidState);
      EXPECT_EQ(e.GetMessage(), L"HTTP client is not set.");
    }
  }
  QORHttp::CurlHttpClient client;
  // The type given here describes the part. The plain post does not pass it on as the type of the
  // request, which HttpMultipartPost sets for itself.
  MrvxApi::HttpPost alone(&client, L"http://127.0.0.1:1/", L"text/plain", L"", L"", L"", Bytes("x"), false);
  EXPECT_EQ(HttpCodeOf([&] { alone.Send(); }), 102) << "no content type for the request";
}

TEST(MultipartPost, PythonEmailParserReadsThePart) {
  mrvtest::ScriptedPeer peer(json{{"/up", {{"body", "stored"}}}});
  std::string data;
  // Every byte value occurs once, zero and line ends included. The tail added below has a line of
  // two hyphens and closing empty lines, which a careless writer or reader would cut off or take
  // for a delimiter.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += "\r\n--\r\n\r\n";
  QORHttp::CurlHttpClient client;
  HttpMultipartPost post(&client, transfertest::Wide(peer.Url("/up")), L"application/pdf", L"doc",
                         L"quote\"d.pdf", L"", Bytes(data), false);
  EXPECT_EQ(transfertest::Text(post.Send().body), "stored");
  const json request = peer.Requests().back();
  ASSERT_EQ(request["parts"].size(), 1u);
  // The parser notes broken structure as defects instead of failing, so the list has to be checked
  // as well.
  EXPECT_TRUE(request["defects"].empty()) << request["defects"];
  const json& part = request["parts"][0];
  EXPECT_EQ(part["content_type"], "application/pdf");
  // The quote in the file name is sent as %22 and the parser does not decode it, so the escaped
  // form comes back.
  EXPECT_EQ(part["filename"], "quote%22d.pdf");
  EXPECT_EQ(part["cte"], "binary");
  EXPECT_EQ(mrvtest::FromBase64(part["payload_b64"]), data);
}

}  // namespace
