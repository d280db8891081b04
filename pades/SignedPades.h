#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "pades/PadesSignature.h"
#include "pades/SigningResult.h"
#include "pdfcore/PDFFile.h"

namespace QORPDFCoreLib {
class PDFDoc;
class PDFFile;
}  // namespace QORPDFCoreLib
namespace QORTsp2Lib {
class TspClient;
}

namespace QORPades2Lib {

class SignerPades;

// A PDF opened for signing: its signatures, the validation data of its security store and
// what the last signing produced.
class SignedPdf {
 public:
  virtual ~SignedPdf();
  SignedPdf(const SignedPdf&) = delete;
  SignedPdf& operator=(const SignedPdf&) = delete;

  virtual void LoadSignatures() = 0;
  virtual void LoadValidationDataAddedAfterLastSignature() = 0;
  virtual void LoadAllValidationData() = 0;

  // Loaded once per document object.
  const PadesValidationData& GetValidationDataAddedAfterLastSignature();
  const PadesValidationData& GetAllValidationData() const { return all_; }
  // Null before the first signing operation.
  const SigningResult* GetSigningResult() const { return result_.get(); }

  // Copied into every file this object opens: check and repair the cross-reference table.
  bool Repair = false;

  // Each decodes one DER item into the record's list; a damaged item is skipped with a warning.
  static void AddCertificateToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                         const CallbackLogger& log);
  static void AddCRLToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                 const CallbackLogger& log);
  static void AddOCSPResponseToCollection(PadesValidationData& data, const std::vector<unsigned char>& der,
                                          const CallbackLogger& log);

 protected:
  SignedPdf();
  const CallbackLogger& PdfLog() const { return *pdfLogger_; }

  bool signaturesLoaded_ = false;
  std::vector<std::unique_ptr<Signature>> signatures_;
  std::unique_ptr<SigningResult> result_;
  bool afterLastLoaded_ = false;
  PadesValidationData afterLast_;
  PadesValidationData all_;

 private:
  std::unique_ptr<CallbackLogger> pdfLogger_;
};

class SignedPadesBase : public SignedPdf {
 public:
  SignedPadesBase();
  ~SignedPadesBase() override;

  // Each replaces the open file (PDF core errors of the open propagate).
  virtual bool Open(const std::vector<unsigned char>& bytes);
  // Takes the caller's bytes over: the document is held once.
  virtual bool Open(std::vector<unsigned char>&& bytes);
  virtual void Open(const std::wstring& path);
  void LoadSignatures() override;
  void LoadValidationDataAddedAfterLastSignature() override;
  void LoadAllValidationData() override;
  virtual std::unique_ptr<Signature> CreatePadesBESSignature(QORPDFCoreLib::PDFSignatureInfo* info) = 0;
  virtual std::unique_ptr<Signature> CreateDocTimeStampSignature(QORPDFCoreLib::PDFSignatureInfo* info) = 0;
  virtual std::unique_ptr<Signature> CreatePadesBasicSignature(QORPDFCoreLib::PDFSignatureInfo* info) = 0;
  virtual std::unique_ptr<Signature> CreateUnsupportedSignature(QORPDFCoreLib::PDFSignatureInfo* info) = 0;

  // Valid until the document is opened again or signed.
  std::vector<std::unique_ptr<Signature>>& GetSignatures();
  void Sign(SignerPades* signer);
  // A signature time stamp onto the newest signature (PAdES-BES), written in place.
  void AddTimeStamp(QORTsp2Lib::TspClient* client);
  // The document's bytes with pending changes saved; 141 after a failed signing.
  std::vector<unsigned char>& WriteBuffer(std::vector<unsigned char>& out);
  // The same bytes written to path (see PDFFile::WriteFile); 141 after a failed signing.
  void WriteFile(const std::wstring& path);
  // The same bytes handed to consume in pieces, in order, after size was told their total
  // and answered true; 141 after a failed signing.
  void WriteInPieces(const std::function<bool(std::int64_t)>& size,
                     const QORPDFCoreLib::PDFFile::Consumer& consume);

  QORPDFCoreLib::PDFFile* GetFile() const { return file_.get(); }

 protected:
  const CallbackLogger& Log() const { return *logger_; }
  QORPDFCoreLib::PDFDoc* RequireDoc() const;
  // The listed signatures and what was loaded about them belong to the file as it was.
  void ForgetSignatures();
  // 100 without a file, 141 after a failed signing (logged for call).
  void RequireWritable(const wchar_t* call) const;

 private:
  std::unique_ptr<QORPDFCoreLib::PDFFile> file_;
  // Set when a signing failed after the file may have been changed.
  bool broken_ = false;
  std::unique_ptr<CallbackLogger> logger_;
};

// The signed document the signing API works with.
class SignedPades : public SignedPadesBase {
 public:
  // Lists the signatures, then sets the level of every PAdES-BES signature.
  void LoadSignatures() override;
  std::unique_ptr<Signature> CreatePadesBESSignature(QORPDFCoreLib::PDFSignatureInfo* info) override;
  std::unique_ptr<Signature> CreateDocTimeStampSignature(QORPDFCoreLib::PDFSignatureInfo* info) override;
  std::unique_ptr<Signature> CreatePadesBasicSignature(QORPDFCoreLib::PDFSignatureInfo* info) override;
  std::unique_ptr<Signature> CreateUnsupportedSignature(QORPDFCoreLib::PDFSignatureInfo* info) override;
};

}  // namespace QORPades2Lib
