#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/logging/CallbackLogger.h"

namespace QORPDFCoreLib {
class PDFDoc;
class PDFSignatureInfo;
class PDFSigner;
}  // namespace QORPDFCoreLib
namespace QORCrypt2Lib {
class SignerCades;
}
namespace QORTsp2Lib {
class TspClient;
}

namespace QORPades2Lib {

class SigningResult;
// The two-phase record (a digest handed out instead of signing now); never requested.
struct ExternalDigest;

// Turns an open PDF document into a signed one: estimates the value's size, lets the PDF
// signer reserve /Contents and save the update, hashes the covered ranges in place, makes
// the value and writes it into /Contents.
class SignerPades {
 public:
  virtual ~SignerPades();
  SignerPades(const SignerPades&) = delete;
  SignerPades& operator=(const SignerPades&) = delete;

  // doc must belong to an open PDFFile; result and external may be null (external is
  // not supported and must be).
  virtual void CreateSignature(QORPDFCoreLib::PDFDoc* doc, SigningResult* result,
                               ExternalDigest* external) = 0;

  // factor x 1.1 (as a float) x estimate, truncated; PadesException 102 when it does not
  // fit a 32-bit reservation.
  std::int32_t ComputeTotalEstimate(std::uint32_t estimate) const;
  // 0 (a failed estimate) becomes 90000.
  void ApplyDefaultEstimate(std::uint32_t& estimate) const;

  float SizeFactor = 1.0f;

 protected:
  explicit SignerPades(const wchar_t* loggerName);
  const CallbackLogger& Log() const { return *logger_; }
  // From the value's estimate: the total (logged with type when given), checked against
  // what the document can reserve (102), then the field prepared and the update saved.
  QORPDFCoreLib::PDFSignatureInfo PrepareField(QORPDFCoreLib::PDFDoc* doc,
                                               QORPDFCoreLib::PDFSigner* pdfSigner, std::uint32_t estimate,
                                               const CallbackLogger& log, const std::int32_t* type,
                                               std::int32_t& total) const;
  // 102 (after the error record) when the value is longer than the total.
  void CheckFits(std::int64_t total, std::size_t length) const;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// PAdES-Basic: a CMS signature, adbe.pkcs7.detached (profile 1) or adbe.pkcs7.sha1 (2).
class SignerPadesBasic : public SignerPades {
 public:
  SignerPadesBasic();
  ~SignerPadesBasic() override;
  void CreateSignature(QORPDFCoreLib::PDFDoc* doc, SigningResult* result, ExternalDigest* external) override;

  bool AddTimeStamp = false;
  QORCrypt2Lib::SignerCades* Signer = nullptr;    // borrowed
  QORPDFCoreLib::PDFSigner* PdfSigner = nullptr;  // borrowed, a PDFSignerSig

 private:
  std::unique_ptr<CallbackLogger> ownLogger_;
};

// PAdES-BES: a CAdES signature (ETSI.CAdES.detached), with a signature time stamp when
// AddTimeStamp is set.
class SignerPadesBES : public SignerPades {
 public:
  SignerPadesBES();
  ~SignerPadesBES() override;
  void CreateSignature(QORPDFCoreLib::PDFDoc* doc, SigningResult* result, ExternalDigest* external) override;

  bool AddTimeStamp = false;
  QORCrypt2Lib::SignerCades* Signer = nullptr;    // borrowed
  QORPDFCoreLib::PDFSigner* PdfSigner = nullptr;  // borrowed, a PDFSignerSig of profile 0

 private:
  std::unique_ptr<CallbackLogger> ownLogger_;
};

// An RFC 3161 document time stamp (ETSI.RFC3161).
class SignerDocTimeStamp : public SignerPades {
 public:
  static constexpr std::uint32_t kDefaultTokenEstimate = 10000;

  SignerDocTimeStamp();
  ~SignerDocTimeStamp() override;
  void CreateSignature(QORPDFCoreLib::PDFDoc* doc, SigningResult* result, ExternalDigest* external) override;

  QORTsp2Lib::TspClient* Tsp = nullptr;           // borrowed
  QORPDFCoreLib::PDFSigner* PdfSigner = nullptr;  // borrowed, a PDFSignerDocTS
  // The token size the reservation is made for (a token with the TSA's chain needs
  // several kilobytes).
  std::uint32_t TokenEstimate = kDefaultTokenEstimate;

 private:
  std::unique_ptr<CallbackLogger> ownLogger_;
};

}  // namespace QORPades2Lib
