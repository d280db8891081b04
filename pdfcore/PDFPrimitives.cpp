/*
 * Implements the simple PDF values: null, booleans, integers, reals, names and indirect
 * references. A value comes from a parser token, whose kind must match the class except for null,
 * or from Create and SetValue where the class has them. Dump then gives readable text, and Encode
 * gives the bytes to be written. Encode and SetValue both start with the editable check, so an
 * object that fails it can still be read, dumped, cloned and compared. SetValue ends by marking
 * the parents dirty, which code that assigns a value directly would miss.
 */
#include "pdfcore/PDFPrimitives.h"

#include <locale>
#include <sstream>

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFNumberText.h"

namespace QORPDFCoreLib {
namespace {

// When there is no NUL, find gives npos and substr returns the whole text, so that case needs no
// test.
std::wstring UpToNul(const std::wstring& s) { return s.substr(0, s.find(L'\0')); }

// Each char becomes one wide character with no decoding, which suits the plain ASCII of a
// formatted number.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Gives null for a null pointer as well as for another class, so the IsEqual methods answer false
// for null without a check of their own.
template <typename T>
const T* As(const PDFObj* o) {
  return dynamic_cast<const T*>(o);
}

}  // namespace

// ---- PDFNull ----
PDFNull::PDFNull(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjNull, byteOffset, byteSize, token) {}
// There is no value to read, so the token is ignored: unlike in the other classes, neither a null
// token nor one of the wrong kind throws.
void PDFNull::FillInstanceViaToken(const PDFToken*) {}
std::wstring PDFNull::Dump(int indent, bool flat) const { return DumpIndent(indent, flat) + L"null"; }
std::unique_ptr<PDFObj> PDFNull::Clone() const { return std::make_unique<PDFNull>(*this); }
bool PDFNull::IsEqual(const PDFObj* other) const { return As<PDFNull>(other) != nullptr; }
// The Encode methods here share this pattern. The editable check comes first, so that a throw
// leaves output untouched; the start position is saved before RecordEncoded is given offset; and
// output is replaced, not appended to.
void PDFNull::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFNull::Encode() : Object is not editable.");
  std::int32_t start = offset;
  output = WideToByteArray(L"null");
  RecordEncoded(output, start, offset);
}

// ---- PDFBoolean ----
PDFBoolean::PDFBoolean(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjBoolean, byteOffset, byteSize, token) {
  // The guard is needed because a null token is the default argument, yet FillInstanceViaToken
  // throws on null. Being called from a constructor, the virtual call runs this class's version
  // even when a derived object is being built.
  if (token != nullptr) FillInstanceViaToken(token);
}
void PDFBoolean::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind == TRUE_KEYWORD)
    value_ = 1;
  else if (token->kind == FALSE_KEYWORD)
    value_ = 0;
  else
    ThrowPDFException(29, L"Not valid boolean token");
}
std::wstring PDFBoolean::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + (value_ == 1 ? L"true" : L"false");
}
std::unique_ptr<PDFObj> PDFBoolean::Clone() const { return std::make_unique<PDFBoolean>(*this); }
bool PDFBoolean::IsEqual(const PDFObj* other) const {
  const PDFBoolean* b = As<PDFBoolean>(other);
  return b != nullptr && b->value_ == value_;
}
void PDFBoolean::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFBoolean::Encode() : Object is not editable.");
  std::int32_t start = offset;
  output = WideToByteArray(value_ == 1 ? L"true" : L"false");
  RecordEncoded(output, start, offset);
}

// ---- PDFInteger ----
PDFInteger::PDFInteger(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjInteger, byteOffset, byteSize, token) {
  if (token != nullptr) FillInstanceViaToken(token);
}
// The value goes in through SetValue, so a freshly built object has to pass the editable check.
std::unique_ptr<PDFInteger> PDFInteger::Create(std::int32_t value) {
  auto obj = std::make_unique<PDFInteger>();
  obj->SetValue(value);
  return obj;
}
void PDFInteger::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind != INTEGER) ThrowPDFException(27, L"Not valid Integer token");
  value_ = token->intValue;
}
std::wstring PDFInteger::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + std::to_wstring(value_);
}
std::unique_ptr<PDFObj> PDFInteger::Clone() const { return std::make_unique<PDFInteger>(*this); }
// Numbers compare by value across the two classes, so integer 3 equals real 3.0. The conversion
// loses nothing, because a double holds each 32-bit integer exactly. PDFReal::IsEqual mirrors
// this; change both together to keep equality symmetric.
bool PDFInteger::IsEqual(const PDFObj* other) const {
  if (const PDFInteger* i = As<PDFInteger>(other)) return i->value_ == value_;
  if (const PDFReal* r = As<PDFReal>(other)) return r->GetValue() == static_cast<double>(value_);
  return false;
}
void PDFInteger::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFInteger::Encode() : Object is not editable.");
  std::int32_t start = offset;
  output = WideToByteArray(std::to_wstring(value_));
  RecordEncoded(output, start, offset);
}
void PDFInteger::SetValue(std::int32_t value) {
  // Checked before the assignment, so a refused change leaves the old value in place and the
  // parents unmarked.
  RequireEditable(L"PDFInteger::SetValue() : Object is not editable.");
  value_ = value;
  MarkParentsDirty();
}

// ---- PDFReal ----
PDFReal::PDFReal(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjReal, byteOffset, byteSize, token) {
  if (token != nullptr) FillInstanceViaToken(token);
}
std::unique_ptr<PDFReal> PDFReal::Create(double value) {
  auto obj = std::make_unique<PDFReal>();
  obj->SetValue(value);
  return obj;
}
// An INTEGER token is refused with code 25, so a whole number without a fraction has to be read as
// a PDFInteger.
void PDFReal::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind != REAL) ThrowPDFException(25, L"Not valid Real token");
  value_ = token->realValue;
  decimals_ = token->decimals;
}
std::wstring PDFReal::Dump(int indent, bool flat) const {
  std::wostringstream out;
  // The classic locale keeps the decimal point a "." whatever the global locale is. The stream's
  // default precision of six significant digits applies, so 3.14159265 dumps as 3.14159; Encode
  // does not use this text.
  out.imbue(std::locale::classic());
  out << value_;
  return DumpIndent(indent, flat) + out.str();
}
std::unique_ptr<PDFObj> PDFReal::Clone() const { return std::make_unique<PDFReal>(*this); }
bool PDFReal::IsEqual(const PDFObj* other) const {
  if (const PDFReal* r = As<PDFReal>(other)) return r->value_ == value_;
  if (const PDFInteger* i = As<PDFInteger>(other)) return static_cast<double>(i->GetValue()) == value_;
  return false;
}
void PDFReal::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFReal::Encode() : Object is not editable.");
  std::int32_t start = offset;
  // A negative decimals_ means that no count came from a token, so the general format is used. A
  // token with value 1.5 and two decimals goes through FormatRealFixed(1.5, 2) instead.
  std::string text = decimals_ < 0 ? FormatRealGeneral(value_, 20) : FormatRealFixed(value_, decimals_);
  output = WideToByteArray(Widen(text));
  RecordEncoded(output, start, offset);
}
// Because decimals_ stays, a real read with two decimals and then set to 0.125 is still encoded
// with two.
void PDFReal::SetValue(double value) {
  RequireEditable(L"PDFReal::SetValue() : Object is not editable.");
  value_ = value;
  MarkParentsDirty();
}

// ---- PDFName ----
PDFName::PDFName(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjName, byteOffset, byteSize, token) {
  if (token != nullptr) FillInstanceViaToken(token);
}
std::unique_ptr<PDFName> PDFName::Create(const std::wstring& value) {
  auto obj = std::make_unique<PDFName>();
  obj->SetValue(value);
  return obj;
}
void PDFName::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind != NAME) ThrowPDFException(28, L"Not valid Name token");
  // The view lets the text be cut at the first NUL without copying it; with no NUL, all of it is
  // kept.
  std::wstring_view text = token->text;
  value_ = PDFKey(text.substr(0, text.find(L'\0')));
}
std::wstring PDFName::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"/" + value_.Text();
}
std::unique_ptr<PDFObj> PDFName::Clone() const { return std::make_unique<PDFName>(*this); }
// Only the text before the first NUL counts, as in EncodeNameText, so two names that are written
// alike because of that cut also compare equal.
bool PDFName::IsEqual(const PDFObj* other) const {
  const PDFName* n = As<PDFName>(other);
  return n != nullptr && UpToNul(n->value_.Text()) == UpToNul(value_.Text());
}

// Works byte by byte: "A B" gives "/A#20B", and an empty value gives just "/".
std::wstring EncodeNameText(const std::wstring& value) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out = L"/";
  for (wchar_t ch : value) {
    // PDF does not allow a zero byte in a name, not even as #00, so the name ends here.
    if (ch == L'\0') break;
    // Only the low eight bits are kept, so callers must pass one byte per character and not wider
    // Unicode text.
    unsigned b = static_cast<std::uint32_t>(ch) & 0xFF;
    bool delimiter = b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' ||
                     b == ']' || b == '{' || b == '}';
    // "#" must be escaped because it introduces an escape itself, and a bare delimiter would end
    // the name for a reader. The range also sends the space, "!", "~" and bytes from 0x7F up to
    // the escape branch.
    if (b != '#' && b >= 0x22 && b <= 0x7D && !delimiter) {
      out.push_back(static_cast<wchar_t>(b));
    } else {
      out.push_back(L'#');
      // High digit first: 0xE9 gives kHex[14] and kHex[9], so "#e9".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

void PDFName::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFName::Encode() : Object is not editable.");
  std::int32_t start = offset;
  output = WideToByteArray(EncodeNameText(value_.Text()));
  RecordEncoded(output, start, offset);
}
// The text is not cut at a NUL here as it is for a token; IsEqual and Encode disregard what
// follows one.
void PDFName::SetValue(const std::wstring& value) {
  RequireEditable(L"PDFName::SetValue() : Object is not editable.");
  value_ = PDFKey(value);
  MarkParentsDirty();
}

// ---- PDFReferenceObj ----
PDFReferenceObj::PDFReferenceObj(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFObj(kPDFObjReference, byteOffset, byteSize, token) {
  if (token != nullptr) FillInstanceViaToken(token);
}
std::unique_ptr<PDFReferenceObj> PDFReferenceObj::Create(std::int32_t objectNumber, std::int32_t generation) {
  auto obj = std::make_unique<PDFReferenceObj>();
  obj->SetValue(PDFObjectId{objectNumber, generation});
  return obj;
}
void PDFReferenceObj::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind != REFERENCE) ThrowPDFException(36, L"Not valid ReferenceObj token");
  target_ = token->reference;
}
// The bars mark this as dump text, such as |12 0 R|; Encode writes the same reference as 12 0 R.
std::wstring PDFReferenceObj::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"|" + std::to_wstring(target_.objectNumber) + L" " +
         std::to_wstring(target_.generation) + L" R|";
}
std::unique_ptr<PDFObj> PDFReferenceObj::Clone() const { return std::make_unique<PDFReferenceObj>(*this); }
// Compares which object is named, not its content, and the revision plays no part.
bool PDFReferenceObj::IsEqual(const PDFObj* other) const {
  const PDFReferenceObj* r = As<PDFReferenceObj>(other);
  return r != nullptr && r->target_.objectNumber == target_.objectNumber &&
         r->target_.generation == target_.generation;
}
void PDFReferenceObj::Encode(ByteVector& output, std::int32_t& offset) {
  RequireEditable(L"PDFReferenceObj::Encode() : Object is not editable.");
  std::int32_t start = offset;
  // The casts write both numbers as unsigned, whereas Dump prints them signed.
  output = WideToByteArray(std::to_wstring(static_cast<std::uint32_t>(target_.objectNumber)) + L" " +
                           std::to_wstring(static_cast<std::uint32_t>(target_.generation)) + L" R");
  RecordEncoded(output, start, offset);
}
void PDFReferenceObj::SetValue(PDFObjectId target) {
  RequireEditable(L"PDFReferenceObj::SetValue() : Object is not editable.");
  target_ = target;
  MarkParentsDirty();
}
// Makes a single lookup by object number and this reference's own revision; the generation is not
// passed on. ResolvePDFObj is the one that loops over chains of references and checks the class of
// the result.
PDFObj* PDFReferenceObj::GetObject(PDFDoc* doc) const {
  if (doc == nullptr) ThrowPDFException(32, L"doc is NULL");
  return doc->GetObject(target_.objectNumber, GetRevision(), true);
}

// Despite its name this needs an indirect object: a direct one has no object number to refer to
// and throws code 37, and null throws code 22. The object is only read, and the caller owns the
// new reference.
std::unique_ptr<PDFReferenceObj> CreateDirect(const PDFObj* obj) {
  if (obj == nullptr) ThrowPDFException(22, L"CreateDirect: obj is null");
  if (obj->IsDirect()) ThrowPDFException(37, L"CreateDirect: can't create PDFReferenceObj for direct object");
  return PDFReferenceObj::Create(obj->GetObjectNumber(), obj->GetGenerationNumber());
}

}  // namespace QORPDFCoreLib
