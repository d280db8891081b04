/*
 * Keeps a PDF dictionary as a map from key to owned value, and clones, compares, encodes and edits
 * it. An entry may hold a null value, which the walks over the map have to allow for. Public edits
 * first require an editable object, then test the rules, and only then change the map, set parents
 * and mark the parents dirty. Derived classes shape this through the virtual IsAllowedEntry,
 * IsMandatoryEntry and ShouldDecryptEntry. Document and revision changes are passed down to the
 * values.
 */
#include "pdfcore/PDFDictionary.h"

#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFEntryCodec.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFStreamContent.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

constexpr const char* kClass = "PDFDictionary";
constexpr const wchar_t* kNotEditable = L"Object is not editable";

}  // namespace

// Appends key, one space and value to output. The running offset is the position in the whole
// output, not in this buffer, and the Encode calls are relied on to advance it for their own
// bytes.
void AppendNamedEntry(ByteVector& output, std::int32_t& running, const std::wstring& key, PDFObj& value,
                      bool encrypt) {
  PDFName name;
  name.SetValue(key);
  // Encode may replace its buffer instead of appending, as PDFDictionary::Encode does, so each
  // part goes into a piece of its own first.
  ByteVector piece;
  name.Encode(piece, running);
  output.insert(output.end(), piece.begin(), piece.end());
  output.push_back(' ');
  running += 1;
  piece.clear();
  value.Encode(piece, running, encrypt);
  output.insert(output.end(), piece.begin(), piece.end());
}

// The document is dereferenced at once, so doc must not be null.
PDFObj* GetObjectFromDoc(PDFDoc* doc, std::int32_t objectNumber, std::int32_t revision, bool decrypt) {
  return doc->GetObject(objectNumber, revision, decrypt);
}

// A value that fails to resolve with a PDFCoreException counts as empty, like a null one. The
// answer refers either to the name object's own text or to a static string, so it must not outlive
// that object.
const std::wstring& GetNameValueOrEmpty(PDFObj* obj, PDFDoc* doc) {
  static const std::wstring kEmpty;
  try {
    PDFName* name = ResolvePDFObj<PDFName>(obj, doc);
    return name != nullptr ? name->GetValue() : kEmpty;
  } catch (const PDFCoreException&) {
    return kEmpty;
  }
}

PDFDictionary::PDFDictionary(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFNonPrimitiveObj(kPDFObjDictionary, byteOffset, byteSize, token) {}

PDFDictionary::PDFDictionary(std::int32_t type, std::int32_t byteOffset, std::int32_t byteSize,
                             const PDFToken* token)
    : PDFNonPrimitiveObj(type, byteOffset, byteSize, token) {}

// The map owns its values, so a copy needs clones of them, made for this dictionary as their new
// holder.
PDFDictionary::PDFDictionary(const PDFDictionary& other) : PDFNonPrimitiveObj(other) {
  CloneEntries(other.entries_, entries_, this);
}

PDFDictionary::~PDFDictionary() = default;

void PDFDictionary::FillInstanceViaToken(const PDFToken*) {}

// Null values are shown as NULL here, while Encode leaves them out. A negative indent gives no
// tabs.
std::wstring PDFDictionary::Dump(int indent, bool flat) const {
  std::wstring tabs(indent > 0 ? static_cast<std::size_t>(indent) : 0, L'\t');
  std::wstring text = DumpIndent(indent, flat) + L"<<\n";
  for (const auto& [key, value] : entries_) {
    text += tabs + L"/" + key + L"\t" + (value != nullptr ? value->Dump(indent + 1, true) : L"NULL") + L"\n";
  }
  return text + tabs + L">>";
}

// Builds a plain PDFDictionary, so a derived class has to override this to keep its type in a
// copy.
std::unique_ptr<PDFObj> PDFDictionary::Clone() const { return std::make_unique<PDFDictionary>(*this); }

void PDFDictionary::ClearDirty() {
  RequireEditable(kNotEditable, kClass, "ClearDirty");
  SetDirtyFlag(false);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->ClearDirty();
}

void PDFDictionary::SetDoc(PDFDoc* doc) {
  PDFObj::SetDoc(doc);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetDoc(doc);
}

void PDFDictionary::SetRevision(std::int32_t revision) {
  PDFObj::SetRevision(revision);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetRevision(revision);
}

// Only the document is handed down: the values' parent is still this dictionary. GetDoc() is read
// after the base call so that they get the document in force by then.
void PDFDictionary::SetParent(PDFObj* parent) {
  PDFObj::SetParent(parent);
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetDoc(GetDoc());
}

// Stream content is refused before the dictionary cast, even if its entries match. With equal
// sizes and unique keys, finding each key of this map in the other proves the key sets equal. A
// null value equals only another null.
bool PDFDictionary::IsEqual(const PDFObj* other) const {
  if (dynamic_cast<const PDFStreamContent*>(other) != nullptr) return false;
  const PDFDictionary* d = dynamic_cast<const PDFDictionary*>(other);
  if (d == nullptr || d->entries_.size() != entries_.size()) return false;
  for (const auto& [key, value] : entries_) {
    auto it = d->entries_.find(key);
    if (it == d->entries_.end()) return false;
    if (value != nullptr ? !value->IsEqual(it->second.get()) : it->second != nullptr) return false;
  }
  return true;
}

// Answers the sum of errors found here and below. The values are tested against object number 0
// and this dictionary as parent.
int PDFDictionary::CheckConsistency(std::int32_t expectedRevision, std::int32_t expectedObjectNumber,
                                    const PDFObj* expectedParent) const {
  int errors = PDFObj::CheckConsistency(expectedRevision, expectedObjectNumber, expectedParent);
  for (const auto& [key, value] : entries_)
    if (value != nullptr) errors += value->CheckConsistency(expectedRevision, 0, this);
  return errors;
}

// Encode asks the same ShouldDecryptEntry, so an entry left as it is on reading is also written
// unencrypted.
void PDFDictionary::Decrypt() {
  for (auto& [key, value] : entries_)
    if (value != nullptr && ShouldDecryptEntry(key)) value->Decrypt();
}

// Positions are counted in running while start keeps the beginning. From offset 100, "<<" leads to
// 102, a key written as "/A" to 104 and the space to 105, where the value starts. The finished
// bytes replace what output held.
void PDFDictionary::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  RequireEditable(kNotEditable, kClass, "Encode");
  std::int32_t start = offset;
  std::int32_t running = offset;
  ByteVector result = {'<', '<'};
  running += 2;
  for (auto& [key, value] : entries_) {
    if (value != nullptr) AppendNamedEntry(result, running, key, *value, encrypt && ShouldDecryptEntry(key));
  }
  result.push_back('>');
  result.push_back('>');
  output = std::move(result);
  RecordEncoded(output, start, offset);
}

void PDFDictionary::Encode(ByteVector& output, std::int32_t& offset) { Encode(output, offset, true); }

// On true the dictionary owns newObj and the caller owns oldObj; on false nothing has changed
// hands. A null oldObj matches nothing, so entries with null values are not mistaken for it.
bool PDFDictionary::ReplaceChildObj(PDFObj* oldObj, PDFObj* newObj) {
  RequireEditable(kNotEditable, kClass, "ReplaceChildObj");
  for (auto& [key, value] : entries_) {
    if (value.get() == oldObj && oldObj != nullptr) {
      (void)value.release();  // the caller owns oldObj from now on
      value.reset(newObj);
      MarkParentsDirty();
      return true;
    }
  }
  return false;
}

bool PDFDictionary::ShouldDecryptEntry(const std::wstring&) const { return true; }

// Hands the value to the caller. A null value counts as absent and its key stays. The mandatory
// test comes before any change, so a refusal leaves the dictionary as it was.
std::unique_ptr<PDFObj> PDFDictionary::Remove(const std::wstring& key) {
  RequireEditable(kNotEditable, kClass, "Remove");
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second == nullptr) return nullptr;
  if (IsMandatoryEntry(key))
    ThrowPDFException(3, L"This entry is mandatory and cannot be removed", kClass, "Remove");
  it->second->SetParent(nullptr);
  // The value has to leave the map before the erase, which would otherwise destroy it.
  std::unique_ptr<PDFObj> value = std::move(it->second);
  entries_.erase(it);
  MarkParentsDirty();
  return value;
}

// Follows the same tests as Remove, but erasing the entry destroys the value, so pointers to it
// become invalid.
void PDFDictionary::Delete(const std::wstring& key) {
  RequireEditable(kNotEditable, kClass, "Delete");
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second == nullptr) return;
  if (IsMandatoryEntry(key))
    ThrowPDFException(3, L"This entry is mandatory and cannot be deleted", kClass, "Delete");
  entries_.erase(it);
  MarkParentsDirty();
}

bool PDFDictionary::IsAllowedEntry(const std::wstring&, const PDFObj*) const { return true; }

bool PDFDictionary::MatchesDictionary(const PDFDictionary* other) const {
  return other != nullptr && MatchesEntries(other->entries_);
}

// Tests only the entries that are present: an empty map matches, and a missing mandatory entry
// goes unnoticed.
bool PDFDictionary::MatchesEntries(const PDFEntryMap& entries) const {
  for (const auto& [key, value] : entries)
    if (!IsAllowedEntry(key, value.get())) return false;
  return true;
}

bool PDFDictionary::IsMandatoryEntry(const std::wstring&) const { return false; }

// Null means either a missing key or a null value. The dictionary still owns the object, so the
// pointer lasts only until the entry is replaced or removed.
PDFObj* PDFDictionary::GetDictEntry(std::wstring_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

std::unique_ptr<PDFObj> PDFDictionary::SetDictEntry(const std::wstring& key, std::unique_ptr<PDFObj> value,
                                                    bool deleteOld) {
  RequireEditable(kNotEditable, kClass, "SetDictEntry");
  return SetDictEntryInternal(key, std::move(value), deleteOld);
}

// Does the work without the editable test, which the public overload makes. Answers the replaced
// value when deleteOld is false, otherwise null.
std::unique_ptr<PDFObj> PDFDictionary::SetDictEntryInternal(const std::wstring& key,
                                                            std::unique_ptr<PDFObj> value, bool deleteOld) {
  if (!IsAllowedEntry(key, value.get()))
    ThrowPDFException(3, L"Not allowed value for this key", kClass, "SetDictEntry");
  std::unique_ptr<PDFObj> dropped;
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second != nullptr) {
    // Two unique_ptrs would own one object here; without the release, the stored entry would be
    // deleted while still in use.
    if (it->second.get() == value.get()) {
      (void)value.release();  // the same object again: it stays where it is
    } else {
      dropped = std::move(it->second);
      if (!deleteOld) dropped->SetParent(nullptr);
    }
  }
  // Must be read before value is moved into the map. It is the new object, or the one already
  // there when the same object was passed. It is null for a null value, since the old one has been
  // moved out; the key then stays with a null entry.
  PDFObj* stored = value != nullptr ? value.get() : (it != entries_.end() ? it->second.get() : nullptr);
  if (value != nullptr)
    entries_.insert_or_assign(key, std::move(value));
  else if (it == entries_.end())
    entries_.emplace(key, nullptr);
  if (stored != nullptr) {
    stored->SetParent(this);
    stored->SetRevision(GetRevision());
  }
  MarkParentsDirty();
  if (deleteOld) dropped.reset();
  return dropped;
}

// The rules are tested before anything moves, so after a refusal the caller's map is intact. The
// answer holds the old entries, or is empty when deleteOld is set.
PDFEntryMap PDFDictionary::SetDict(PDFEntryMap&& entries, bool deleteOld) {
  RequireEditable(kNotEditable, kClass, "SetDict");
  if (!MatchesEntries(entries))
    ThrowPDFException(3, L"Dictionary doesn't comply with requirements of this stream type", kClass,
                      "SetDict");
  return ReplaceEntries(std::move(entries), deleteOld);
}

// Skips both the editable test and the entry rules, so the caller answers for them; the old values
// are destroyed.
void PDFDictionary::SetDictUnchecked(PDFEntryMap&& entries) { ReplaceEntries(std::move(entries), true); }

PDFEntryMap PDFDictionary::ReplaceEntries(PDFEntryMap&& entries, bool deleteOld) {
  PDFEntryMap old = std::move(entries_);
  // The old values are detached first, as the caller may keep them beyond this dictionary's life.
  for (auto& [key, value] : old)
    if (value != nullptr) value->SetParent(nullptr);
  if (deleteOld) old.clear();
  entries_ = std::move(entries);
  // A moved-from map is valid but unspecified, so it is emptied explicitly.
  entries.clear();
  for (auto& [key, value] : entries_)
    if (value != nullptr) value->SetParent(this);
  MarkParentsDirty();
  return old;
}

// Tested here as well as in SetDictEntry, so that this error comes out unwrapped. Other
// PDFExceptions are wrapped with the key, such as "Can't set Foo", and keep the first one as their
// cause.
void PDFDictionary::StoreTyped(const std::wstring& key, std::unique_ptr<PDFObj> value, bool deleteOld,
                               const char* method) {
  if (!isEditable()) throw PDFException(kNotEditable, kClass, method, nullptr);
  try {
    SetDictEntry(key, std::move(value), deleteOld);
  } catch (const PDFException& e) {
    throw PDFException(L"Can't set " + key, kClass, method, &e);
  }
}

void PDFDictionary::SetDictEntry(const std::wstring& key, const ByteVector& bytes, bool deleteOld) {
  StoreTyped(key, PDFHexString::Create(bytes), deleteOld, "SetDictEntry<>");
}

// A wide string given here becomes a name, not a text string; SetDictEntryString stores text.
void PDFDictionary::SetDictEntry(const std::wstring& key, const std::wstring& name, bool deleteOld) {
  StoreTyped(key, PDFName::Create(name), deleteOld, "SetDictEntry<>");
}

void PDFDictionary::SetDictEntry(const std::wstring& key, std::int32_t value, bool deleteOld) {
  StoreTyped(key, PDFInteger::Create(value), deleteOld, "SetDictEntry<>");
}

void PDFDictionary::SetDictEntry(const std::wstring& key, double value, bool deleteOld) {
  StoreTyped(key, PDFReal::Create(value), deleteOld, "SetDictEntry<>");
}

void PDFDictionary::SetDictEntryString(const std::wstring& key, const std::wstring& text,
                                       std::int32_t stringType, bool deleteOld) {
  // Tested before the string is created, so a dictionary that is not editable is reported ahead of
  // any error from building the text.
  if (!isEditable()) throw PDFException(kNotEditable, kClass, "SetDictEntryString<>", nullptr);
  StoreTyped(key, PDFLiteralString::Create(text, stringType), deleteOld, "SetDictEntryString<>");
}

// A missing key and a value of another type give the same error 3. The answer refers to the name's
// own text.
const std::wstring& PDFDictionary::GetDictEntryValue(const std::wstring& key) const {
  PDFObj* entry = GetDictEntry(key);
  if (IsTypeof<PDFName>(entry, GetDoc())) {
    PDFName* name = ResolvePDFObj<PDFName>(entry, GetDoc());
    if (name != nullptr) return name->GetValue();
  }
  const std::string typeName = PDFTypeName<PDFName>();
  ThrowPDFException(
      3, L"Key " + key + L" doesn't exists or is not a " + std::wstring(typeName.begin(), typeName.end()),
      kClass, "GetDictEntryValue");
}

// An integer 5 comes back as 5.0. With useDefault the default serves for a value that is no number
// as well as for a missing key.
double PDFDictionary::GetDictEntryNumber(const std::wstring& key, bool useDefault,
                                         double defaultValue) const {
  PDFObj* entry = GetDictEntry(key);
  if (IsTypeof<PDFReal>(entry, GetDoc())) return ResolvePDFObj<PDFReal>(entry, GetDoc())->GetValue();
  if (IsTypeof<PDFInteger>(entry, GetDoc())) return ResolvePDFObj<PDFInteger>(entry, GetDoc())->GetValue();
  if (useDefault) return defaultValue;
  ThrowPDFException(3, key + L" doesn't exists or is not a number", kClass, "GetDictEntryNumber");
}

}  // namespace QORPDFCoreLib
