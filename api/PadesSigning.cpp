// The work of the PAdES signing exports: document, PDF signer, appearance, PAdES signer.

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/FileExists.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/LibraryContext.h"
#include "api/PadesDocument.h"
#include "api/ResultCodes.h"
#include "api/SigningHelpers.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/QORException.h"
#include "pades/PDFImage.h"
#include "pades/PDFSigAppAnchorBased.h"
#include "pades/PDFSigAppVisible.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pades/PDFSize.h"
#include "pades/SignedPades.h"
#include "pades/SignerPades.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFFile.h"

namespace MrvApi {
namespace {

using QORPades2Lib::SignedPades;
using QORPDFCoreLib::PDFSigAppAnchorBased;
using QORPDFCoreLib::PDFSigAppInvisible;
using QORPDFCoreLib::PDFSigAppVisible;
using QORPDFCoreLib::PDFSignatureAppearance;
using QORPDFCoreLib::PDFSizeUu;

// Offsets and size (millimetres) of an anchored box when the document names no property.
constexpr const wchar_t* kDefaultAnchorProperty = L"-25 0 50 10";
// This is an answer of Resolve, not a result code. The two below share the value 100 but become
// different results, because FamilyCode combines each with its own family.
constexpr std::int32_t kResolveNoAnchor = 2;
constexpr std::int32_t kPadesInvalidParameter = 100;
constexpr std::int32_t kTspNoClient = 100;

// Building a std::wstring from a null pointer is undefined, so an absent text becomes an empty one
// here.
std::wstring TextOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

QORPDFCoreLib::PDFImage ImageOf(const char* base64) {
  QORPDFCoreLib::PDFImage image;
  image.LoadFromMemory(DecodeBase64(base64));
  return image;
}

// The 1-based page of a placed box: page counts from the start, a negative one from the
// end. Computed in 64 bits; a page outside the document (clamped into an int) is refused
// by the appearance's validation.
int SignaturePage(std::int32_t page, QORPDFCoreLib::PDFDoc& doc) {
  // In a document of 5 pages, 0 gives 1, -1 gives 5 and -5 gives 1, while -6 gives 0 and is
  // refused. The largest int32 plus 1 would overflow an int, hence the clamp below.
  const std::int64_t number = page >= 0 ? static_cast<std::int64_t>(page) + 1
                                        : static_cast<std::int64_t>(doc.GetPageCount()) + page + 1;
  if (number < 1) return 0;
  if (number > INT_MAX) return INT_MAX;
  return static_cast<int>(number);
}

// Description, images and font of a placed or anchored box.
void DecorateVisible(PDFSigAppVisible& visible, const MrvPdfAppearanceOptions& options,
                     const std::wstring& font) {
  visible.SetDescription(TextOf(options.description));
  if (options.signatureImage != nullptr) visible.SetSignatureImage(ImageOf(options.signatureImage));
  if (options.backgroundImage != nullptr) visible.SetBackgroundImage(ImageOf(options.backgroundImage));
  visible.SetFontFile(font);
}

// The anchored box, or an invisible signature when the document has no usable anchor or
// the box does not fit its page.
std::unique_ptr<PDFSignatureAppearance> AnchoredAppearance(const MrvPdfAppearanceOptions& options,
                                                           QORPDFCoreLib::PDFDoc& doc,
                                                           const std::wstring& font) {
  auto anchored = std::make_unique<PDFSigAppAnchorBased>();
  anchored->SetAnchorPropertyName(TextOf(options.anchorPropertyName));
  // The placeholder is not null here: AppearanceOf takes this path only when it is set.
  anchored->SetAnchorPlaceholderText(options.anchorPlaceholderText);
  if (anchored->Resolve(&doc, kDefaultAnchorProperty) == kResolveNoAnchor)
    return std::make_unique<PDFSigAppInvisible>();
  // Marking comes before validation, so the anchor is marked even when its box does not fit and
  // the signature turns invisible.
  anchored->MarkAnchorConsumed(&doc);
  try {
    anchored->Validate(&doc);
  } catch (const QORPDFCoreLib::PDFCoreException&) {
    // Only a PDF core exception from the validation leads to the invisible fallback. Images are
    // decoded after this block, so a broken image fails the call instead of quietly hiding the
    // signature.
    return std::make_unique<PDFSigAppInvisible>();
  }
  DecorateVisible(*anchored, options, font);
  return anchored;
}

std::unique_ptr<PDFSignatureAppearance> PlacedAppearance(const MrvPdfAppearanceOptions& options,
                                                         QORPDFCoreLib::PDFDoc& doc,
                                                         const std::wstring& font) {
  // There is no invisible fallback on this path, unlike the anchored one: a box given by explicit
  // numbers is either used or refused.
  auto placed = std::make_unique<PDFSigAppVisible>();
  placed->SetSignaturePage(SignaturePage(options.page, doc));
  placed->SetLeftOffset(PDFSizeUu(options.left));
  placed->SetBottomOffset(PDFSizeUu(options.bottom));
  placed->SetHeight(PDFSizeUu(options.height));
  placed->SetWidth(PDFSizeUu(options.width));
  DecorateVisible(*placed, options, font);
  return placed;
}

std::unique_ptr<PDFSignatureAppearance> AppearanceOf(const MrvPdfAppearanceOptions* options,
                                                     QORPDFCoreLib::PDFDoc& doc, const std::wstring& font) {
  // A placeholder text takes precedence over the numbers: when it is set, page, offsets and size
  // in the options are not read.
  if (options == nullptr) return std::make_unique<PDFSigAppInvisible>();
  if (options->anchorPlaceholderText != nullptr) return AnchoredAppearance(*options, doc, font);
  return PlacedAppearance(*options, doc, font);
}

// The CMS side of PAdES-BES and PAdES-Basic: the signing certificate with its key, the
// digest its own signature names, the certificate included, no signing-time attribute.
QORCrypt2Lib::SignerCades CmsSigner(const QORCrypt2Lib::X509Certificate& certificate) {
  QORCrypt2Lib::SignerCades signer(certificate);
  // A certificate that was itself signed with SHA-256 makes the new signature use SHA-256; the
  // caller has no option for the digest.
  signer.SetHashAlgorithm(
      QORCrypt2Lib::CryptHash::GetHashAlgFromName(certificate.GetSignatureHashAlgName().c_str()));
  signer.SetIncludeCertificates(QORCrypt2Lib::SignerCms::cptIncludeSigner);
  return signer;
}

// PAdES-BES and PAdES-Basic differ here only in the signer class. The signer holds plain pointers
// to cms and pdfSigner, and cms is given the lent client, so these must live until Sign has
// returned.
template <typename PadesSigner>
void SignWithCms(SignedPades& document, QORPDFCoreLib::PDFSigner& pdfSigner,
                 const QORCrypt2Lib::X509Certificate& certificate, bool addTimeStamp,
                 const StoreRecord& store, const MrvLibraryContext& context) {
  QORCrypt2Lib::SignerCades cms = CmsSigner(certificate);
  const LentClient client(addTimeStamp, context);
  // The authentication key is attached before the client is handed to the CMS signer, as signing
  // may contact the time-stamp server at once. Without a time stamp the client is left alone.
  if (addTimeStamp) {
    client.AttachAuthKey(store);
    cms.SetTspClient(client.Client());
  }
  PadesSigner signer;
  signer.AddTimeStamp = addTimeStamp;
  signer.Signer = &cms;
  signer.PdfSigner = &pdfSigner;
  document.Sign(&signer);
}

void SignDocumentTimeStamp(SignedPades& document, const StoreRecord& store,
                           const MrvLibraryContext& context) {
  // The signature is the time-stamp token, so neither the signing certificate nor the PDF signer
  // prepared by SignPades takes part. The store is needed just for the client's authentication
  // key.
  const LentClient client(true, context);
  client.AttachAuthKey(store);
  QORPDFCoreLib::PDFSignerDocTS pdfSigner;
  QORPades2Lib::SignerDocTimeStamp signer;
  signer.Tsp = client.Client();
  signer.PdfSigner = &pdfSigner;
  document.Sign(&signer);
}

}  // namespace

std::int32_t MrvLibraryContext::SignPades(const MrvPdfSignOptions& options, StoreRecord& store,
                                          const char* certificatePem, const char* pdf,
                                          std::unique_ptr<SignedPades>& output) {
  std::unique_ptr<SignedPades> document = OpenDocument(DecodeDocument(pdf));
  // The reference stays valid while the document object lives; moving the unique_ptr later does
  // not move the object.
  QORPDFCoreLib::PDFDoc& doc = *document->GetFile()->GetDoc();

  // Profile 2 writes adbe.pkcs7.detached: any digest, where adbe.pkcs7.sha1 is deprecated.
  QORPDFCoreLib::PDFSignerSig pdfSigner(
      options.profile == MRV_PADES_BASIC ? QORPDFCoreLib::cptPadesBasicDetached : QORPDFCoreLib::cptPadesBes);
  pdfSigner.SetLocation(TextOf(options.location));
  pdfSigner.SetReason(TextOf(options.reason));
  pdfSigner.SetName(TextOf(options.signerName));

  // Declared before the certificate, so that on every exit, exceptions included, the certificate
  // with its attached key is destroyed first and the logout runs after it.
  const CardLogout logout(store);
  QORCrypt2Lib::X509Certificate certificate = LoadCertificatePem(certificatePem);
  store.AttachSignerKey(certificate);

  // The appearance is a temporary that dies at the end of this statement, so pdfSigner must not
  // keep a reference to it.
  pdfSigner.SetAppearance(*AppearanceOf(options.appearance, doc, GetPadesFontPath()));

  switch (options.profile) {
    case MRV_PADES_BES:
      SignWithCms<QORPades2Lib::SignerPadesBES>(*document, pdfSigner, certificate, options.addTimeStamp != 0,
                                                store, *this);
      break;
    case MRV_PADES_BASIC:
      SignWithCms<QORPades2Lib::SignerPadesBasic>(*document, pdfSigner, certificate,
                                                  options.addTimeStamp != 0, store, *this);
      break;
    case MRV_PADES_DOC_TIMESTAMP:
      SignDocumentTimeStamp(*document, store, *this);
      break;
    // An unknown profile is noticed only here, after the document, certificate and key were
    // loaded, so an error in one of those is reported first. The output stays unset.
    default:
      return kInvalidParameter;
  }
  // Handed over only after signing succeeded; a failure discards the half-finished document with
  // the local pointer.
  output = std::move(document);
  return kOk;
}

std::int32_t MrvLibraryContext::TimeStampPades(const char* pdf, StoreRecord* store,
                                               std::unique_ptr<SignedPades>& output) {
  std::vector<unsigned char> bytes = DecodeDocument(pdf);
  // Empty input gets its own code before the PDF parser sees it.
  if (bytes.empty()) return FamilyCode(Family::kPades, kPadesInvalidParameter);
  std::unique_ptr<SignedPades> document = OpenDocument(std::move(bytes));
  const LentClient client(true, *this);
  // Tested before the store is touched, so a library without time-stamp options answers without
  // using the card.
  if (client.Client() == nullptr) return FamilyCode(Family::kTimeStamp, kTspNoClient);
  // A pointer because the logout is wanted only with a store. Being declared after client, it is
  // destroyed before the client is given back.
  std::unique_ptr<CardLogout> logout;
  if (store != nullptr) {
    logout = std::make_unique<CardLogout>(*store);
    client.AttachAuthKey(*store);
  }
  document->AddTimeStamp(client.Client());
  output = std::move(document);
  return kOk;
}

std::int32_t MrvLibraryContext::SetPadesFont(const wchar_t* fontPath) {
  if (fontPath == nullptr || *fontPath == L'\0') return kInvalidParameter;
  const std::wstring path(fontPath);
  // The path is stored, not the font's contents, so the file must still be there when a visible
  // signature is made. A refused path leaves the earlier setting in place.
  if (!QORCrypt2Lib::FileExists(path.c_str())) return kInvalidParameter;
  SetPadesFontPath(path);
  return kOk;
}

}  // namespace MrvApi
