// Threads sharing handles: CAdES-T signers on one store handle while another thread
// replaces the time-stamp options (every third set refused) and opens and closes handles. Every call ends
// with a defined code; run under the sanitizer build, no report.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace apitest;

TEST(Concurrency, SignersShareAStoreWhileOptionsAndHandlesChange) {
  mrvtest::HttpPeer tsa({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
  const std::string url = tsa.Url("/tsa");
  const std::wstring wideUrl(url.begin(), url.end());
  MrvTimeStampOptions options{};
  options.transportKind = 1;
  options.url = wideUrl.c_str();
  options.hashAlgorithm = 3;
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);

  Store store = OpenPkcs12("ee-rsa.p12");
  const std::string pem = FixtureText("ee-rsa.pem");
  const std::vector<std::uint8_t> content(4096, 0x42);
  const std::string content64 = Base64Of(content);
  std::atomic<bool> stop{false};
  std::atomic<int> signatures{0};
  std::vector<std::int32_t> unexpected;
  std::mutex unexpectedMutex;
  auto record = [&](std::int32_t code) {
    std::lock_guard lock(unexpectedMutex);
    unexpected.push_back(code);
  };

  std::vector<std::thread> signers;
  for (int t = 0; t < 8; ++t) {
    signers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        char* signature = nullptr;
        const std::int32_t code = MrvSignCadesDetached(MRV_PROFILE_CADES_T, store.get(), pem.c_str(),
                                                       content64.c_str(), &signature);
        if (code == MRV_OK) {
          ++signatures;
          if (!OpensslVerifyCms(TakeText(signature), content, true).empty()) record(-1);
        } else if (code != static_cast<std::int32_t>(0x87810066u)) {
          record(code);  // only "no client" while a refused option set is in force
        }
      }
    });
  }
  std::thread changer([&] {
    int round = 0;
    while (!stop) {
      options.transportKind = (round % 3 == 2) ? 9 : 1;  // every third call is refused
      const std::int32_t code = MrvSetTimeStampOptions(&options);
      if (code != MRV_OK && code != MRV_NTE_INVALID_PARAMETER) record(code);
      Store other = OpenPkcs12("ee-ec.p12");
      Certificate certificate;
      MrvCertificateHandle* handle = nullptr;
      if (MrvGetCertificate(other.get(), 0, &handle) == MRV_OK) certificate.reset(handle);
      MrvStoreHandle* closed = other.release();
      MrvCloseCertStore(closed);
      std::uint32_t count = 0;
      if (MrvGetCountCertificates(closed, &count) != MRV_NTE_INVALID_HANDLE) record(-2);
      ++round;
    }
  });
  for (auto& thread : signers) thread.join();
  stop = true;
  changer.join();
  EXPECT_GT(signatures, 0);
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected outcomes, first "
                                  << unexpected.front();
}

}  // namespace
