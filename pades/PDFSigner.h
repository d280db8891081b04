#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdfcore/PDFSignerInterface.h"

namespace QORPDFCoreLib {

class PDFArray;
class PDFCoreLogger;
class PDFDictionary;
class PDFSignatureAppearance;
class PDFSignatureDictionary;

// The PDF side of signing: adds the signature dictionary with reserved /Contents, the
// signature field with its widget, saves the update and fixes /ByteRange in the saved bytes.
class PDFSigner : public PDFSignerInterface {
 public:
  ~PDFSigner() override;
  PDFSigner(const PDFSigner&) = delete;
  PDFSigner& operator=(const PDFSigner&) = delete;

  // Keeps a clone; the caller keeps its appearance.
  void SetAppearance(const PDFSignatureAppearance& appearance);
  void SetContentsByteSize(int size);
  // Where field-name suffixes come from (default: a generator seeded once per signer).
  void SetRandomSource(std::function<std::uint32_t()> source);

  void Validate(PDFDoc* doc) override;
  PDFSignatureInfo Prepare(PDFDoc* doc) override;

  int GetContentsByteSize() const { return contentsByteSize_; }
  const std::wstring& GetFilter() const { return filter_; }
  const std::wstring& GetSubFilter() const { return subFilter_; }

  virtual void UpdateDocumentVersion(PDFDoc* doc) = 0;
  virtual std::wstring GetFieldNamePrefix() = 0;
  virtual std::unique_ptr<PDFSignatureDictionary> CreateSignatureDictionary() = 0;
  virtual void LogSettings() = 0;

 protected:
  PDFSigner();
  void SetSubFilterText(const std::wstring& subFilter) { subFilter_ = subFilter; }
  PDFCoreLogger& Logger() { return *logger_; }

 private:
  PDFDictionary* AcroForm(PDFDoc* doc);
  std::wstring FindFieldName(PDFDoc* doc, PDFArray& fields);
  void FixByteRange(PDFDoc* doc, PDFSignatureDictionary& dictionary);

  std::int32_t contentsByteSize_ = 0;
  std::wstring filter_ = L"Adobe.PPKMS";
  std::wstring subFilter_;
  std::unique_ptr<PDFSignatureAppearance> appearance_;
  std::unique_ptr<PDFCoreLogger> logger_;
  std::function<std::uint32_t()> random_;
};

enum PAdESProfile : std::int32_t {
  cptPadesBes = 0,
  cptPadesBasicDetached = 1,
  cptPadesBasicSha1 = 2,
};

// CMS and CAdES signatures (/Type /Sig).
class PDFSignerSig : public PDFSigner {
 public:
  // An unknown profile selects PAdES-BES.
  explicit PDFSignerSig(std::int32_t profile);
  ~PDFSignerSig() override;

  void SetLocation(const std::wstring& text);
  void SetReason(const std::wstring& text);
  void SetName(const std::wstring& text);
  // Seconds since 1970 for /M (default: the system clock).
  void SetClock(std::function<std::int64_t()> clock);

  void UpdateDocumentVersion(PDFDoc* doc) override;
  std::wstring GetFieldNamePrefix() override;
  std::unique_ptr<PDFSignatureDictionary> CreateSignatureDictionary() override;
  void LogSettings() override;

  std::int32_t GetProfile() const { return profile_; }
  std::int64_t GetSigningTime() const { return signingTime_; }

 private:
  std::unique_ptr<PDFCoreLogger> ownLogger_;
  std::wstring location_;
  std::wstring signerName_;
  std::wstring reason_;
  std::wstring contactInfo_;
  std::int64_t signingTime_ = 0;
  std::int32_t profile_;
  std::function<std::int64_t()> clock_;
};

// Document time stamps (/Type /DocTimeStamp, /SubFilter /ETSI.RFC3161), invisible.
class PDFSignerDocTS : public PDFSigner {
 public:
  PDFSignerDocTS();

  void UpdateDocumentVersion(PDFDoc* doc) override;
  std::wstring GetFieldNamePrefix() override;
  std::unique_ptr<PDFSignatureDictionary> CreateSignatureDictionary() override;
  void LogSettings() override;
};

}  // namespace QORPDFCoreLib
