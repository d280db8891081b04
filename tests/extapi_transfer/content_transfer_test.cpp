// Content download and upload through the exports, against the scripted peer.
#include <gtest/gtest.h>

#include <string>

#include "Mrvx.h"
#include "extapi/ContentStore.h"
#include "extapi/ExtLogging.h"
#include "extapi/HttpLogging.h"
#include "tests/extapi_transfer/TransferTestSupport.h"
#include "tests/peers/ScriptedPeer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TextCases.h"

namespace {

using nlohmann::json;

constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x87820011u);
constexpr std::int32_t kHttpFailed = static_cast<std::int32_t>(0x87820012u);
constexpr std::int32_t kContentNotFound = static_cast<std::int32_t>(0x87820013u);
constexpr std::int32_t kUnspecified = static_cast<std::int32_t>(0x878200FFu);

const std::string kPdf = std::string("%PDF-1.7\n\0\xff binary\r\n--end", 25);

const json kScript = {
    {"/doc.pdf",
     {{"headers", json::array({{"Content-Type", "application/pdf"},
                               {"Content-Disposition", R"(attachment; filename="contract 1.pdf")"},
                               {"Set-Cookie", "session=s3cr3t"}})},
      {"body_b64", mrvtest::ToBase64(kPdf)}}},
    {"/b64",
     {{"headers", json::array({{"Content-Transfer-Encoding", "base64"}, {"Content-Type", "text/plain"}})},
      {"body", "JVBERi0x\r\nLjc="}}},
    {"/empty", {{"body", ""}}},
    {"/404", {{"status", 404}, {"body", "missing"}}},
    {"/302", {{"status", 302}, {"headers", json::array({{"Location", "/doc.pdf"}})}}},
    {"/upload", {{"headers", json::array({{"Content-Type", "text/plain"}})}, {"body", "thanks"}}},
};

mrvtest::ScriptedPeer& Peer() {
  static mrvtest::ScriptedPeer peer(kScript);
  return peer;
}

std::string Take(char* buffer) {
  std::string text = buffer == nullptr ? "" : buffer;
  MrvxFreeBuffer(buffer);
  return text;
}

std::string HeaderOf(const json& request, const std::string& name) {
  for (const auto& header : request["headers"])
    if (strcasecmp(header[0].get<std::string>().c_str(), name.c_str()) == 0) return header[1];
  return "<absent>";
}

std::string Download(const std::string& path, std::int32_t* code = nullptr) {
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = -1;
  const std::int32_t rc = MrvxContentDownload(Peer().Url(path).c_str(), &id, &status, &response);
  if (code != nullptr) {
    *code = rc;
  } else {
    EXPECT_EQ(rc, 0) << path;
    EXPECT_EQ(status, 200) << path;
  }
  Take(response);
  return Take(id);
}

TEST(ContentTransfer, DownloadKeepsTheNamesAndUploadSendsThemBack) {
  ASSERT_EQ(MrvxSetCookie("login=c00kie"), 0);
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = -1;
  ASSERT_EQ(MrvxContentDownload(Peer().Url("/doc.pdf").c_str(), &id, &status, &response), 0);
  const std::string contentId = Take(id);
  const std::string headers = Take(response);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(contentId.rfind("MRVX_", 0), 0u);
  EXPECT_NE(headers.find("Content-Disposition: attachment"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("%PDF"), std::string::npos) << "the download's response holds the headers only";
  EXPECT_EQ(HeaderOf(Peer().Requests().back(), "Cookie"), "login=c00kie");

  const auto entry = MrvxApi::ContentStore::Instance().Find(contentId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(mrvtest::FromBase64(std::string(entry->data.View())), kPdf);
  EXPECT_EQ(entry->contentType, L"application/pdf");
  EXPECT_EQ(entry->fileName, L"contract 1.pdf");
  EXPECT_EQ(entry->base64Transfer, 0);

  ASSERT_EQ(MrvxContentUpload(contentId.c_str(), Peer().Url("/upload").c_str(), &status, &response), 0);
  EXPECT_EQ(status, 200);
  const std::string reply = Take(response);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(reply.substr(reply.size() - 6), "thanks") << "headers, then the body";
  const json request = Peer().Requests().back();
  EXPECT_EQ(HeaderOf(request, "Cookie"), "login=c00kie");
  ASSERT_EQ(request["parts"].size(), 1u);
  EXPECT_TRUE(request["defects"].empty());
  const json& part = request["parts"][0];
  EXPECT_EQ(part["content_type"], "application/pdf");
  EXPECT_EQ(part["filename"], "contract 1.pdf");
  EXPECT_EQ(part["cte"], "binary");
  EXPECT_EQ(mrvtest::FromBase64(part["payload_b64"]), kPdf);

  ASSERT_EQ(MrvxSetCookie(""), 0);
  ASSERT_EQ(MrvxContentUpload(contentId.c_str(), Peer().Url("/upload").c_str(), &status, &response), 0);
  Take(response);
  EXPECT_EQ(HeaderOf(Peer().Requests().back(), "Cookie"), "<absent>") << "an empty cookie sends none";
}

TEST(ContentTransfer, Base64TransferredContentTravelsUnchanged) {
  const std::string contentId = Download("/b64");
  const auto entry = MrvxApi::ContentStore::Instance().Find(contentId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data, "JVBERi0x\r\nLjc=");
  EXPECT_EQ(entry->base64Transfer, 1);
  char* response = nullptr;
  std::int32_t status = 0;
  ASSERT_EQ(MrvxContentUpload(contentId.c_str(), Peer().Url("/upload").c_str(), &status, &response), 0);
  Take(response);
  const json part = Peer().Requests().back()["parts"][0];
  EXPECT_EQ(part["cte"], "base64");
  EXPECT_EQ(part["content_type"], "text/plain");
  EXPECT_EQ(mrvtest::FromBase64(part["payload_b64"]), "JVBERi0x\r\nLjc=");
}

TEST(ContentTransfer, FailedTransfersStoreAndWriteNothing) {
  struct Case {
    const char* path;
    std::int32_t code;
  } cases[] = {{"/404", kHttpFailed}, {"/302", kHttpFailed}, {"/empty", kUnspecified}};
  for (const Case& c : cases) {
    const std::string before = MrvxApi::ContentStore::Instance().NewId();
    char* id = nullptr;
    char* response = nullptr;
    std::int32_t status = -1;
    EXPECT_EQ(MrvxContentDownload(Peer().Url(c.path).c_str(), &id, &status, &response), c.code) << c.path;
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(status, -1);
    // No identifier was taken between the two of this test.
    EXPECT_EQ(MrvxApi::ContentStore::Instance().NewId(),
              "MRVX_" + std::to_string(std::stoul(before.substr(5)) + 1));
  }
  mrvtest::ScriptedPeer tls(json{{"/doc", {{"body", "x"}}}}, "tls-server");
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = -1;
  EXPECT_EQ(MrvxContentDownload(tls.Url("/doc").c_str(), &id, &status, &response), kHttpFailed)
      << "a server the system does not trust";
}

TEST(ContentTransfer, RefusalsComeBeforeAnyTransfer) {
  ASSERT_EQ(MrvxSetCookie("kept=1"), 0);
  const std::string contentId = Download("/doc.pdf");
  const std::size_t before = Peer().Requests().size();
  char* id = nullptr;
  char* response = nullptr;
  std::int32_t status = -1;
  const std::string url = Peer().Url("/doc.pdf");
  EXPECT_EQ(MrvxContentDownload(nullptr, &id, &status, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentDownload(url.c_str(), nullptr, &status, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentDownload(url.c_str(), &id, nullptr, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentDownload((url + " x").c_str(), &id, &status, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentDownload((url + "\r\nX: 1").c_str(), &id, &status, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentDownload("", &id, &status, &response), kInvalidArgument);
  const std::string upload = Peer().Url("/upload");
  EXPECT_EQ(MrvxContentUpload("JVBERi0x", upload.c_str(), &status, &response), kInvalidArgument)
      << "Base64 text";
  EXPECT_EQ(MrvxContentUpload("MRVX_999999999", upload.c_str(), &status, &response), kContentNotFound);
  EXPECT_EQ(MrvxContentUpload(contentId.c_str(), nullptr, &status, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentUpload(contentId.c_str(), upload.c_str(), nullptr, &response), kInvalidArgument);
  EXPECT_EQ(MrvxContentUpload(contentId.c_str(), (upload + "\t").c_str(), &status, &response),
            kInvalidArgument);
  EXPECT_EQ(MrvxSetCookie(nullptr), kInvalidArgument);
  EXPECT_EQ(MrvxSetCookie("a=b\r\nX-Injected: 1"), kInvalidArgument);
  EXPECT_EQ(MrvxSetCookie("\xff\xfe"), kInvalidArgument) << "no UTF-8";
  // The texts of tests/support/TextCases.h that are no UTF-8 text, in the URL and the cookie.
  for (const mrvtest::TextCase& c : mrvtest::TextCases()) {
    if (!c.utf8 || c.verdict != mrvtest::TextVerdict::kNotUnicode) continue;
    EXPECT_EQ(MrvxContentDownload((url + "?" + *c.utf8).c_str(), &id, &status, &response), kInvalidArgument)
        << c.name;
    EXPECT_EQ(MrvxContentUpload(contentId.c_str(), (upload + "?" + *c.utf8).c_str(), &status, &response),
              kInvalidArgument)
        << c.name;
    EXPECT_EQ(MrvxSetCookie(("a=" + *c.utf8).c_str()), kInvalidArgument) << c.name;
  }
  EXPECT_EQ(Peer().Requests().size(), before);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(status, -1);
  // A refused cookie leaves the one set before.
  Download("/doc.pdf");
  EXPECT_EQ(HeaderOf(Peer().Requests().back(), "Cookie"), "kept=1");
  ASSERT_EQ(MrvxSetCookie(""), 0);
}

TEST(ContentTransfer, NullResponseOutputKeepsTheStoredContent) {
  char* id = nullptr;
  std::int32_t status = -1;
  EXPECT_EQ(MrvxContentDownload(Peer().Url("/doc.pdf").c_str(), &id, &status, nullptr), kInvalidArgument);
  const std::string contentId = Take(id);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(MrvxApi::ContentStore::Instance().Find(contentId));
}

TEST(ContentTransfer, LogShowsNoCookieOrBody) {
  mrvtest::LogRecorder recorder;
  MrvxApi::InitializeExtendedApiLogging(recorder.Table());
  QORHttp::InitHttpLogging(recorder.Table());
  ASSERT_EQ(MrvxSetCookie("login=c00kie"), 0);
  const std::string contentId = Download("/doc.pdf");
  char* response = nullptr;
  std::int32_t status = 0;
  ASSERT_EQ(MrvxContentUpload(contentId.c_str(), Peer().Url("/upload").c_str(), &status, &response), 0);
  Take(response);
  char* id = nullptr;
  EXPECT_EQ(
      MrvxContentDownload(("http://user:pa55@127.0.0.1:" + std::to_string(Peer().Port()) + "/404").c_str(),
                          &id, &status, &response),
      kHttpFailed);
  QORHttp::InitHttpLogging(nullptr);
  MrvxApi::InitializeExtendedApiLogging(nullptr);
  EXPECT_TRUE(recorder.Has(L"Set-Cookie: <hidden>"));
  EXPECT_TRUE(recorder.Has(L"(body: 6 bytes)"));
  EXPECT_TRUE(recorder.Has(L"http error: HTTP(s) unexpected status code."));
  for (const std::wstring& line : mrvtest::LogRecorder::Lines())
    for (const wchar_t* secret : {L"c00kie", L"s3cr3t", L"thanks", L"PDF-1.7", L"pa55", L"JVBER"})
      EXPECT_EQ(line.find(secret), std::wstring::npos) << std::string(line.begin(), line.end());
}

}  // namespace
