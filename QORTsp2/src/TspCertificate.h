#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORTsp2/src/CertificateFields.h"
#include "QORTsp2/src/TspKey.h"
#include "QORTsp2/src/TspName.h"
#include "foundation/logging/CallbackLogger.h"
#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

// A certificate of the time-stamp library (the TSA certificate of a token, or a trust
// anchor for a token's signature). Empty until ImportX509.
class TspCertificate {
 public:
  TspCertificate();
  TspCertificate(const TspCertificate& other);
  TspCertificate& operator=(const TspCertificate& other);
  virtual ~TspCertificate();
  // Replaces the content by a copy of the other's (a copy of itself changes nothing).
  virtual void CopyFrom(const TspCertificate& other);

  void Clear();
  // Keeps a copy of the certificate and reads its fields. Null: 102 "pCert=NULL";
  // a failed step: 112 or 114, with the fields read before it kept.
  void ImportX509(const X509* certificate);
  // DER; an empty object gives an empty vector.
  std::vector<unsigned char> Export() const;
  // PEM text; an empty object gives "".
  std::string ExportPEM() const;
  // The subject on one line (X509_NAME_print_ex flags); "" for an empty object.
  std::wstring GetSubjectStringX500(unsigned long flags) const;
  // "sha256" for sha256WithRSAEncryption, "sha384" for ecdsa-with-SHA384; "" otherwise.
  std::string GetSignatureHashAlgName() const;

  // The held certificate (borrowed; callers that keep it take their own reference).
  X509* GetX509() const { return certificate_.get(); }
  const TspKey* GetPublicKey() const { return publicKey_.get(); }
  std::int32_t GetVersion() const { return fields_.version; }
  std::int64_t GetNotBefore() const { return fields_.notBefore; }
  std::int64_t GetNotAfter() const { return fields_.notAfter; }
  const BIGNUM* GetSerialNumber() const { return fields_.serialNumber.get(); }
  // Decimal text of the serial number; "" when none.
  std::string GetSerialNumberDec() const;
  std::int32_t GetSignatureAlgorithm() const { return fields_.signatureAlgorithm; }
  const TspName& GetSubject() const { return subject_; }
  const TspName& GetIssuer() const { return issuer_; }
  const std::vector<unsigned char>& GetSubjectDer() const { return fields_.subjectDer; }
  const std::vector<unsigned char>& GetIssuerDer() const { return fields_.issuerDer; }
  const std::vector<unsigned char>& GetSubjectKeyIdentifier() const { return fields_.subjectKeyIdentifier; }
  const std::vector<unsigned char>& GetAuthorityKeyIdentifier() const {
    return fields_.authorityKeyIdentifier;
  }
  std::uint32_t GetKeyUsage() const { return fields_.keyUsage; }
  // Dotted OIDs, the extension's last purpose first.
  const std::vector<std::string>& GetExtendedKeyUsage() const { return fields_.extendedKeyUsage; }
  const std::vector<std::string>& GetCertificatePolicies() const { return fields_.certificatePolicies; }
  const std::string& GetOcspResponder() const { return fields_.ocspResponder; }

 private:
  void ParseX509();

  std::unique_ptr<CallbackLogger> logger_;
  platform::X509Ptr certificate_;
  std::unique_ptr<TspKey> publicKey_;
  CertificateFields fields_;
  TspName subject_;
  TspName issuer_;
};

}  // namespace QORTsp2Lib
