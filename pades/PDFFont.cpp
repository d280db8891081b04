/*
 * Models the dictionaries that describe an embedded TrueType font in a PDF and checks which values
 * their entries may hold. The Type0 font passes the font program to its FreeTypeFacade, which
 * fills the dictionaries, and later asks it for a subset covering the text shown so far. The
 * setters check editability and then store names, numbers, arrays or streams under fixed keys.
 * Font programs and glyph maps share SetFontDataStream, which needs an owner that already belongs
 * to a document. LoadFromMemory must succeed before text can be measured or a subset embedded.
 */
#include "pades/PDFFont.h"

#include "pades/FreeTypeFacade.h"
#include "pades/PadesObjectHelpers.h"
#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFCoreLogger.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFEntryRules.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSingleTypeArray.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"
#include "pdfcore/TextConversion.h"

namespace QORPDFCoreLib {
namespace {

constexpr const wchar_t* kNotEditable = L"Object is not editable";

// The cast only bridges the const values held by the validation methods and the mutable pointer
// IsTypeof is given; nothing is modified here.
bool IsStreamValue(const PDFObj* value, PDFDoc* doc) {
  return IsTypeof<PDFStreamContent>(const_cast<PDFObj*>(value), doc);
}

// Raises code 21 before the caller has changed anything. The setters of PDFFontDescriptor, apart
// from SetFontFile2, throw the same text without passing a code, so callers cannot rely on 21
// there.
void RequireEditableCode21(const PDFObj& obj, const char* sourceClass, const char* method) {
  if (!obj.isEditable()) throw PDFException(kNotEditable, 21, sourceClass, method, nullptr);
}

// Raises code 47 for an object that is not yet attached to a document.
void RequireDoc(const PDFObj& obj, const char* sourceClass, const char* method) {
  if (obj.GetDoc() == nullptr) throw PDFException(L"Parent doc not set", 47, sourceClass, method, nullptr);
}

}  // namespace

// ---- PDFFont ----
PDFFont::PDFFont(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFont")) {
  // Virtual dispatch does not reach a derived class during base construction, so this sets only
  // the Type entry. Each derived font constructor then runs its own version to add its Subtype.
  PDFFont::InitDefaultEntries();
}

// The entries come from the dictionary copy, and the defaults are not applied again, so copied
// values stay as they are. The logger sits in a unique_ptr, which cannot be copied, so the copy
// gets its own.
PDFFont::PDFFont(const PDFFont& other)
    : PDFDictionary(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFont")) {}

// Defined here because the header only forward-declares PDFCoreLogger, and unique_ptr needs the
// complete type to destroy it.
PDFFont::~PDFFont() = default;

std::unique_ptr<PDFObj> PDFFont::Clone() const { return std::make_unique<PDFFont>(*this); }

void PDFFont::InitDefaultEntries() { SetDictEntryInternal(L"Type", PDFName::Create(L"Font"), true); }

// Constrains only the keys it knows; a key without a rule is accepted whatever its value. Derived
// fonts call this first and then add their own rules.
bool PDFFont::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  PDFDoc* doc = GetDoc();
  if (key == L"Type") return Allowed([&] { return IsNameWithValue(value, doc, L"Font"); });
  if (key == L"Subtype" || key == L"BaseFont") return Allowed([&] { return IsNameValue(value, doc); });
  return true;
}

// The three keys here are the same as in IsMandatoryEntry, so a change to one list belongs in the
// other too.
bool PDFFont::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, {L"Type", L"Subtype", L"BaseFont"});
}

bool PDFFont::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, {L"Type", L"Subtype", L"BaseFont"});
}

// The two checks stand outside the try block, so codes 21 and 47 reach the caller unwrapped. A
// failure while creating or storing the name is rethrown with the key in its text and the first
// exception as its cause.
void PDFFont::SetNameEntry(const wchar_t* key, const std::wstring& name, bool replace,
                           const char* sourceClass, const char* method) {
  RequireEditableCode21(*this, sourceClass, method);
  RequireDoc(*this, sourceClass, method);
  try {
    SetDictEntry(key, PDFName::Create(name), replace);
  } catch (const PDFException& e) {
    throw PDFException(std::wstring(L"Can't set ") + key, sourceClass, method, &e);
  }
}

// Takes ownership of obj. Unlike SetNameEntry, it does not ask for a document and lets exceptions
// from SetDictEntry pass unchanged.
void PDFFont::SetObjectEntry(const wchar_t* key, std::unique_ptr<PDFObj> obj, bool replace,
                             const char* sourceClass, const char* method) {
  RequireEditableCode21(*this, sourceClass, method);
  SetDictEntry(key, std::move(obj), replace);
}

void PDFFont::SetBaseFont(const std::wstring& name, bool replace) {
  SetNameEntry(L"BaseFont", name, replace, "PDFFont", "SetBaseFont");
}

void PDFFont::SetSubtype(const std::wstring& name, bool replace) {
  SetNameEntry(L"Subtype", name, replace, "PDFFont", "SetSubtype");
}

// ---- PDFFontType0 ----
PDFFontType0::PDFFontType0(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFFont(byteOffset, byteSize, token),
      ownLogger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontType0")),
      facade_(std::make_unique<FreeTypeFacade>()) {
  // Runs after the PDFFont constructor has set Type, and adds the Subtype that IsAllowedEntry
  // below insists on.
  PDFFontType0::InitDefaultEntries();
}

// The test sits in the base initializer so that a loaded font is refused before any part of it is
// copied. An accepted copy starts with a new facade, no shown characters and loaded_ false, so it
// needs its own LoadFromMemory before it can measure text.
PDFFontType0::PDFFontType0(const PDFFontType0& other)
    : PDFFont((other.loaded_ ? throw PDFException(L"Class PDFFontType0 cannot be copy constructed", 56,
                                                  "PDFFontType0", "Copy constructor", nullptr)
                             : other)),
      ownLogger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontType0")),
      facade_(std::make_unique<FreeTypeFacade>()) {}

PDFFontType0::~PDFFontType0() = default;

// Goes through the copy constructor, so cloning a loaded font throws code 56.
std::unique_ptr<PDFObj> PDFFontType0::Clone() const { return std::make_unique<PDFFontType0>(*this); }

void PDFFontType0::InitDefaultEntries() {
  SetDictEntryInternal(L"Type", PDFName::Create(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::Create(L"Type0"), true);
}

// The base rules come first and can only be narrowed: PDFFont accepts any name as Subtype, while
// here it must be Type0. Encoding may be a name or a stream.
bool PDFFontType0::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFFont::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"Encoding")
    return Allowed([&] { return IsNameValue(value, doc) || IsStreamValue(value, doc); });
  if (key == L"Subtype") return Allowed([&] { return IsNameWithValue(value, doc, L"Type0"); });
  if (key == L"DescendantFonts") return Allowed([&] { return IsArrayValue(value, doc); });
  if (key == L"ToUnicode") return Allowed([&] { return IsStreamValue(value, doc); });
  return true;
}

bool PDFFontType0::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Built once, on first use, and shared by all instances. Its five keys match those
// IsMandatoryEntry accepts, three of them through PDFFont, so both must change together.
const PDFKeyRule& PDFFontType0::KeyRule() {
  static const PDFKeyRule rule({L"Type", L"Subtype", L"BaseFont", L"Encoding", L"DescendantFonts"}, L"Font");
  return rule;
}

bool PDFFontType0::IsMandatoryEntry(const std::wstring& key) const {
  return PDFFont::IsMandatoryEntry(key) || KeyIsOneOf(key, {L"Encoding", L"DescendantFonts"});
}

// Loads the program into the facade, then lets it write the font dictionaries into this object. A
// PDFException from either step is logged and reported as false, but a font that is not editable
// throws, because that check comes before the try block.
bool PDFFontType0::LoadFromMemory(const ByteVector& bytes) {
  RequireEditableCode21(*this, "PDFFontType0", "LoadFromMemory");
  bool ok = false;
  try {
    facade_->LoadFromMemory(bytes);
    ok = facade_->FillFontDictionaries(this);
    // The recorded characters belong to the text shown with the previous program, so subsetting
    // starts again from nothing.
    shown_.clear();
    MarkParentsDirty();
  } catch (const PDFException& e) {
    ownLogger_->Error(e.GetFullDescription());
    ok = false;
  }
  // Set on failure as well, so a failed reload also turns off measuring and subsetting for a font
  // that was loaded before.
  loaded_ = ok;
  return ok;
}

// Collects the UTF-16 units of text and embeds a subset for the whole collection, not just for
// this call. After "AB" and then "BC" the set holds A, B and C, so the earlier text keeps its
// glyphs.
bool PDFFontType0::EmbedSubsetFor(const std::wstring& text) {
  if (!loaded_) return false;
  RequireEditableCode21(*this, "PDFFontType0", "EmbedSubsetFor");
  // The set drops repeated units. They stay recorded even when EmbedSubset returns false, so the
  // next call includes them again.
  for (std::uint16_t unit : WideToUtf16Units(text, false)) shown_.insert(unit);
  const bool ok = facade_->EmbedSubset(this, shown_);
  MarkParentsDirty();
  return ok;
}

// An unloaded font throws code 50 here, whereas EmbedSubsetFor answers false.
double PDFFontType0::GetTextWidth(const std::wstring& text, double size) {
  if (!loaded_) throw PDFException(L"Font not loaded", 50, "PDFFontType0", "GetTextWidth", nullptr);
  return facade_->GetTextWidth(text, size);
}

void PDFFontType0::SetDescendantFonts(std::unique_ptr<PDFArray> fonts, bool replace) {
  SetObjectEntry(L"DescendantFonts", std::move(fonts), replace, "PDFFontType0", "SetDescendantFonts");
}

// Writes only a name, although IsAllowedEntry also accepts a stream under this key.
void PDFFontType0::SetEncoding(const std::wstring& name, bool replace) {
  SetNameEntry(L"Encoding", name, replace, "PDFFontType0", "SetEncoding");
}

// ---- PDFFontCIDFontType2 ----
PDFFontCIDFontType2::PDFFontCIDFontType2(std::int32_t byteOffset, std::int32_t byteSize,
                                         const PDFToken* token)
    : PDFFont(byteOffset, byteSize, token),
      ownLogger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontCIDFontType2")) {
  PDFFontCIDFontType2::InitDefaultEntries();
}

// This class holds no loaded program of its own, so it can be copied at any time, unlike
// PDFFontType0.
PDFFontCIDFontType2::PDFFontCIDFontType2(const PDFFontCIDFontType2& other)
    : PDFFont(other), ownLogger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontCIDFontType2")) {}

PDFFontCIDFontType2::~PDFFontCIDFontType2() = default;

std::unique_ptr<PDFObj> PDFFontCIDFontType2::Clone() const {
  return std::make_unique<PDFFontCIDFontType2>(*this);
}

void PDFFontCIDFontType2::InitDefaultEntries() {
  SetDictEntryInternal(L"Type", PDFName::Create(L"Font"), true);
  SetDictEntryInternal(L"Subtype", PDFName::Create(L"CIDFontType2"), true);
}

// Adds to the PDFFont rules and narrows Subtype to CIDFontType2. CIDToGIDMap may be a stream or a
// name, but SetCIDToGIDMap writes only the stream form.
bool PDFFontCIDFontType2::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFFont::IsAllowedEntry(key, value)) return false;
  PDFDoc* doc = GetDoc();
  if (key == L"CIDSystemInfo" || key == L"FontDescriptor")
    return Allowed([&] { return IsDictionaryValue(value, doc); });
  if (key == L"Subtype") return Allowed([&] { return IsNameWithValue(value, doc, L"CIDFontType2"); });
  if (key == L"DW") return Allowed([&] { return IsIntegerValue(value, doc); });
  if (KeyIsOneOf(key, {L"W", L"DW2", L"W2"})) return Allowed([&] { return IsArrayValue(value, doc); });
  if (key == L"CIDToGIDMap")
    return Allowed([&] { return IsStreamValue(value, doc) || IsNameValue(value, doc); });
  return true;
}

bool PDFFontCIDFontType2::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Keep these keys in step with IsMandatoryEntry below, which gets the first three from PDFFont.
const PDFKeyRule& PDFFontCIDFontType2::KeyRule() {
  static const PDFKeyRule rule({L"Type", L"Subtype", L"BaseFont", L"CIDSystemInfo", L"FontDescriptor"},
                               L"Font");
  return rule;
}

bool PDFFontCIDFontType2::IsMandatoryEntry(const std::wstring& key) const {
  return PDFFont::IsMandatoryEntry(key) || KeyIsOneOf(key, {L"CIDSystemInfo", L"FontDescriptor"});
}

void PDFFontCIDFontType2::SetCIDSystemInfo(std::unique_ptr<PDFObj> info, bool replace) {
  SetObjectEntry(L"CIDSystemInfo", std::move(info), replace, "PDFFontCIDFontType2", "SetCIDSystemInfo");
}

void PDFFontCIDFontType2::SetFontDescriptor(std::unique_ptr<PDFObj> descriptor, bool replace) {
  SetObjectEntry(L"FontDescriptor", std::move(descriptor), replace, "PDFFontCIDFontType2",
                 "SetFontDescriptor");
}

void PDFFontCIDFontType2::SetW(std::unique_ptr<PDFArray> widths, bool replace) {
  SetObjectEntry(L"W", std::move(widths), replace, "PDFFontCIDFontType2", "SetW");
}

// The bytes are the uncompressed map; SetFontDataStream sets the Flate filter. With reuse true, a
// stream already under this key is rewritten, otherwise a new one is added to the document.
void PDFFontCIDFontType2::SetCIDToGIDMap(const ByteVector& bytes, bool reuse) {
  SetFontDataStream(*this, L"CIDToGIDMap", bytes, reuse, L"Couldn't set CIDToGIDMap value",
                    "PDFFontCIDFontType2", "SetCIDToGIDMap");
}

// ---- PDFFontCIDSystemInfo ----
PDFFontCIDSystemInfo::PDFFontCIDSystemInfo(std::int32_t byteOffset, std::int32_t byteSize,
                                           const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontCIDSystemInfo")) {}

PDFFontCIDSystemInfo::PDFFontCIDSystemInfo(const PDFFontCIDSystemInfo& other)
    : PDFDictionary(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontCIDSystemInfo")) {}

PDFFontCIDSystemInfo::~PDFFontCIDSystemInfo() = default;

std::unique_ptr<PDFObj> PDFFontCIDSystemInfo::Clone() const {
  return std::make_unique<PDFFontCIDSystemInfo>(*this);
}

// The constructor sets no defaults, so a new object lacks its three mandatory entries until
// SetRegistry, SetOrdering and SetSupplement have been called.
bool PDFFontCIDSystemInfo::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  PDFDoc* doc = GetDoc();
  if (key == L"Registry" || key == L"Ordering") return Allowed([&] { return IsStringValue(value, doc); });
  if (key == L"Supplement") return Allowed([&] { return IsIntegerValue(value, doc); });
  return true;
}

bool PDFFontCIDSystemInfo::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Unlike the other rules in use here, this one passes no type name, since Type is not among the
// keys of this dictionary.
const PDFKeyRule& PDFFontCIDSystemInfo::KeyRule() {
  static const PDFKeyRule rule({L"Registry", L"Ordering", L"Supplement"});
  return rule;
}

bool PDFFontCIDSystemInfo::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, {L"Registry", L"Ordering", L"Supplement"});
}

// The text is read in the ANSI code page. Only its c_str() pointer is passed on, so anything after
// an embedded zero character is not seen.
void PDFFontCIDSystemInfo::SetRegistry(const std::string& text, bool replace) {
  RequireEditableCode21(*this, "PDFFontCIDSystemInfo", "SetRegistry");
  SetDictEntry(
      L"Registry",
      PDFLiteralString::Create(MultiByteStringToWide(text.c_str(), kCodePageAnsi), PDFString::ASCIIString),
      replace);
}

void PDFFontCIDSystemInfo::SetOrdering(const std::string& text, bool replace) {
  RequireEditableCode21(*this, "PDFFontCIDSystemInfo", "SetOrdering");
  SetDictEntry(
      L"Ordering",
      PDFLiteralString::Create(MultiByteStringToWide(text.c_str(), kCodePageAnsi), PDFString::ASCIIString),
      replace);
}

void PDFFontCIDSystemInfo::SetSupplement(std::int32_t value, bool replace) {
  RequireEditableCode21(*this, "PDFFontCIDSystemInfo", "SetSupplement");
  SetDictEntry(L"Supplement", PDFInteger::Create(value), replace);
}

// ---- PDFFontDescriptor ----
PDFFontDescriptor::PDFFontDescriptor(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFDictionary(byteOffset, byteSize, token),
      logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontDescriptor")) {
  // InitDefaultEntries is not virtual in this class, so the call needs no qualification, unlike
  // those in the font constructors.
  InitDefaultEntries();
}

PDFFontDescriptor::PDFFontDescriptor(const PDFFontDescriptor& other)
    : PDFDictionary(other), logger_(std::make_unique<PDFCoreLogger>(L"QORPDFCore.PDFFontDescriptor")) {}

PDFFontDescriptor::~PDFFontDescriptor() = default;

std::unique_ptr<PDFObj> PDFFontDescriptor::Clone() const {
  return std::make_unique<PDFFontDescriptor>(*this);
}

// Fills exactly the four keys that KeyRule requires, so a new descriptor is complete from the
// start. The font name and the zeros are placeholders until SetFontName, SetFlags and
// SetItalicAngle are called with replace set to true.
void PDFFontDescriptor::InitDefaultEntries() {
  SetDictEntryInternal(L"Type", PDFName::Create(L"FontDescriptor"), true);
  SetDictEntryInternal(L"FontName", PDFName::Create(L"name"), true);
  SetDictEntryInternal(L"Flags", PDFInteger::Create(0), true);
  SetDictEntryInternal(L"ItalicAngle", PDFInteger::Create(0), true);
}

// ItalicAngle and StemV may be any number when read, while their setters here write integers.
// FontBBox must pass the rectangle check, not merely be an array.
bool PDFFontDescriptor::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  PDFDoc* doc = GetDoc();
  if (key == L"Type") return Allowed([&] { return IsNameWithValue(value, doc, L"FontDescriptor"); });
  if (KeyIsOneOf(key, {L"Ascent", L"Descent", L"CapHeight", L"ItalicAngle", L"StemV"}))
    return Allowed([&] { return IsNumberValue(value, doc); });
  if (key == L"Flags") return Allowed([&] { return IsIntegerValue(value, doc); });
  if (key == L"FontBBox") return Allowed([&] { return IsRectangleValue(value, doc); });
  if (key == L"FontFile2") return Allowed([&] { return IsStreamValue(value, doc); });
  if (key == L"FontName") return Allowed([&] { return IsNameValue(value, doc); });
  return true;
}

bool PDFFontDescriptor::MatchesEntries(const PDFEntryMap& entries) const {
  return EntriesAllowedAndPresent(*this, entries, KeyRule());
}

// Metrics such as Ascent and FontBBox are checked when present but not required. IsMandatoryEntry
// repeats the same four keys.
const PDFKeyRule& PDFFontDescriptor::KeyRule() {
  static const PDFKeyRule rule({L"Type", L"FontName", L"Flags", L"ItalicAngle"}, L"FontDescriptor");
  return rule;
}

bool PDFFontDescriptor::IsMandatoryEntry(const std::wstring& key) const {
  return KeyIsOneOf(key, {L"Type", L"FontName", L"Flags", L"ItalicAngle"});
}

// Common path of the Ascent, Descent and CapHeight setters; method names the public setter in the
// exception. A refused write is wrapped with the key and the original cause.
void PDFFontDescriptor::SetReal(const wchar_t* key, double value, bool replace, const char* method) {
  if (!isEditable()) throw PDFException(kNotEditable, "PDFFontDescriptor", method, nullptr);
  try {
    SetDictEntry(key, PDFReal::Create(value), replace);
  } catch (const PDFException& e) {
    throw PDFException(std::wstring(L"Can't set ") + key, "PDFFontDescriptor", method, &e);
  }
}

// Unlike SetReal, it lets an exception from SetDictEntry through without wrapping it.
void PDFFontDescriptor::SetInteger(const wchar_t* key, std::int32_t value, bool replace, const char* method) {
  if (!isEditable()) throw PDFException(kNotEditable, "PDFFontDescriptor", method, nullptr);
  SetDictEntry(key, PDFInteger::Create(value), replace);
}

void PDFFontDescriptor::SetAscent(double value, bool replace) {
  SetReal(L"Ascent", value, replace, "SetAscent");
}
// The value is stored with the sign it is given; nothing here negates a depth below the baseline.
void PDFFontDescriptor::SetDescent(double value, bool replace) {
  SetReal(L"Descent", value, replace, "SetDescent");
}
void PDFFontDescriptor::SetCapHeight(double value, bool replace) {
  SetReal(L"CapHeight", value, replace, "SetCapHeight");
}
void PDFFontDescriptor::SetFlags(std::int32_t value, bool replace) {
  SetInteger(L"Flags", value, replace, "SetFlags");
}
void PDFFontDescriptor::SetItalicAngle(std::int32_t value, bool replace) {
  SetInteger(L"ItalicAngle", value, replace, "SetItalicAngle");
}
void PDFFontDescriptor::SetStemV(std::int32_t value, bool replace) {
  SetInteger(L"StemV", value, replace, "SetStemV");
}

void PDFFontDescriptor::SetFontName(const std::wstring& name, bool replace) {
  if (!isEditable()) throw PDFException(kNotEditable, "PDFFontDescriptor", "SetFontName", nullptr);
  SetDictEntry(L"FontName", PDFName::Create(name), replace);
}

// The order is lower left, then upper right: 0, -200, 1000, 800 is stored as [0 -200 1000 800].
// The corners are not sorted or compared here. The other overload does the storing.
void PDFFontDescriptor::SetFontBBox(double llx, double lly, double urx, double ury, bool replace) {
  if (!isEditable()) throw PDFException(kNotEditable, "PDFFontDescriptor", "SetFontBBox", nullptr);
  auto box = std::make_unique<PDFRealArray>();
  box->Add(llx).Add(lly).Add(urx).Add(ury);
  SetFontBBox(std::move(box), replace);
}

// Takes ownership of box. An exception while storing it is wrapped, with the original as its
// cause.
void PDFFontDescriptor::SetFontBBox(std::unique_ptr<PDFArray> box, bool replace) {
  if (!isEditable()) throw PDFException(kNotEditable, "PDFFontDescriptor", "SetFontBBox", nullptr);
  try {
    SetDictEntry(L"FontBBox", std::move(box), replace);
  } catch (const PDFException& e) {
    throw PDFException(L"Can't set FontBBox", "PDFFontDescriptor", "SetFontBBox", &e);
  }
}

void PDFFontDescriptor::SetFontFile2(const ByteVector& bytes, bool reuse) {
  SetFontDataStream(*this, L"FontFile2", bytes, reuse, L"Couldn't set FontFile2 value", "PDFFontDescriptor",
                    "SetFontFile2");
}

// Finds or creates the stream, fills it, and only then points the owner's entry at it. The owner
// must be editable and attached to a document, since a new stream has to become one of that
// document's objects.
PDFStreamContent* SetFontDataStream(PDFDictionary& owner, const wchar_t* key, const ByteVector& bytes,
                                    bool reuse, const wchar_t* failureText, const char* sourceClass,
                                    const char* method) {
  RequireEditableCode21(owner, sourceClass, method);
  RequireDoc(owner, sourceClass, method);
  PDFDoc* doc = owner.GetDoc();
  PDFStreamContent* stream = nullptr;
  // Reuse applies only if the entry really holds a stream. If it is absent or of another kind,
  // stream stays null and a new one is created below.
  if (reuse)
    stream = Allowed([&] { return IsStreamValue(owner.GetDictEntry(key), doc); })
                 ? ResolvePDFObj<PDFStreamContent>(owner.GetDictEntry(key), doc)
                 : nullptr;
  // Remembered for the catch block, which may remove only a stream that was added by this call.
  const bool created = stream == nullptr;
  if (created) {
    auto fresh = std::make_unique<PDFStreamContent>();
    // The raw pointer is taken before the move, because fresh is empty once the document owns the
    // stream.
    stream = fresh.get();
    doc->AddObject(std::move(fresh));
  }
  try {
    // A reused stream may carry parameters that describe its former encoding; left in place, they
    // would make readers decode the new Flate data wrongly.
    if (stream->GetDictEntry(L"DecodeParms") != nullptr) stream->Delete(L"DecodeParms");
    stream->SetFilter(L"FlateDecode", true);
    stream->SetDecodedData(bytes, doc);
    // Building a wstring compares the text of the key, not two pointers. Length1 is the size
    // before compression, so a program of 50000 bytes gets 50000 however small the Flate data is.
    if (std::wstring(key) == L"FontFile2")
      stream->SetDictEntry(L"Length1", PDFInteger::Create(static_cast<std::int32_t>(bytes.size())), true);
    // Linking comes last, so a failure in the steps above leaves the owner's entry as it was.
    owner.SetDictEntry(key, CreateDirect(stream), true);
  } catch (const PDFException& e) {
    // A reused stream stays in the document, together with any changes made to it before the
    // failure.
    if (created) doc->RemoveObject(stream);
    throw PDFException(failureText, 3, sourceClass, method, &e);
  }
  // The document keeps ownership; the caller gets only a pointer to the stream.
  return stream;
}

}  // namespace QORPDFCoreLib
