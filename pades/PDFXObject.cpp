/*
 * Implements the stream dictionaries of XObjects and of form XObjects. The constructors fill in
 * the mandatory keys, the entry tests decide which values a key may hold, and the key rules let
 * parsed dictionaries be matched to a class. The form class narrows each test of its base by
 * calling the base first and then adding its own conditions. Its setters check that the object is
 * editable before they store, and its resource lookup creates the dictionaries that are not there
 * yet.
 */
#include "pades/PDFXObject.h"

#include "pades/Matrix.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSingleTypeArray.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kFormClass = "PDFFormXO";

// The caller passes the shape test as a member pointer, so rectangles and matrices share one path.
// A value that doesn't resolve to an array fails; a PDFException from resolving goes through to
// the Allowed wrapper around the call.
bool IsArrayWith(const PDFObj* value, PDFDoc* doc, bool (PDFArray::*shape)() const) {
  PDFArray* array = ResolvePDFObj<PDFArray>(const_cast<PDFObj*>(value), doc, 0, true, true);
  return array != nullptr && (array->*shape)();
}

void RequireEditableForm(const PDFObj& obj, const char* method) {
  if (!obj.isEditable()) throw PDFException(L"Object is not editable", kFormClass, method, nullptr);
}

// Runs the object form of a setter; a PDF error is wrapped with the setter's text.
template <typename Store>
void StoreWrapped(Store&& store, const wchar_t* failureText, const char* method) {
  // Only PDFException is wrapped, with the original passed as the inner error; other exceptions
  // reach the caller unchanged.
  try {
    store();
  } catch (const PDFException& e) {
    throw PDFException(failureText, kFormClass, method, &e);
  }
}

}  // namespace

// ---- PDFXObject ----
PDFXObject::PDFXObject(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFStreamContent(byteOffset, byteSize, token) {
  SetDictEntryInternal(L"Type", PDFName::Create(L"XObject"), true);
  // An empty name holds the place of the mandatory key until a derived class or a caller sets the
  // real subtype, as PDFFormXO's constructor does.
  SetDictEntryInternal(L"Subtype", PDFName::Create(L""), true);
}

PDFXObject::~PDFXObject() = default;

std::unique_ptr<PDFObj> PDFXObject::Clone() const { return std::make_unique<PDFXObject>(*this); }

bool PDFXObject::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFStreamContent::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Type") return Allowed([&] { return IsNameWithValue(value, doc, L"XObject"); });
  // Any name will do at this level; PDFFormXO narrows it to Form.
  if (key == L"Subtype") return Allowed([&] { return IsNameValue(value, doc); });
  return true;
}

bool PDFXObject::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Not virtual: each class declares its own, and MatchesEntries is overridden so that the lookup
// finds the rule of that class. The rule is built on the first call and shared from then on. Its
// required keys have to stay in step with IsMandatoryEntry.
const PDFKeyRule& PDFXObject::KeyRule() {
  static const PDFKeyRule rule({L"Subtype"}, L"XObject");
  return rule;
}

bool PDFXObject::IsMandatoryEntry(const std::wstring& key) const { return key == L"Subtype"; }

// ---- PDFFormXO ----
PDFFormXO::PDFFormXO(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFXObject(byteOffset, byteSize, token) {
  // Replaces the base's empty subtype. The zero rectangle below makes the mandatory BBox present
  // from the start; callers give the real box with SetBBox.
  SetDictEntryInternal(L"Subtype", PDFName::Create(L"Form"), true);
  auto bbox = std::make_unique<PDFRealArray>();
  bbox->Add(0.0).Add(0.0).Add(0.0).Add(0.0);
  SetDictEntryInternal(L"BBox", std::move(bbox), true);
}

PDFFormXO::~PDFFormXO() = default;

std::unique_ptr<PDFObj> PDFFormXO::Clone() const { return std::make_unique<PDFFormXO>(*this); }

// The base goes first, so a key it refuses is never accepted here. Keys without a test of their
// own, such as FormType, depend on the base's answer alone.
bool PDFFormXO::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFXObject::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Subtype") return Allowed([&] { return IsNameWithValue(value, doc, L"Form"); });
  if (key == L"BBox") {
    // An array of four reals, as SetBBox builds it, passes without being resolved. Everything
    // else, a real array of another length included, has to resolve to an array that passes
    // IsRectangle.
    auto* reals = dynamic_cast<const PDFRealArray*>(value);
    if (reals != nullptr && reals->GetSize() == 4) return true;
    return Allowed([&] { return IsArrayWith(value, doc, &PDFArray::IsRectangle); });
  }
  if (key == L"Matrix") {
    // The same short cut as for BBox, with the six numbers that SetMatrix stores.
    auto* reals = dynamic_cast<const PDFRealArray*>(value);
    if (reals != nullptr && reals->GetSize() == 6) return true;
    return Allowed([&] { return IsArrayWith(value, doc, &PDFArray::IsMatrix); });
  }
  if (key == L"Resources") return Allowed([&] { return IsDictionaryValue(value, doc); });
  return true;
}

bool PDFFormXO::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Adds BBox to the base's required keys, so a stream with a Subtype but no BBox doesn't match as a
// form.
const PDFKeyRule& PDFFormXO::KeyRule() {
  static const PDFKeyRule rule({L"Subtype", L"BBox"}, L"XObject");
  return rule;
}

bool PDFFormXO::IsMandatoryEntry(const std::wstring& key) const {
  return key == L"Subtype" || key == L"BBox";
}

// The corners are stored in the order given, without sorting. The editable test stands outside
// StoreWrapped, so its error arrives as it is, while an error from storing arrives inside "Can't
// set BBox".
void PDFFormXO::SetBBox(double x1, double y1, double x2, double y2) {
  RequireEditableForm(*this, "SetBBox");
  auto bbox = std::make_unique<PDFRealArray>();
  bbox->Add(x1).Add(y1).Add(x2).Add(y2);
  StoreWrapped([&] { SetBBox(std::move(bbox)); }, L"Can't set BBox", "SetBBox");
}

void PDFFormXO::SetBBox(std::unique_ptr<PDFArray> bbox) {
  RequireEditableForm(*this, "SetBBox");
  SetDictEntry(L"BBox", std::move(bbox), true);
}

void PDFFormXO::SetMatrix(double a, double b, double c, double d, double e, double f) {
  RequireEditableForm(*this, "SetMatrix");
  auto matrix = std::make_unique<PDFRealArray>();
  matrix->Add(a).Add(b).Add(c).Add(d).Add(e).Add(f);
  StoreWrapped([&] { SetMatrix(std::move(matrix)); }, L"Can't set Matrix", "SetMatrix");
}

// Only the first two columns are passed on; a PDF matrix has six numbers and implies the third
// column.
void PDFFormXO::SetMatrix(const Matrix& m) {
  // + 0.0 writes the -0 of a negated zero sine as 0.
  SetMatrix(m(0, 0) + 0.0, m(0, 1) + 0.0, m(1, 0) + 0.0, m(1, 1) + 0.0, m(2, 0) + 0.0, m(2, 1) + 0.0);
}

void PDFFormXO::SetMatrix(std::unique_ptr<PDFArray> matrix) {
  RequireEditableForm(*this, "SetMatrix");
  SetDictEntry(L"Matrix", std::move(matrix), true);
}

void PDFFormXO::SetFormType(int formType) {
  RequireEditableForm(*this, "SetFormType");
  std::unique_ptr<PDFObj> value = PDFInteger::Create(formType);
  StoreWrapped([&] { SetFormType(std::move(value)); }, L"Can't set FormType", "SetFormType");
}

void PDFFormXO::SetFormType(std::unique_ptr<PDFObj> formType) {
  RequireEditableForm(*this, "SetFormType");
  SetDictEntry(L"FormType", std::move(formType), true);
}

void PDFFormXO::SetResources(std::unique_ptr<PDFDictionary> resources) {
  RequireEditableForm(*this, "SetResources");
  SetDictEntry(L"Resources", std::move(resources), true);
}

PDFDictionary* PDFFormXO::GetResources() const {
  return ResolvePDFObj<PDFDictionary>(GetDictEntry(L"Resources"), GetDoc());
}

// A dictionary handed to a setter gives up its ownership, so both levels are read back after being
// created instead of keeping a pointer from before. The result still belongs to the form's object
// tree and must not be deleted. With no Resources, a request for Font creates Resources and then
// an empty Font in it.
PDFDictionary* PDFFormXO::GetResourceCategory(const wchar_t* category) {
  PDFDictionary* resources = GetResources();
  if (resources == nullptr) {
    SetResources(std::make_unique<PDFDictionary>());
    resources = GetResources();
  }
  PDFDictionary* entries = ResolvePDFObj<PDFDictionary>(resources->GetDictEntry(category), GetDoc());
  if (entries == nullptr) {
    resources->SetDictEntry(category, std::make_unique<PDFDictionary>(), true);
    entries = ResolvePDFObj<PDFDictionary>(resources->GetDictEntry(category), GetDoc());
  }
  return entries;
}

}  // namespace QORPDFCoreLib
