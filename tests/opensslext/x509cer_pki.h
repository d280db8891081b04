// A small PKI built with OpenSSL's API for the extension library's tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oe1 {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct NameFree {
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct ReqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct CFree {
  void operator()(void* p) const { free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;
using CText = std::unique_ptr<char, CFree>;

KeyPtr MakeEcKey();
KeyPtr MakeRsaKey(int bits = 2048);

struct CertSpec {
  std::string subject;                // "/C=CZ/O=Test/CN=Name" (UTF-8)
  int64_t not_before_offset = -3600;  // seconds from now
  int64_t not_after_offset = 86400 * 30;
  bool ca = false;
  long serial = 1;
};

// Certificate for key, signed by issuer_key (self-signed when issuer is null).
X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key);

NamePtr ParseName(const std::string& slashed);
std::string ToPem(X509* cert);
std::vector<unsigned char> ToDer(X509* cert);
// Writes PEM text of the certificates to a file below the test folder; returns the path.
std::string WritePemFile(const std::string& name, const std::vector<X509*>& certs);
std::string WriteKeyFile(const std::string& name, EVP_PKEY* key);
std::string TestDir();
std::string Shell(const std::string& command, int* status = nullptr);

// Names the trace of the call-trace library holds after the last call.
struct TraceScope {
  TraceScope();
  ~TraceScope();
  std::string Dump() const;
};

}  // namespace oe1
