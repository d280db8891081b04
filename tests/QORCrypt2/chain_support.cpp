/*
 * Supplies the path-validation tests with certificates, CRLs, OCSP responses, a fixed clock and a
 * captured log. Two families of loaders share the same readers: one takes files from a PKI that a
 * script generates on first use, the other from the shared fixtures. The clock and log objects
 * install process-wide hooks when constructed and remove them when destroyed, so tests use them as
 * scoped locals. Captured records sit in one global list behind a mutex, since the log callbacks
 * are plain functions without an object.
 */
#include "chain_support.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QORCrypt2/src/x509/ChainTime.h"
#include "foundation/cutil/qor_time.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OpenSslProviders.h"

namespace chaintest {

// The local static runs its initialiser once per process, even with several threads. If that
// throws, the static stays unset and the next call runs the script again.
const std::string& Pki() {
  static const std::string folder = [] {
    mrvtest::LoadOpenSslProviders();
    const std::string dir = mrvtest::FixtureDir() + "/chains";
    // Makes only the parent folder; the chains folder below it is left to the script.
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

namespace {

QORCrypt2Lib::X509Certificate CertAt(const std::string& path) {
  return QORCrypt2Lib::X509Certificate(mrvtest::ReadText(path).c_str());
}

QORCrypt2Lib::X509Crl CrlAt(const std::string& path) {
  const std::string text = mrvtest::ReadText(path);
  // The BIO reads straight from the string without copying it, so text must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
  // Released before the null check, so a file that can't be parsed leaves no BIO behind.
  BIO_free(bio);
  if (crl == nullptr) throw std::runtime_error("cannot read " + path);
  // The wrapper takes over the X509_CRL, so freeing it here as well would be a double free.
  return QORCrypt2Lib::X509Crl(crl, QORCrypt2Lib::cptActionTakeOwnership);
}

// Unlike the certificates and CRLs, which are PEM text, responses are read as binary DER.
QOROcsp2Lib::OcspResponse OcspAt(const std::string& path) {
  const std::vector<std::uint8_t> der = mrvtest::ReadFile(path);
  QOROcsp2Lib::OcspResponse response;
  response.Decode(der.data(), der.size());
  return response;
}

// The loader passed in decides which PKI a name refers to; the rest is the same for both.
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> StoreAt(
    std::initializer_list<const char*> certificates,
    QORCrypt2Lib::X509Certificate (*load)(const std::string&)) {
  auto store = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  for (const char* name : certificates) store->AddCertificate(load(name));
  return store;
}

}  // namespace

QORCrypt2Lib::X509Certificate LoadCert(const std::string& name) { return CertAt(PkiFile(name)); }
QORCrypt2Lib::X509Crl LoadCrl(const std::string& name) { return CrlAt(PkiFile(name)); }
QOROcsp2Lib::OcspResponse LoadOcsp(const std::string& name) { return OcspAt(PkiFile(name)); }
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> StoreOf(std::initializer_list<const char*> certificates) {
  return StoreAt(certificates, LoadCert);
}

QORCrypt2Lib::X509Certificate LoadFixtureCert(const std::string& name) {
  return CertAt(mrvtest::FixturePath(name));
}
QORCrypt2Lib::X509Crl LoadFixtureCrl(const std::string& name) { return CrlAt(mrvtest::FixturePath(name)); }
QOROcsp2Lib::OcspResponse LoadFixtureOcsp(const std::string& name) {
  return OcspAt(mrvtest::FixturePath(name));
}
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> FixtureStoreOf(
    std::initializer_list<const char*> certificates) {
  return StoreAt(certificates, LoadFixtureCert);
}

std::int64_t Utc(const char* generalizedTime) { return QOR_Time_ParseAsn1Time(generalizedTime); }

FixedClock::FixedClock(std::int64_t now) {
  // The time is captured by value, so the installed function does not depend on this object's
  // address.
  QORCrypt2Lib::SetValidationClock([now] { return now; });
}

// Puts back an empty function, not the clock that was set before. Two of these should therefore
// not overlap: the first to end removes the clock of the other.
FixedClock::~FixedClock() { QORCrypt2Lib::SetValidationClock({}); }

namespace {

// Guards g_records, because callbacks may append while a test reads.
std::mutex g_recordsMutex;
std::vector<std::wstring> g_records;

int Yes(void*) { return 1; }
int No(void*) { return 0; }
// The handle only has to be a valid address; Keep ignores it and writes to the global list
// directly.
int Create(const wchar_t*, void** handle) {
  *handle = &g_records;
  return 1;
}
void Keep(void*, const wchar_t* text) {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  g_records.emplace_back(text);
}

}  // namespace

RecordedLog::RecordedLog() {
  // Zero-initialised, so callbacks not assigned below, such as those for writing Info and Debug,
  // stay null. The matching level checks answer No.
  LogCallbackTable table{};
  table.create = Create;
  table.isFatalEnabled = Yes;
  table.isErrorEnabled = Yes;
  table.isWarnEnabled = Yes;
  table.isInfoEnabled = No;
  table.isDebugEnabled = No;
  table.writeFatal = Keep;
  table.writeError = Keep;
  table.writeWarn = Keep;
  QORCrypt2Lib::CryptLogging().SetLoggingCallbacks(&table);
}

RecordedLog::~RecordedLog() {
  // The callbacks go first and the records after them, so the next recorder starts with an empty
  // list.
  QORCrypt2Lib::CryptLogging().SetLoggingCallbacks(nullptr);
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  g_records.clear();
}

bool RecordedLog::Contains(const std::wstring& text) const {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  for (const std::wstring& record : g_records) {
    if (record.find(text) != std::wstring::npos) return true;
  }
  return false;
}

// One record per line, suited to a failure message.
std::wstring RecordedLog::All() const {
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  std::wstring all;
  for (const std::wstring& record : g_records) all += record + L"\n";
  return all;
}

}  // namespace chaintest
