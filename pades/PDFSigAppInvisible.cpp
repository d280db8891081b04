/*
 * Supplies the appearance of a signature that shows nothing on the page: a form with an empty box,
 * and a rectangle of four zeros. Each call builds new objects from constants alone. The logger is
 * the only member used, so Clone has no settings to carry over and just constructs another object.
 */
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFXObject.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFPrimitives.h"

namespace QORPDFCoreLib {

PDFSigAppInvisible::PDFSigAppInvisible()
    : logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFSigAppInvisible")) {}

PDFSigAppInvisible::~PDFSigAppInvisible() = default;

std::unique_ptr<PDFSignatureAppearance> PDFSigAppInvisible::Clone() const {
  return std::make_unique<PDFSigAppInvisible>();
}

PDFFormXO* PDFSigAppInvisible::PrepareAppearanceObj(PDFDoc* doc) {
  logger_->Info(L"Setting appearance");
  auto created = std::make_unique<PDFFormXO>();
  PDFFormXO* form = created.get();
  // The document owns the form from here on. The pointer was taken before the move, and the caller
  // gets it back without ownership.
  doc->AddObject(std::move(created));
  form->SetFormType(1);
  form->SetBBox(0, 0, 0, 0);
  form->SetMatrix(1, 0, 0, 1, 0, 0);
  auto procSet = std::make_unique<PDFArray>();
  for (const wchar_t* name : {L"PDF", L"Text", L"ImageB", L"ImageC", L"ImageI"})
    procSet->Add(PDFName::Create(name));
  auto resources = std::make_unique<PDFDictionary>();
  resources->SetDictEntry(L"ProcSet", std::move(procSet), true);
  form->SetResources(std::move(resources));
  form->SetDictEntry(L"DR", std::make_unique<PDFDictionary>(), true);
  return form;
}

std::unique_ptr<PDFArray> PDFSigAppInvisible::CreateSignatureRectangle(PDFDoc* doc) {
  (void)doc;
  auto rect = std::make_unique<PDFArray>();
  for (int i = 0; i < 4; ++i) rect->Add(PDFInteger::Create(0));
  return rect;
}

}  // namespace QORPDFCoreLib
