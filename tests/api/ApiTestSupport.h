#pragma once

// Shared helpers of the export-family tests: the library started once per test process,
// fixture data as a host holds it, and owners of handles and result buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneExt.h"

namespace apitest {

// The fixture file as Base64 text, as a host hands binary data over.
std::string Base64OfFile(const std::string& fixtureName);
std::string Base64Of(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> FromBase64(const std::string& text);
std::string FixtureText(const std::string& fixtureName);
// A fresh folder under the test temporary folder.
std::string ScratchFolder(const std::string& name);
void WriteFile(const std::string& path, const std::string& bytes);

// The result buffer's text, released.
std::string TakeText(char* text);
std::wstring TakeWideText(wchar_t* text);
std::vector<std::uint8_t> TakeBytes(char* bytes, std::int32_t length);

struct StoreCloser {
  void operator()(MrvStoreHandle* store) const { MrvCloseCertStore(store); }
};
struct CertificateFreer {
  void operator()(MrvCertificateHandle* certificate) const { MrvFreeCertificate(certificate); }
};
using Store = std::unique_ptr<MrvStoreHandle, StoreCloser>;
using Certificate = std::unique_ptr<MrvCertificateHandle, CertificateFreer>;

// A memory store of a fixture PKCS#12 file (password of the test PKI); fails the test when
// it does not open.
Store OpenPkcs12(const std::string& fixtureName);
Certificate LoadPem(const std::string& fixtureName);

// openssl cms -verify of a Base64 signature against the test PKI; content is compared
// byte for byte. Returns openssl's error text, empty on success; signers gets the number
// of signer certificates.
std::string OpensslVerifyCms(const std::string& signatureBase64, const std::vector<std::uint8_t>& content,
                             bool detached, int* signers = nullptr, const std::string& extraOptions = "");

}  // namespace apitest

#include "tests/support/TestCertificates.h"

namespace apitest {

// A certificate for key issued by the test PKI's intermediate CA, valid from 2024 to
// notAfter ("YYYYMMDDHHMMSSZ"), with extensions in openssl's configuration syntax.
mrvtest::TestX509 IssueByIntermediate(EVP_PKEY* key, const std::string& commonName,
                                      const std::string& notAfter, const mrvtest::NameValues& extensions = {},
                                      long serial = 0x7E57);
std::string PemOf(const X509* certificate);
std::string DerOf(const X509* certificate);
std::string KeyPemOf(EVP_PKEY* key);

}  // namespace apitest

namespace apitest {

// A store root of the test's own for the TLS client-certificate cases: the user's "ROOT"
// store holds the test PKI's root and "MY" the TLS client certificate (without its key),
// as the system-style HTTP back ends want them. The previous root comes back at the end.
class TlsClientStores {
 public:
  TlsClientStores();
  ~TlsClientStores();
  TlsClientStores(const TlsClientStores&) = delete;
  TlsClientStores& operator=(const TlsClientStores&) = delete;

  // A memory store of a PKCS#12 file with the TLS client certificate, its key and the chain.
  Store OpenSigningStore() const;
  // Options of the local peer: a time-stamp authority over TLS demanding a client
  // certificate issued under the test PKI.
  static std::vector<std::string> AuthorityOptions();

 private:
  std::string root_;
};

}  // namespace apitest

namespace mrvtest {
class HttpPeer;
}

namespace apitest {

// Tests of a suite share one time-stamp authority on 127.0.0.1 (openssl ts -reply with
// the fixtures' tsa.cnf); each test starts with the library's client pointed at it over
// libcurl without proxy, SHA-256, and ends with no client.
class TsaPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

  static mrvtest::HttpPeer* tsa_;
  std::wstring url_;
  MrvTimeStampOptions options_{};
};

}  // namespace apitest
