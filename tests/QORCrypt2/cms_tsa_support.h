#pragma once

// Tests with a local time-stamp authority: the test peer running `openssl ts -reply`,
// tokens cut out of signatures and judged by `openssl ts -verify`.
#include <sstream>
#include <string>

#include "QORTsp2/src/TspClientHttp.h"
#include "httpclient/CurlHttpClient.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Process.h"
#include "tests/support/Sanitizer.h"

namespace cmstest {

// The local authority (openssl ts -reply behind the HTTP peer, its clock moved by
// faketimeOffset when given, e.g. "-2d") and a client for it.
class LocalTsa {
 public:
  explicit LocalTsa(const std::string& faketimeOffset = "") : peer_(Options(faketimeOffset)) {
    http_.ConnectTimeout = mrvtest::Scaled(http_.ConnectTimeout);
    client_.m_pClient = &http_;
    const std::string url = peer_.Url("/tsa");
    client_.m_wszTsaAddress = std::wstring(url.begin(), url.end());
  }
  QORTsp2Lib::TspClientHttp& Client() { return client_; }

 private:
  static std::vector<std::string> Options(const std::string& faketimeOffset) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    std::vector<std::string> options = {"--tsa-config", mrvtest::FixturePath("tsa.cnf")};
    // One argument: an offset such as "-2d" would read as an option of its own.
    if (!faketimeOffset.empty()) options.push_back("--faketime=" + faketimeOffset);
    return options;
  }

  mrvtest::HttpPeer peer_;
  QORHttpClientLib::CurlHttpClient http_;
  QORTsp2Lib::TspClientHttp client_;
};

// The first token of a time-stamp attribute of that type (as asn1parse names it) in a DER
// signature, cut out with openssl asn1parse -strparse at the SEQUENCE after the type.
inline Bytes CutOutToken(const Bytes& signature, const std::string& type = ":id-smime-aa-timeStampToken") {
  static int counter = 0;
  const std::string base = TempPath("stamped" + std::to_string(++counter));
  WriteBytes(base + ".der", signature);
  const std::string listing =
      mrvtest::RunProgram({"openssl", "asn1parse", "-inform", "DER", "-in", base + ".der"});
  std::istringstream lines(listing);
  std::string line;
  bool afterType = false;
  std::string offset;
  while (std::getline(lines, line)) {
    if (line.find(type) != std::string::npos) {
      afterType = true;
    } else if (afterType && line.find("SEQUENCE") != std::string::npos) {
      offset = line.substr(0, line.find(':'));
      break;
    }
  }
  if (offset.empty()) return {};
  offset.erase(0, offset.find_first_not_of(' '));
  int status = -1;
  mrvtest::RunProgram({"openssl", "asn1parse", "-inform", "DER", "-in", base + ".der", "-strparse", offset,
                       "-noout", "-out", base + ".tok"},
                      &status);
  if (status != 0) return {};
  const std::string text = mrvtest::ReadText(base + ".tok");
  return Bytes(text.begin(), text.end());
}

// openssl ts -verify of a token over a digest, trusting the test chain.
inline OpensslResult OpensslVerifiesToken(const Bytes& token, const Bytes& digest) {
  static int counter = 0;
  const std::string path = TempPath("token" + std::to_string(++counter) + ".der");
  WriteBytes(path, token);
  OpensslResult result;
  result.output = mrvtest::RunProgram({"openssl", "ts", "-verify", "-digest", mrvtest::HexText(digest), "-in",
                                       path, "-token_in", "-CAfile", mrvtest::FixturePath("chain.pem")},
                                      &result.status);
  return result;
}

}  // namespace cmstest
