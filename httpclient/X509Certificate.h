/*
 * Declares a value type that owns one OpenSSL certificate, its serial number and possibly a key,
 * next to plain copies of the parsed fields. An import replaces all of it, and Clear empties it.
 * The plain getters read the cached copies, while exporting, verifying and the CA, self-signed and
 * key tests go back to the OpenSSL object.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/HttpClientKey.h"

namespace QORHttpClientLib {

// A certificate of the HTTP library (client authentication, pinned keys, CA list, the
// server's certificate), with an optional private key and cached fields.
class X509Certificate {
 public:
  // Starts empty: the exports return empty results and the yes-or-no questions answer false until
  // an import succeeds.
  X509Certificate() = default;
  explicit X509Certificate(X509* certificate);
  explicit X509Certificate(const char* pem);
  X509Certificate(const std::uint8_t* der, std::int32_t length);
  X509Certificate(const X509Certificate& other);
  X509Certificate& operator=(const X509Certificate& other);
  virtual ~X509Certificate();

  bool operator==(const X509Certificate& other) const;
  bool operator!=(const X509Certificate& other) const { return !(*this == other); }

  void Import(const std::uint8_t* der, std::int32_t length);
  void Import(X509* certificate);
  void ImportPEM(const char* pem);
  void ImportPKCS12(const std::uint8_t* data, std::int32_t size, const std::wstring& password);
  std::vector<std::uint8_t> Export() const;
  std::string ExportPEM() const;
  void Clear();

  // Bit 0 of flags: also check the signature with the issuer's key.
  void Verify(std::uint32_t flags, const X509Certificate* issuer) const;

  std::string GetSignatureAlgName() const;
  std::string GetSignatureHashAlgName() const;
  std::string GetSerialNumberStringDec() const;
  std::string GetSerialNumberStringHex() const;
  std::wstring GetSubjectString() const;
  std::wstring GetIssuerString() const;
  std::string GetSubjectKeyIdHex() const;
  std::string GetAuthorityKeyIdHex() const;
  bool IsCA() const;
  bool IsSelfSigned() const;
  bool HasPrivateKey() const;
  // Holds a new key object over the key's EVP_PKEY (an added reference); null: no key.
  void SetPrivateKey(const HttpClientKey* key);

  // Both pointers stay owned by this object and end with the next import, assignment or Clear.
  X509* GetX509() const { return certificate_; }
  HttpClientKey* GetPrivateKey() const { return key_.get(); }

  std::int32_t GetVersion() const { return version_; }
  std::int64_t GetNotBefore() const { return notBefore_; }
  std::int64_t GetNotAfter() const { return notAfter_; }
  // An OpenSSL NID, with 0 for an empty object.
  std::int32_t GetSignatureAlgorithm() const { return signatureAlgorithm_; }
  // These references follow the object: a later import changes what they show.
  const std::vector<std::uint8_t>& GetSubject() const { return subject_; }
  const std::vector<std::uint8_t>& GetIssuer() const { return issuer_; }
  const std::vector<std::uint8_t>& GetSubjectKeyId() const { return subjectKeyId_; }
  const std::vector<std::uint8_t>& GetAuthorityKeyId() const { return authorityKeyId_; }
  const std::vector<std::string>& GetExtendedKeyUsages() const { return extendedKeyUsages_; }

 private:
  void Parse(X509* certificate);
  std::wstring NameString(const std::vector<std::uint8_t>& der, const X509_NAME* name) const;

  // Owned and freed in Clear. Null means empty, and the methods test this pointer rather than the
  // cached fields.
  X509* certificate_ = nullptr;
  std::unique_ptr<HttpClientKey> key_;
  std::int32_t version_ = 0;
  std::int64_t notBefore_ = 0;
  std::int64_t notAfter_ = 0;
  // Owned like certificate_; copying needs its own duplicate, which is why the copy operations are
  // written by hand.
  BIGNUM* serialNumber_ = nullptr;
  std::int32_t signatureAlgorithm_ = 0;
  // Subject and issuer hold the DER of the whole name, while the two key identifiers hold the bare
  // bytes without a DER header.
  std::vector<std::uint8_t> subject_;
  std::vector<std::uint8_t> issuer_;
  std::vector<std::uint8_t> subjectKeyId_;
  std::vector<std::uint8_t> authorityKeyId_;
  // Dotted object identifiers in certificate order; empty when the extension is absent.
  std::vector<std::string> extendedKeyUsages_;
};

}  // namespace QORHttpClientLib
