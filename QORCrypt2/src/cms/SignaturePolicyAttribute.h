#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/X509Attribute.h"

namespace QORCrypt2Lib {

class SignaturePolicyInfo;

// One SigPolicyQualifierInfo as read.
class SigPolicyQualifier {
 public:
  static constexpr const char* kSpUriOid = "1.2.840.113549.1.9.16.5.1";
  static constexpr const char* kUserNoticeOid = "1.2.840.113549.1.9.16.5.2";

  // 0 no OID, 1 SPuri, 2 user notice, 3 any other.
  std::int32_t GetKind() const;

  std::string Oid;
  std::string SpUri;
  std::wstring UserNoticeOrganization;
  std::wstring UserNoticeExplicitText;
};

// The signature-policy-identifier attribute (RFC 5126, 5.8.1), explicit form only.
class SignaturePolicyAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.15";

  SignaturePolicyAttribute() = default;
  explicit SignaturePolicyAttribute(const SignaturePolicyInfo& policy);
  explicit SignaturePolicyAttribute(X509_ATTRIBUTE* attribute);
  SignaturePolicyAttribute(const SignaturePolicyAttribute& other);
  SignaturePolicyAttribute& operator=(const SignaturePolicyAttribute& other);
  ~SignaturePolicyAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return true; }
  void Parse(X509_ATTRIBUTE* attribute) override;

  // A new attribute (owned by the caller) for a CryptHash number; the hash must be at
  // least the digest's size (102), of which the digest's size is taken.
  static X509_ATTRIBUTE* CreateSignaturePolicy(const std::string& policyOid, std::int32_t hashAlgorithm,
                                               const std::vector<unsigned char>& hashValue,
                                               const std::string& spUri, const std::wstring& userNotice);

  const std::string& GetPolicyOid() const { return m_sPolicyOid; }
  std::int32_t GetHashAlgorithm() const { return m_nHashAlgorithm; }  // OpenSSL NID
  const std::vector<unsigned char>& GetHashValue() const { return m_aHashValue; }
  const std::vector<SigPolicyQualifier>& GetQualifiers() const { return m_vQualifiers; }

 private:
  std::string m_sPolicyOid;
  std::int32_t m_nHashAlgorithm = 0;
  std::vector<unsigned char> m_aHashValue;
  std::vector<SigPolicyQualifier> m_vQualifiers;
};

}  // namespace QORCrypt2Lib
