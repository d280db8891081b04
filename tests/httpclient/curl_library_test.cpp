// libcurl loaded when the first transfer needs it: the loader, and every client's answer
// when the library cannot be loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/CurlHttpClient.h"
#include "httpclient/CurlLibrary.h"
#include "httpclient/CurlTransfer.h"
#include "httpclient/WinHttpClient.h"
#include "httpclient/WinINetHttpClient.h"
#include "tests/httpclient/HttpTestSupport.h"
#include "tests/support/LoadedLibraries.h"

namespace {

using mrvtest::IsLoadedInProcess;
using QORHttpClientLib::CurlLibrary;
using QORHttpClientLib::HttpClientException;
using QORHttpClientLib::kCurlSoname;
using QORHttpClientLib::TransferResult;

// Names no library that exists; the name must also come back at the start of the error text.
constexpr char kMissingSoname[] = "libcurl-missing.so.0";
const std::vector<std::uint8_t> kBody = {'q', 'u', 'e', 'r', 'y'};

// Nothing listens on the free port, so a transfer is refused at once and needs no peer process.
std::string ClosedUrl() { return "http://127.0.0.1:" + std::to_string(mrvtest::FreePort()) + "/tsa"; }

// With position 0, rfind tries the start of the text alone and does not search the rest.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A death-test child's verdict: 0 when every check held, else 1 after naming the first that failed.
struct ChildChecks {
  // Also the exit code of the child process, so it must stay 0 or 1.
  int failed = 0;
  void Check(bool held, const std::string& what) {
    // After the first failure later checks are passed over, so the output names the cause and not
    // what follows from it.
    if (held || failed != 0) return;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    failed = 1;
  }
};

TEST(CurlLibrary, LoadsEveryFunctionOfTheNamedLibrary) {
  const CurlLibrary library(kCurlSoname);
  // ASSERT, because the last check calls through one of the pointers, which would crash if the
  // load had failed.
  ASSERT_TRUE(library.IsLoaded()) << library.Error();
  EXPECT_EQ(library.Error(), "");
  const QORHttpClientLib::CurlFunctions& f = library.Functions();
  for (const void* function :
       {reinterpret_cast<const void*>(f.globalInit), reinterpret_cast<const void*>(f.easyInit),
        reinterpret_cast<const void*>(f.easyCleanup), reinterpret_cast<const void*>(f.easySetopt),
        reinterpret_cast<const void*>(f.easyPerform), reinterpret_cast<const void*>(f.easyGetinfo),
        reinterpret_cast<const void*>(f.easyStrerror), reinterpret_cast<const void*>(f.slistAppend),
        reinterpret_cast<const void*>(f.slistFreeAll)})
    EXPECT_NE(function, nullptr);
  EXPECT_STREQ(f.easyStrerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
}

TEST(CurlLibrary, ALibraryThatCannotBeLoadedIsNamedWithTheReason) {
  struct Case {
    const char* soname;
    const char* start;
    // An empty reason is found at position 0 of every text, so those rows rest on the start alone.
    const char* reason;
  } cases[] = {
      {kMissingSoname, "libcurl-missing.so.0 cannot be loaded: ", "cannot open shared object file"},
      // A library without libcurl's functions.
      {"libz.so.1", "libz.so.1 cannot be loaded: ", "undefined symbol: curl_global_init"},
      {"", "(no name) cannot be loaded: no library name", ""},
      {nullptr, "(no name) cannot be loaded: no library name", ""},
  };
  for (const Case& c : cases) {
    const CurlLibrary library(c.soname);
    SCOPED_TRACE(c.start);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(StartsWith(library.Error(), c.start)) << library.Error();
    EXPECT_NE(library.Error().find(c.reason), std::string::npos) << library.Error();
    // This holds for libz too, which opens but lacks the functions: a failed load leaves these
    // pointers null.
    EXPECT_EQ(library.Functions().easyInit, nullptr);
    EXPECT_EQ(library.Functions().easySetopt, nullptr);
  }
}

// Run in a fresh process: libcurl is loaded by the first transfer, not before.
int LoadedAtTheFirstTransfer() {
  ChildChecks checks;
  // Must run before any transfer, since a library once loaded would hide when that happened.
  checks.Check(!IsLoadedInProcess(kCurlSoname), "libcurl is not loaded before a transfer");
  QORHttpClientLib::CurlHttpClient client;
  client.QueryContentType = L"application/timestamp-query";
  checks.Check(!IsLoadedInProcess(kCurlSoname), "making a client does not load libcurl");
  // A refused connection is enough: libcurl has to be loaded before it can try to connect.
  checks.Check(httptest::CodeOf([&] { client.Post(httptest::Wide(ClosedUrl()), kBody); }) == 105,
               "a refused connection gives 105");
  checks.Check(IsLoadedInProcess(kCurlSoname), "the transfer loaded libcurl");
  // Setting the name returns false from now on, so it has to be chosen before the first transfer.
  checks.Check(!QORHttpClientLib::SetProcessCurlSoname(kMissingSoname), "the name cannot change once loaded");
  return checks.failed;
}

// Run in a fresh process whose libcurl cannot be loaded.
int TransfersWithoutLibcurl() {
  ChildChecks checks;
  const std::string start = std::string(kMissingSoname) + " cannot be loaded: ";
  // Has to come first, before a transfer in this process settles which library is used.
  checks.Check(QORHttpClientLib::SetProcessCurlSoname(kMissingSoname), "the name is taken");

  QORHttpClientLib::TransferRequest request;
  request.url = ClosedUrl();
  // Filled beforehand, so that the check for an empty body shows that PerformTransfer cleared it.
  std::vector<std::uint8_t> body{1, 2, 3};
  const TransferResult result = QORHttpClientLib::PerformTransfer(request, body);
  // At this level the failure is a stage in the result and not an exception; the clients below
  // turn it into code 105.
  checks.Check(result.stage == TransferResult::Stage::kUnavailable, "PerformTransfer: unavailable");
  checks.Check(StartsWith(result.errorText, start), "PerformTransfer: " + result.errorText);
  checks.Check(body.empty(), "PerformTransfer: the body is emptied");

  // The three client classes run through the same base class calls and must answer alike.
  std::vector<std::unique_ptr<QORHttpClientLib::HttpClient>> clients;
  clients.push_back(std::make_unique<QORHttpClientLib::CurlHttpClient>());
  clients.push_back(std::make_unique<QORHttpClientLib::WinHttpClient>());
  clients.push_back(std::make_unique<QORHttpClientLib::WinINetHttpClient>());
  for (const auto& client : clients) {
    client->QueryContentType = L"application/timestamp-query";
    // Twice: the failed load is not retried, and answers alike.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Set back for each attempt, so a Post that does not throw shows up as code 0 and fails the
      // check.
      int code = 0;
      std::string message;
      try {
        client->Post(httptest::Wide(ClosedUrl()), kBody);
      } catch (const HttpClientException& e) {
        code = e.GetErrorNumber();
        message.assign(e.GetMessage().begin(), e.GetMessage().end());
      }
      checks.Check(code == 105, "a client answers 105, not " + std::to_string(code));
      checks.Check(StartsWith(message, start), "a client names the library: " + message);
    }
  }
  checks.Check(!IsLoadedInProcess(kCurlSoname), "no libcurl was loaded");
  return checks.failed;
}

TEST(CurlLibraryDeathTest, TheProcessLoadsLibcurlAtItsFirstTransfer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, libcurl not loaded yet
  // The child exits with the verdict of its checks, and any code but 0 fails the test. The
  // function runs in the child, so loading libcurl there leaves the parent untouched.
  EXPECT_EXIT(std::exit(LoadedAtTheFirstTransfer()), ::testing::ExitedWithCode(0), "");
}

TEST(CurlLibraryDeathTest, WithoutLibcurlEveryTransferFailsAsAConnectionNotMade) {
  // The child starts the test program anew, so the missing name is set before anything there has
  // loaded libcurl.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(TransfersWithoutLibcurl()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
