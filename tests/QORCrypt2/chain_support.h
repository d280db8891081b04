#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"

namespace chaintest {

// Folder of the path-validation PKI (tests/QORCrypt2/chain_pki.sh), made once.
const std::string& Pki();
std::string PkiFile(const std::string& name);

QORCrypt2Lib::X509Certificate LoadCert(const std::string& name);
QORCrypt2Lib::X509Crl LoadCrl(const std::string& name);
QOROcsp2Lib::OcspResponse LoadOcsp(const std::string& name);
// A memory store holding the named PEM certificates, in order.
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> StoreOf(std::initializer_list<const char*> certificates);

// The same from the shared test PKI (tests/fixtures/make_pki.sh): its revoked intermediate
// CA, cross-certified CA and their CRLs and OCSP responses.
QORCrypt2Lib::X509Certificate LoadFixtureCert(const std::string& name);
QORCrypt2Lib::X509Crl LoadFixtureCrl(const std::string& name);
QOROcsp2Lib::OcspResponse LoadFixtureOcsp(const std::string& name);
std::unique_ptr<QORCrypt2Lib::X509MemoryStore> FixtureStoreOf(
    std::initializer_list<const char*> certificates);

// "YYYYMMDDHHMMSSZ" as seconds since 1970 UTC.
std::int64_t Utc(const char* generalizedTime);

// Replaces the validation clock for the life of the object.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t now);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// The code of the CryptException that f throws, 0 when f returns.
template <typename F>
int ErrorCode(F&& f) {
  try {
    f();
  } catch (const QORCrypt2Lib::CryptException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// Keeps the crypto core's Error and Warning records while it lives. Only loggers made
// after it (a chain's, at construction) write here.
class RecordedLog {
 public:
  RecordedLog();
  ~RecordedLog();
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;
  // True when a record contains text.
  bool Contains(const std::wstring& text) const;
  std::wstring All() const;
};

}  // namespace chaintest

// Expects a QORCrypt2Lib::CryptException with the given code.
#define EXPECT_CRYPT_CODE(statement, code)                                               \
  do {                                                                                   \
    try {                                                                                \
      statement;                                                                         \
      ADD_FAILURE() << "no exception from " #statement;                                  \
    } catch (const QORCrypt2Lib::CryptException& e) {                                    \
      EXPECT_EQ(e.GetErrorNumber(), (code)) << #statement << ": " << e.GetErrorNumber(); \
    }                                                                                    \
  } while (0)
