/*
 * Grades each PAdES-BES signature from 0 to 4 by looking forward through the signature list.
 * Profile 0 on the signer gives 1, a time stamp 2, validation data added after it 3, and a
 * document time stamp at or after that data 4; each step requires the one before. Data is placed
 * in time by comparing revisions of security store items with those of the signature dictionaries,
 * which relies on the list running from oldest to newest.
 */
#include "pades/SignatureTypeDetector.h"

#include <algorithm>

#include "QORCrypt2/src/cms/SignedCades.h"
#include "foundation/qorstd/QORException.h"
#include "pades/SignedPades.h"
#include "pdfcore/DSS.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFFile.h"
#include "pdfcore/PDFSignatureDictionary.h"
#include "pdfcore/PDFSignatureInfo.h"
#include "pdfcore/XRefTable.h"

using QORPDFCoreLib::DSS;
using QORPDFCoreLib::PDFDoc;

namespace QORPades2Lib {

namespace {

using Signatures = std::vector<std::unique_ptr<Signature>>;

PDFDoc* DocOf(SignedPadesBase& document) {
  return document.GetFile() != nullptr ? document.GetFile()->GetDoc() : nullptr;
}

// The revision that holds the signature's dictionary.
std::int32_t RevisionOf(PDFDoc& doc, const Signature& signature) {
  return doc.GetXRefTable()->FindNotBeforeRevision(
      signature.GetSignatureInfo()->GetSignatureDictionary()->GetObjectNumber(), doc.GetRevisionCount() - 1);
}

// found is written only on success, so test the result before using it; a start at or past the end
// gives false.
bool IsDocTimeStampFrom(const Signatures& signatures, std::size_t from, std::size_t& found) {
  for (std::size_t j = from; j < signatures.size(); ++j) {
    if (IsSignatureDocTimeStamp(signatures[j].get())) {
      found = j;
      return true;
    }
  }
  return false;
}

bool AnyItem(const PadesValidationData& data) {
  return !data.Certificates.empty() || !data.Crls.empty() || !data.OcspResponses.empty();
}

}  // namespace

// Level 2 gives {1, 5, 0, 4}; level 0 gives an empty list, and levels above 4 give the same list
// as 4.
std::vector<std::int32_t> SignatureTypeDetector::ProfilesOf(std::uint8_t level) {
  // Each level adds its pair in front of the lower level's list.
  std::vector<std::int32_t> profiles;
  for (std::int32_t step = 0; step < level && step < 4; ++step)
    profiles.insert(profiles.begin(), {step, step + 4});
  return profiles;
}

bool SignatureTypeDetector::HasValidationData(SignedPadesBase& document, std::int32_t index) {
  Signatures& signatures = document.GetSignatures();
  if (index < 0 || static_cast<std::size_t>(index) >= signatures.size())
    throw qorstd::StdLibException(qorstd::StdLibException::kOutOfBounds, L"");
  PDFDoc* doc = DocOf(document);
  DSS* dss = doc != nullptr ? doc->GetDSS() : nullptr;
  if (dss == nullptr) return false;
  const std::int32_t revision = RevisionOf(*doc, *signatures[index]);
  // The first signature has no predecessor to bound a window, so the lookup takes its revision
  // alone.
  if (index == 0)
    return !dss->GetCerts(revision).empty() || !dss->GetCRLs(revision).empty() ||
           !dss->GetOCSPs(revision).empty();
  QORPDFCoreLib::DSSRetrievalOptions options;
  options.checkValidity = false;
  options.checkCreation = true;
  // With the previous signature in revision 2 and this one in 5, only items created in revisions 3
  // to 5 count.
  options.createdNotBeforeRevision = RevisionOf(*doc, *signatures[index - 1]) + 1;
  options.createdNotAfterRevision = revision;
  return !dss->GetCerts(options).empty() || !dss->GetCRLs(options).empty() || !dss->GetOCSPs(options).empty();
}

std::int32_t SignatureTypeDetector::Detect(SignedPadesBase& document) {
  Signatures& signatures = document.GetSignatures();
  const std::size_t n = signatures.size();
  for (std::size_t k = 0; k < n; ++k) {
    auto* bes = dynamic_cast<SignaturePadesBES*>(signatures[k].get());
    if (bes == nullptr) continue;
    std::uint8_t level = 0;
    QORCrypt2Lib::SignedCades* cades = bes->GetSignedCades();
    const QORCrypt2Lib::SignedCades::SignerInfo* signer =
        cades != nullptr && cades->GetSignerCount() > 0 ? cades->GetSigner(0) : nullptr;
    const bool withSigningCertificate =
        signer != nullptr && std::find(signer->GetProfiles().begin(), signer->GetProfiles().end(), 0) !=
                                 signer->GetProfiles().end();
    // Without profile 0 the level stays 0, whatever time stamps follow.
    if (withSigningCertificate) {
      level = 1;
      std::size_t from = k + 1, found = 0;
      // A time stamp inside the signature uses up no list entry, so the data search starts at k +
      // 1; a document time stamp moves it past itself.
      if (!signer->GetTimeStamps().empty()) {
        level = 2;
      } else if (IsDocTimeStampFrom(signatures, from, found)) {
        level = 2;
        from = found + 1;
      }
      if (level == 2) {
        // Validation data counts only when it came after the time stamp.
        std::size_t m = from;
        while (m < n && !HasValidationData(document, static_cast<std::int32_t>(m))) ++m;
        if (m < n) {
          // The search includes m, since data may arrive in the revisions leading up to that very
          // time stamp. For a signature at 0 and time stamps at 1 and 2, data found at 2 gives
          // level 4.
          level = IsDocTimeStampFrom(signatures, m, found) ? 4 : 3;
        } else if (AnyItem(document.GetValidationDataAddedAfterLastSignature())) {
          level = 3;
        }
      }
    }
    bes->SetLevel(level, ProfilesOf(level));
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace QORPades2Lib
