#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/QcStatement.h"
#include "QORCrypt2/src/x509/X509Action.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "QORCrypt2/src/x509/X509SubjectAlternativeName.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

namespace QORCrypt2Lib {

class ValidationDataStore;
class X509Chain;
class X509ChainPolicy;

// An X.509 certificate, possibly carrying its private key, with the fields the signing
// layers, stores and path validation read, decoded once when it is loaded.
class X509Certificate {
 public:
  // The maker's certificates-interconnection extension (1.3.6.1.4.1.80417.4.7).
  struct Interconnection {
    std::string id;
    std::int32_t certCount = 0;
    std::int32_t masterCert = 0;
    std::string productName;
  };

  // Comparison modes of Compare.
  enum CompareMode : int {
    cptCompareSubject = 0,
    cptCompareIssuer = 1,
    cptCompareIssuerAndSerial = 2,
    cptCompareKind = 3,
    cptCompareTwinId = 4,
  };
  // Which name MatchNameEntries reads.
  enum NameKind : int { cptNameIssuer = 0, cptNameSubject = 1 };

  // The flag word the crypto core passes for issuer and subject texts.
  static constexpr unsigned long kNameFlags = 0x1010008UL;

  X509Certificate();
  X509Certificate(X509* cert, Action action);
  explicit X509Certificate(const X509* cert);
  explicit X509Certificate(const char* pem);
  X509Certificate(const void* der, int size);
  // duplicate true copies the OpenSSL certificate; false shares it (one more reference).
  X509Certificate(const X509Certificate& other, bool duplicate = false);
  X509Certificate(X509Certificate&& other) noexcept;
  X509Certificate& operator=(X509Certificate other) noexcept;
  virtual ~X509Certificate();

  virtual void Clear();
  virtual void Import(const void* data, int size);
  void ImportPEM(const char* text);
  qorstd::QORByteArray Export() const;
  std::string ExportPEM() const;
  // DER of the attached private key when it matches the certificate; else empty.
  qorstd::QORByteArray ExportPrivateKey() const;
  qorstd::QORByteArray ExportPublicKeyInfo() const;
  // The public key as a new RSA or EC key; null for other key types or no certificate.
  std::unique_ptr<CryptKey> GetPublicKey() const;

  // Attaches a clone of key (nothing for null); the caller keeps its own.
  void SetPrivateKey(const CryptKey* key);
  bool HasPrivateKey() const;
  CryptKey* GetPrivateKey() const { return privateKey_.get(); }

  X509* GetX509() const { return x509_; }
  // The certificate with one reference added for the caller (X509_free it).
  X509* GetX509Ref() const;
  void Swap(X509Certificate& other) noexcept;

  long GetVersion() const { return version_; }
  std::int64_t GetNotBefore() const { return notBefore_; }
  std::int64_t GetNotAfter() const { return notAfter_; }
  const BIGNUM* GetSerialNumber() const { return serialNumber_; }
  int GetSignatureNid() const { return signatureNid_; }
  const X509Name& GetSubjectName() const { return subjectName_.Get(*this); }
  const X509Name& GetIssuerName() const { return issuerName_.Get(*this); }
  const qorstd::QORByteArray& GetSubjectRaw() const { return subjectRaw_.Get(*this); }
  const qorstd::QORByteArray& GetIssuerRaw() const { return issuerRaw_.Get(*this); }
  const qorstd::QORByteArray& GetSubjectKeyIdentifier() const { return subjectKeyIdentifier_; }
  const qorstd::QORByteArray& GetAuthorityKeyIdentifier() const { return authorityKeyIdentifier_; }
  const qorstd::QORByteArray& GetTwinId() const { return twinId_; }
  const Interconnection& GetInterconnection() const { return interconnection_; }
  std::uint32_t GetKeyUsage() const { return keyUsage_; }
  bool IsKeyUsageCritical() const { return keyUsageCritical_; }
  const qorstd::QORVector<std::string>& GetExtendedKeyUsage() const { return extendedKeyUsage_; }
  bool IsExtendedKeyUsageCritical() const { return extendedKeyUsageCritical_; }
  const X509SubjectAlternativeName& GetSubjectAltName() const { return subjectAltName_; }
  const qorstd::QORVector<QcStatement>& GetQcStatements() const { return qcStatements_; }
  const qorstd::QORVector<std::string>& GetCertificatePolicies() const { return certificatePolicies_; }
  const std::string& GetOcspUrl() const { return ocspUrl_; }
  const std::string& GetComment() const { return comment_; }
  int GetKeyLength() const { return keyLength_; }

  // Queries.
  std::string GetSerialNumberStringDec() const;
  std::string GetSerialNumberStringHex() const;
  std::wstring GetSubjectString(unsigned long flags) const;
  std::wstring GetIssuerString(unsigned long flags) const;
  std::string GetSignatureAlgName() const;
  std::string GetSignatureAlgOid() const;
  std::string GetSignatureHashAlgName() const;
  std::string GetSignatureKeyAlgName() const;
  qorstd::QORByteArray GetThumbprint() const;
  std::string GetThumbprintString() const;
  double GetTimeToExpiration() const;
  bool IsCA() const;
  bool IsSelfSigned() const;
  bool HasQcSSCD() const;
  bool HasQualifiedQcStatement() const;
  bool HasTwinId() const;
  bool IsIssuedByQor() const;
  bool IsQorCommercial() const;
  bool operator==(const X509Certificate& other) const;
  bool Compare(int mode, const X509Certificate& other) const;
  // Every (dotted OID, UTF-8 value) pair is an entry of the issuer (0) or subject (1) name.
  bool MatchNameEntries(const qorstd::QORVector<std::pair<std::string, std::string>>& entries,
                        int which) const;
  // Valid from notBefore inclusive to notAfter exclusive; otherwise 118.
  static void CheckTimeValidityThrow(const X509* cert, std::int64_t time);
  // 119 when the signature does not verify with the key; releaseKey frees the key.
  void VerifySignature(EVP_PKEY* issuerKey, bool releaseKey) const;
  // Time validity (option 0), also the issuer's signature (1) or the whole path (2);
  // time 0 is now. chainOut receives the chain of option 2, also before a failure.
  void Verify(int option, std::int64_t time, const X509Certificate* issuer, X509ChainPolicy* policy,
              std::unique_ptr<X509Chain>* chainOut) const;
  // The same with supplied validation data; time 0 is 1970-01-01 00:00:00.
  void Verify(int option, std::int64_t time, X509ChainPolicy* policy, ValidationDataStore* store,
              const X509Certificate* issuer, std::unique_ptr<X509Chain>* chainOut) const;

 protected:
  void ParseX509(const X509* cert);

 private:
  // A field filled on first use by a filler of the certificate that owns the holder.
  template <typename T>
  class Deferred {
   public:
    using Filler = T (X509Certificate::*)() const;
    explicit Deferred(Filler filler) : filler_(filler) {}
    const T& Get(const X509Certificate& owner) const {
      if (!filled_) {
        value_ = (owner.*filler_)();
        filled_ = true;
      }
      return value_;
    }
    void Reset() {
      filled_ = false;
      value_ = T();
    }
    // Values and flags move; the fillers stay with their owners.
    void SwapValue(Deferred& other) noexcept {
      std::swap(filled_, other.filled_);
      using std::swap;
      swap(value_, other.value_);
    }

   private:
    Filler filler_;
    mutable bool filled_ = false;
    mutable T value_{};
  };

  void TakeCertificate(X509* cert, Action action);
  void ParseExtension(const X509_EXTENSION* extension);
  void ParseQcStatements(const X509_EXTENSION* extension);
  void ParseMakerExtensions(const X509* cert);
  X509Name FillSubjectName() const;
  X509Name FillIssuerName() const;
  qorstd::QORByteArray FillSubjectRaw() const;
  qorstd::QORByteArray FillIssuerRaw() const;
  bool IsOfSameKind(const X509Certificate& other) const;

  X509* x509_ = nullptr;
  std::unique_ptr<CryptKey> privateKey_;
  long version_ = 0;
  std::int64_t notBefore_ = 0;
  std::int64_t notAfter_ = 0;
  BIGNUM* serialNumber_ = nullptr;
  int signatureNid_ = 0;
  Deferred<X509Name> subjectName_{&X509Certificate::FillSubjectName};
  Deferred<X509Name> issuerName_{&X509Certificate::FillIssuerName};
  Deferred<qorstd::QORByteArray> subjectRaw_{&X509Certificate::FillSubjectRaw};
  Deferred<qorstd::QORByteArray> issuerRaw_{&X509Certificate::FillIssuerRaw};
  qorstd::QORByteArray subjectKeyIdentifier_;
  qorstd::QORByteArray authorityKeyIdentifier_;
  qorstd::QORByteArray twinId_;
  Interconnection interconnection_;
  std::uint32_t keyUsage_ = 0;
  bool keyUsageCritical_ = false;
  qorstd::QORVector<std::string> extendedKeyUsage_;
  bool extendedKeyUsageCritical_ = false;
  X509SubjectAlternativeName subjectAltName_;
  qorstd::QORVector<QcStatement> qcStatements_;
  qorstd::QORVector<std::string> certificatePolicies_;
  std::string ocspUrl_;
  std::string comment_;
  int keyLength_ = 0;
};

}  // namespace QORCrypt2Lib
