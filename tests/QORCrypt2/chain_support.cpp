#include "chain_support.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <filesystem>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "foundation/cutil/qor_time.h"
#include "tests/support/Fixtures.h"

namespace chaintest {

const std::string& Pki() {
  static const std::string folder = [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    const std::string dir = mrvtest::FixtureDir() + "/chains";
    std::filesystem::create_directories(mrvtest::FixtureDir());
    // Test processes run side by side: one makes the material, the others wait.
    const std::string script = mrvtest::SourcePath("tests/QORCrypt2/chain_pki.sh");
    int status = 0;
    const std::string output = mrvtest::RunCommand("bash '" + script + "' '" + dir + "' 2>&1", &status);
    if (status != 0) throw std::runtime_error("chain_pki.sh failed: " + output);
    return dir;
  }();
  return folder;
}

std::string PkiFile(const std::string& name) { return Pki() + "/" + name; }

QORCrypt2Lib::X509Certificate LoadCert(const std::string& name) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(PkiFile(name)).c_str());
}

QORCrypt2Lib::X509Crl LoadCrl(const std::string& name) {
  const std::string text = mrvtest::ReadText(PkiFile(name));
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (crl == nullptr) throw std::runtime_error("cannot read " + name);
  return QORCrypt2Lib::X509Crl(crl, QORCrypt2Lib::cptActionTakeOwnership);
}

QOROcsp2Lib::OcspResponse LoadOcsp(const std::string& name) {
  const std::vector<std::uint8_t> der = mrvtest::ReadFile(PkiFile(name));
  QOROcsp2Lib::OcspResponse response;
  response.Decode(der.data(), der.size());
  return response;
}

std::unique_ptr<QORCrypt2Lib::X509MemoryStore> StoreOf(std::initializer_list<const char*> certificates) {
  auto store = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  for (const char* name : certificates) store->AddCertificate(LoadCert(name));
  return store;
}

std::int64_t Utc(const char* generalizedTime) { return QOR_Time_ParseAsn1Time(generalizedTime); }

FixedClock::FixedClock(std::int64_t now) {
  QORCrypt2Lib::SetValidationClock([now] { return now; });
}

FixedClock::~FixedClock() { QORCrypt2Lib::SetValidationClock({}); }

}  // namespace chaintest
