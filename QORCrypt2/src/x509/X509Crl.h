#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "QORCrypt2/src/x509/X509Action.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

class X509Certificate;

// The answer of a revocation lookup.
struct X509CrlEntry {
  std::int64_t revocationTime = 0;
  std::int32_t reason = -1;  // CRLReason, -1 without a reason code
};

// An X.509 CRL with the fields decoded when it is loaded. Writes no log records.
class X509Crl {
 public:
  X509Crl() = default;
  X509Crl(X509_CRL* crl, Action action);
  X509Crl(const void* der, int size);
  X509Crl(const X509Crl& other);
  X509Crl(X509Crl&& other) noexcept;
  X509Crl& operator=(X509Crl other) noexcept;
  virtual ~X509Crl();

  void Swap(X509Crl& other) noexcept;
  void Import(const void* data, int size);
  qorstd::QORByteArray Export() const;
  bool operator==(const X509Crl& other) const;
  std::string GetCrlNumberStringDec() const;
  std::wstring GetIssuerString() const;
  // True and entry filled when the certificate is listed.
  bool FindRevoked(const X509Certificate& certificate, X509CrlEntry& entry) const;
  bool IsRevoked(const X509Certificate& certificate) const;
  // The CRL with one reference added for the caller (X509_CRL_free it).
  X509_CRL* GetX509CrlRef() const;
  // Empties the decoded fields; the OpenSSL CRL stays.
  void ClearFields();

  X509_CRL* GetX509Crl() const { return crl_; }
  long GetVersion() const { return version_; }
  std::int64_t GetThisUpdate() const { return thisUpdate_; }
  std::int64_t GetNextUpdate() const { return nextUpdate_; }
  int GetSignatureNid() const { return signatureNid_; }
  const X509Name& GetIssuerName() const { return issuerName_; }
  const qorstd::QORByteArray& GetIssuerRaw() const { return issuerRaw_; }
  const qorstd::QORByteArray& GetAuthorityKeyIdentifier() const { return authorityKeyIdentifier_; }
  const BIGNUM* GetCrlNumber() const { return crlNumber_; }

 private:
  void ParseCrl(const X509_CRL* crl);

  X509_CRL* crl_ = nullptr;
  long version_ = 0;
  std::int64_t thisUpdate_ = 0;
  std::int64_t nextUpdate_ = 0;
  int signatureNid_ = 0;
  X509Name issuerName_;
  qorstd::QORByteArray issuerRaw_;
  qorstd::QORByteArray authorityKeyIdentifier_;
  BIGNUM* crlNumber_ = nullptr;
};

}  // namespace QORCrypt2Lib
