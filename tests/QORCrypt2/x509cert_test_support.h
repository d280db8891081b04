#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/qorstd/QORArray.h"
#include "tests/support/ScratchDir.h"

namespace cvtest {

// A private folder that is removed with everything in it.
class TempDir : public mrvtest::ScratchDir {
 public:
  TempDir() : mrvtest::ScratchDir("mrv-cv") {}
  const std::string& path() const { return Path(); }
  std::string File(const std::string& name) const { return Path(name); }
};

void WriteFile(const std::string& path, const void* data, std::size_t size);
void WriteFile(const std::string& path, const std::string& text);
// Runs a shell command (test material only); fails the test when it exits non-zero.
std::string Run(const std::string& command);
std::string Hex(const unsigned char* data, std::size_t size);
std::string Hex(const qorstd::QORByteArray& bytes);
qorstd::QORByteArray FromHex(const std::string& hex);
qorstd::QORByteArray ToBytes(const std::vector<std::uint8_t>& bytes);
std::string Trim(const std::string& text);
std::string Narrow(const std::wstring& text);

// Providers, the library's objects and extension methods, then the folder of the test
// certificates, keys, PKCS#12 files and CRLs (made once by x509cert_make_pki.sh).
const std::string& Pki();
std::string PkiFile(const std::string& name);
qorstd::QORByteArray ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

}  // namespace cvtest

// Expects a QORCrypt2Lib::CryptException with the given code and detail text.
#define EXPECT_CRYPT_ERROR(statement, code, detail)                                \
  do {                                                                             \
    try {                                                                          \
      statement;                                                                   \
      ADD_FAILURE() << "no exception from " #statement;                            \
    } catch (const QORCrypt2Lib::CryptException& e) {                              \
      EXPECT_EQ(e.GetErrorNumber(), (code)) << #statement;                         \
      EXPECT_EQ(std::wstring(e.GetMessage()), std::wstring(detail)) << #statement; \
    }                                                                              \
  } while (0)
