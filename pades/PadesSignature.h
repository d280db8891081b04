#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORPDFCoreLib {
class PDFSignatureInfo;
}
namespace QORCrypt2Lib {
class SignedCades;
class SignedCms;
class ValidationDataStore;
class VerifierCades;
class X509Chain;
}  // namespace QORCrypt2Lib
namespace QORTsp2Lib {
class TspTimeStamp;
}

namespace QORPades2Lib {

// Certificates, CRLs and OCSP responses, e.g. of a document security store.
struct PadesValidationData {
  std::vector<QORCrypt2Lib::X509Certificate> Certificates;
  std::vector<QORCrypt2Lib::X509Crl> Crls;
  std::vector<QOROcsp2Lib::OcspResponse> OcspResponses;
  void Clear() {
    Certificates.clear();
    Crls.clear();
    OcspResponses.clear();
  }
};

// What a verification of a PDF signature is asked to do.
struct PadesVerifier {
  QORCrypt2Lib::VerifierCades* Cades = nullptr;  // borrowed
  bool FullVerification = false;                 // read by PAdES-Basic only
  QORCrypt2Lib::VerifierCades* GetVerifierCades() const { return Cades; }
};

// One signature of an opened PDF; the document's PDFDoc owns the signature info.
class Signature {
 public:
  virtual ~Signature();
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  // Verification with proof-of-existence data from store; time receives what was proven.
  virtual void Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
                      std::int64_t& time) = 0;
  // Verification at time (0: now); time receives what was proven.
  virtual void Verify(const PadesVerifier& verifier, std::int64_t& time);
  virtual const wchar_t* GetTypeName() const = 0;
  virtual QORPDFCoreLib::PDFSignatureInfo* GetSignatureInfo() const { return info_; }

  // What AddValidationData puts into the store, each object with the given time.
  enum ValidationDataFlags : std::uint32_t {
    cptAddSignatureValue = 1,          // the signature value, or a document time stamp's token
    cptAddSignerCertificate = 2,       // the signer's, or the time-stamp authority's, certificate
    cptAddOwnValidationData = 4,       // the signature's own certificates, CRLs and OCSP responses
    cptAddEmbeddedValidationData = 8,  // PAdES-BES: what the CMS carries and its signature time stamps
  };
  // A null store gives 100 "pStore == null".
  virtual void AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                                 std::uint32_t flags);

  std::int64_t GetVerificationTime() const { return verificationTime_; }
  const PadesValidationData& GetOwnValidationData() const { return ownValidationData_; }

 protected:
  explicit Signature(QORPDFCoreLib::PDFSignatureInfo* info);
  // The /Contents value of a checked signature info (100 with the given texts otherwise).
  std::vector<unsigned char> ContentsOf(const wchar_t* noInfo, const wchar_t* noDictionary) const;

  QORPDFCoreLib::PDFSignatureInfo* info_;
  PadesValidationData ownValidationData_;
  std::int64_t verificationTime_ = 0;
};

// An RFC 3161 document time stamp (ETSI.RFC3161).
class SignatureDocTimeStamp : public Signature {
 public:
  explicit SignatureDocTimeStamp(QORPDFCoreLib::PDFSignatureInfo* info);
  ~SignatureDocTimeStamp() override;
  void Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
              std::int64_t& time) override;
  void Verify(const PadesVerifier& verifier, std::int64_t& time) override;
  const wchar_t* GetTypeName() const override { return L"DocTimeStamp"; }
  void AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                         std::uint32_t flags) override;

  const QORTsp2Lib::TspTimeStamp* GetTimeStamp() const { return token_.get(); }
  // The TSA's path of the last verification (null before one).
  const QORCrypt2Lib::X509Chain* GetChain() const { return chain_.get(); }

 private:
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token_;
  std::unique_ptr<QORCrypt2Lib::X509Chain> chain_;
  std::unique_ptr<CallbackLogger> logger_;
};

// A /SubFilter this library does not verify.
class SignatureUnsupported : public Signature {
 public:
  explicit SignatureUnsupported(QORPDFCoreLib::PDFSignatureInfo* info);
  ~SignatureUnsupported() override;
  void Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
              std::int64_t& time) override;
  void Verify(const PadesVerifier& verifier, std::int64_t& time) override;
  const wchar_t* GetTypeName() const override { return L"Unsupported"; }
};

// PKCS #7 signatures (adbe.pkcs7.detached, adbe.pkcs7.sha1).
class SignaturePadesBasic : public Signature {
 public:
  explicit SignaturePadesBasic(QORPDFCoreLib::PDFSignatureInfo* info);
  ~SignaturePadesBasic() override;
  void Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
              std::int64_t& time) override;
  void Verify(const PadesVerifier& verifier, std::int64_t& time) override;
  const wchar_t* GetTypeName() const override { return L"PadesBasic"; }
  void AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                         std::uint32_t flags) override;

  QORCrypt2Lib::SignedCms* GetSignedCms() const { return cms_.get(); }

 private:
  void CheckSigner() const;

  std::unique_ptr<QORCrypt2Lib::SignedCms> cms_;
  std::unique_ptr<CallbackLogger> logger_;
};

// CAdES signatures (ETSI.CAdES.detached) with their PAdES level.
class SignaturePadesBES : public Signature {
 public:
  explicit SignaturePadesBES(QORPDFCoreLib::PDFSignatureInfo* info);
  ~SignaturePadesBES() override;
  void Verify(const PadesVerifier& verifier, QORCrypt2Lib::ValidationDataStore* store,
              std::int64_t& time) override;
  void Verify(const PadesVerifier& verifier, std::int64_t& time) override;
  const wchar_t* GetTypeName() const override { return L"PadesBES"; }
  void AddValidationData(QORCrypt2Lib::ValidationDataStore* store, std::int64_t time,
                         std::uint32_t flags) override;

  QORCrypt2Lib::SignedCades* GetSignedCades() const { return cades_.get(); }
  // 0 to 4 (B-B to B-LTA), set by the level detection.
  std::uint8_t GetLevel() const { return level_; }
  const std::vector<std::int32_t>& GetProfiles() const { return profiles_; }
  void SetLevel(std::uint8_t level, std::vector<std::int32_t> profiles) {
    level_ = level;
    profiles_ = std::move(profiles);
  }

 private:
  std::unique_ptr<QORCrypt2Lib::SignedCades> cades_;
  std::vector<std::int32_t> profiles_;
  std::uint8_t level_ = 0;
  std::unique_ptr<CallbackLogger> logger_;
};

// A kind of signature no operation of this library creates (kept for the kind tests).
class SignatureError : public SignatureUnsupported {
 public:
  using SignatureUnsupported::SignatureUnsupported;
};

bool IsSignatureDocTimeStamp(const Signature* signature);
bool IsSignaturePadesBES(const Signature* signature);
bool IsSignaturePadesBasic(const Signature* signature);
bool IsSignatureUnsupported(const Signature* signature);
bool IsSignatureError(const Signature* signature);

}  // namespace QORPades2Lib
