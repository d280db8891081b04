/*
 * Keeps a PDF stream as a dictionary plus raw encoded bytes, and converts between those bytes,
 * their decoded form and the written form. Reading ends in Decode, which takes the parameters and
 * filter names from the dictionary and runs the filters in array order; SetDecodedData runs them
 * backwards to make new raw bytes. Decode also fills decodeParms_, which the single-filter methods
 * then use. Decryption replaces the raw bytes in place, while Encode encrypts a copy.
 */
#include "pdfcore/PDFStreamContent.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "pdfcore/PDFArray.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSecurityHandler.h"

namespace QORPDFCoreLib {

using namespace std::string_view_literals;

namespace {

constexpr const char* kClass = "PDFStreamContent";
constexpr const wchar_t* kNotEditable = L"Object is not editable";

}  // namespace

PDFStreamContent::PDFStreamContent() : PDFDictionary(kPDFObjStream, 0, 0, nullptr) {}

PDFStreamContent::PDFStreamContent(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFDictionary(kPDFObjStream, byteOffset, byteSize, nullptr) {
  // A null token is allowed here and leaves the data empty, whereas a direct call of
  // FillInstanceViaToken with null throws.
  if (token != nullptr) FillInstanceViaToken(token);
}

void PDFStreamContent::FillInstanceViaToken(const PDFToken* token) {
  if (token == nullptr) ThrowPDFException(3, L"token is NULL", kClass, "FillInstanceViaToken");
  if (token->kind != STREAM_DATA)
    ThrowPDFException(3, L"Not valid StreamContent token", kClass, "FillInstanceViaToken");
  data_ = token->bytes;
}

std::wstring PDFStreamContent::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"<STREAM|" + std::to_wstring(data_.size()) + L"-" +
         PDFDictionary::Dump(indent, true);
}

std::unique_ptr<PDFObj> PDFStreamContent::Clone() const { return std::make_unique<PDFStreamContent>(*this); }

// Compares dictionary entries first and decoded data last, so the costly decoding runs only when
// the dictionaries agree. The raw bytes are not compared: two different compressed forms of the
// same content count as equal.
bool PDFStreamContent::IsEqual(const PDFObj* other) const {
  const PDFStreamContent* s = dynamic_cast<const PDFStreamContent*>(other);
  if (s == nullptr || s->GetSize() != GetSize()) return false;
  for (const auto& [key, value] : GetEntries()) {
    PDFObj* theirs = s->GetDictEntry(key);
    // Looks in the map itself, so that a key missing there is not taken for a key whose value is
    // null.
    if (s->GetEntries().find(key) == s->GetEntries().end()) return false;
    if (value == nullptr || theirs == nullptr) {
      // At least one side is null here, so the entries match only if both are.
      if (value.get() != theirs) return false;
    } else if (!value->IsEqual(theirs)) {
      return false;
    }
  }
  try {
    // Decoding writes decodeParms_, so it cannot be const; comparing two streams therefore
    // refreshes that field in both.
    auto* self = const_cast<PDFStreamContent*>(this);
    auto* them = const_cast<PDFStreamContent*>(s);
    return self->GetDecodedData(GetDoc()) == them->GetDecodedData(s->GetDoc());
  } catch (const qorstd::QORException&) {
    return false;
  }
}

void PDFStreamContent::Decrypt() {
  // The dictionary's part runs before the handler is checked, so error 48 can come after that part
  // has been done.
  PDFDictionary::Decrypt();
  PDFSecurityHandler* handler = GetDoc() != nullptr ? GetDoc()->GetSecurityHandler() : nullptr;
  if (handler == nullptr) ThrowPDFException(48, L"Security handler is not set", kClass, "Decrypt");
  // The result overwrites the raw bytes and nothing here records that, so a second call would hand
  // already decrypted bytes to the handler.
  data_ = handler->Decrypt(this);
}

ByteVector PDFStreamContent::EncryptData(const ByteVector& bytes) {
  PDFSecurityHandler* handler = GetDoc() != nullptr ? GetDoc()->GetSecurityHandler() : nullptr;
  if (handler == nullptr) ThrowPDFException(48, L"Security handler is not set", kClass, "EncryptData");
  return handler->Encrypt(this, bytes);
}

void PDFStreamContent::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  RequireEditable(kNotEditable, kClass, "Encode");
  bool encrypted = encrypt && GetDoc() != nullptr && GetDoc()->IsEncrypted();
  // Works on a copy: data_ stays plain, and the stream can be written or decoded again afterwards.
  ByteVector d = encrypted ? EncryptData(data_) : data_;
  std::int32_t start = offset;
  // Length must count the bytes as written, so it is set after encryption, which may change the
  // size, and before the dictionary is encoded below. The last argument replaces an older value.
  SetDictEntry(L"Length", PDFInteger::Create(static_cast<std::int32_t>(d.size())), true);
  // The dictionary gets its own running offset, so the caller's offset still marks the start of
  // the stream when RecordEncoded receives the whole output.
  std::int32_t running = offset;
  ByteVector result;
  PDFDictionary::Encode(result, running, encrypted);
  static const char kOpen[] = "\nstream\n";
  static const char kClose[] = "\nendstream";
  // The counts 8 and 10 are the text lengths without the closing zero byte: two line feeds plus
  // six letters here, one line feed plus nine letters below.
  result.insert(result.end(), kOpen, kOpen + 8);
  result.insert(result.end(), d.begin(), d.end());
  result.insert(result.end(), kClose, kClose + 10);
  output = std::move(result);
  RecordEncoded(output, start, offset);
}

bool PDFStreamContent::IsAllowedEntry(const std::wstring& key, const PDFObj* value) const {
  if (!PDFDictionary::IsAllowedEntry(key, value)) return false;
  // Only Filter has a rule beyond the dictionary's own: it must be a name or an array of names,
  // directly or through a reference. An empty array passes, as the loop finds nothing to refuse.
  if (key != L"Filter"sv) return true;
  auto* v = const_cast<PDFObj*>(value);
  try {
    if (IsTypeof<PDFName>(v, GetDoc())) return true;
    if (!IsTypeof<PDFArray>(v, GetDoc())) return false;
    PDFArray* array = ResolvePDFObj<PDFArray>(v, GetDoc());
    for (std::uint32_t i = 0; i < array->GetSize(); ++i)
      if (!IsTypeof<PDFName>(array->GetEntry(i), GetDoc())) return false;
    return true;
  } catch (const PDFCoreException&) {
    return false;
  }
}

void PDFStreamContent::SetData(const ByteVector& bytes) {
  RequireEditable(kNotEditable, kClass, "SetData");
  // Stores the bytes as they are and runs no filter, so they must already be encoded the way
  // Filter says.
  data_ = bytes;
  MarkParentsDirty();
}

// Standard exceptions (std::bad_alloc among them) leave the decoding calls only as the
// PDF core's general error, PDFCoreException 6.
ByteVector PDFStreamContent::GetDecodedData(PDFDoc* doc) try {
  // Empty data returns before the dictionary is read, so a bad Filter or DecodeParms goes
  // unreported for an empty stream.
  if (data_.empty()) return {};
  return DecodeData(data_, doc);
} catch (const std::exception&) {
  RethrowAsPDFCoreError(nullptr, 6, L"GetDecodedData: Unknown exception occurred");
}

// Gives one element for a single name and an empty list when Filter is absent, which callers take
// to mean that the data is stored unfiltered. The method argument only names the caller in the
// wrapped error.
std::vector<std::wstring> PDFStreamContent::FilterNames(PDFDoc* doc, const char* method) {
  std::vector<std::wstring> names;
  PDFObj* filter = GetDictEntry(L"Filter");
  if (filter == nullptr) return names;
  try {
    if (IsTypeof<PDFName>(filter, doc)) {
      names.push_back(ResolvePDFObj<PDFName>(filter, doc)->GetValue());
      return names;
    }
    PDFArray* array = ResolvePDFObj<PDFArray>(filter, doc);
    if (array == nullptr)
      ThrowPDFException(3, L"obj has bad data type", PDFTypeName<PDFArray>(), "ResolvePDFObj");
    for (std::uint32_t i = 0; i < array->GetSize(); ++i) {
      PDFName* name = ResolvePDFObj<PDFName>(array->GetEntry(i), doc);
      if (name == nullptr)
        ThrowPDFException(3, L"obj has bad data type", PDFTypeName<PDFName>(), "ResolvePDFObj");
      names.push_back(name->GetValue());
    }
  } catch (const PDFException& e) {
    throw PDFException(L"Bad PDFObj type in Filter value", kClass, method, &e);
  }
  return names;
}

ByteVector PDFStreamContent::DecodeData(const ByteVector& raw, PDFDoc* doc) {
  // Decodes the bytes given, not data_, and lets errors through as thrown, unlike the GetDecoded
  // methods.
  return Decode(raw, doc, FlateDecodeFilter::kWholeStream, nullptr);
}

ByteVector PDFStreamContent::GetDecodedPrefix(PDFDoc* doc, std::size_t wanted) try {
  if (data_.empty()) return {};
  return Decode(data_, doc, wanted, nullptr);
} catch (const std::exception&) {
  RethrowAsPDFCoreError(nullptr, 6, L"GetDecodedPrefix: Unknown exception occurred");
}

CompactBytes PDFStreamContent::GetDecodedCompact(PDFDoc* doc) try {
  CompactBytes compact;
  if (!data_.empty()) Decode(data_, doc, FlateDecodeFilter::kWholeStream, &compact);
  return compact;
} catch (const std::exception&) {
  RethrowAsPDFCoreError(nullptr, 6, L"GetDecodedData: Unknown exception occurred");
}

// One allowance for the whole chain: every stage's output counts against the stream's cap
// (taken from the raw size) and the document's budget. With compact given, the last stage's
// output goes there instead of into the answer.
ByteVector PDFStreamContent::Decode(const ByteVector& raw, PDFDoc* doc, std::size_t wanted,
                                    CompactBytes* compact) {
  DecodeParms parms;
  parms.DecodeFromDict(GetDictEntry(L"DecodeParms"), doc);
  // Assigned only after the whole dictionary has been read, so an error in it leaves the previous
  // parameters in place.
  decodeParms_ = parms;
  std::vector<std::wstring> names = FilterNames(doc, "DecodeData");
  if (names.empty()) {
    // Without filters the raw bytes are the answer, cut to the wanted length: of 100 bytes, 16
    // wanted gives 16 and 500 wanted gives 100. No allowance exists yet, so nothing is charged.
    if (compact == nullptr) return ByteVector(raw.begin(), raw.begin() + std::min(raw.size(), wanted));
    *compact = MakeCompact(raw);
    return {};
  }
  DecodeAllowance allowance(DecodeAllowance::StreamLimit(raw.size()),
                            doc != nullptr ? doc->GetDecodeBudget() : nullptr);
  ByteVector data;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != L"FlateDecode") ThrowPDFException(3, L"Unknown filter", kClass, "DecodeDataWithFilter");
    // The first stage needs a copy because raw belongs to the caller; later stages take over the
    // previous output without copying it.
    ByteVector input = i == 0 ? ByteVector(raw) : std::move(data);
    const bool last = i + 1 == names.size();
    // Only the last stage may stop at the wanted length. Earlier stages run to the end, because
    // their output is input for the next one and its needed size is not known.
    auto filter = FlateDecodeFilter::ForDecoding(std::move(input), decodeParms_, &allowance,
                                                 last ? wanted : FlateDecodeFilter::kWholeStream);
    if (last && compact != nullptr) {
      *compact = filter.DecodeCompact();
      return {};
    }
    data = filter.Decode();
  }
  return data;
}

void PDFStreamContent::SetDecodedData(const ByteVector& bytes, PDFDoc* doc) {
  RequireEditable(kNotEditable, kClass, "SetDecodedData");
  // Parents are marked before the filters run, but data_ is replaced only at the end, so a failing
  // filter leaves the old bytes.
  MarkParentsDirty();
  std::vector<std::wstring> names = FilterNames(doc, "SetDecodedData");
  ByteVector data = bytes;
  // Encoding undoes the decoding order: for an array [A B] decoding runs A then B, so B must
  // encode first and A last.
  for (auto it = names.rbegin(); it != names.rend(); ++it) data = EncodeDataWithFilter(*it, data);
  data_ = std::move(data);
}

void PDFStreamContent::SetDecodedText(const std::wstring& text, PDFDoc* doc) {
  // Reports the name SetDecodedData, the public method through which callers arrive here.
  if (!isEditable()) throw PDFException(kNotEditable, kClass, "SetDecodedData", nullptr);
  SetDecodedData(WideToByteArray(text), doc);
}

void PDFStreamContent::SetFilter(const std::wstring& filterName, bool replace) {
  if (!isEditable()) throw PDFException(kNotEditable, kClass, "SetFilter", nullptr);
  std::unique_ptr<PDFObj> name = PDFName::Create(filterName);
  try {
    SetFilter(std::move(name), replace);
  } catch (const PDFException& e) {
    throw PDFException(L"Can't set filter", kClass, "SetFilter", &e);
  }
}

void PDFStreamContent::SetFilter(std::unique_ptr<PDFObj> filter, bool replace) {
  if (!isEditable()) throw PDFException(kNotEditable, kClass, "SetFilter", nullptr);
  // Changes the dictionary only and does not encode data_ again. Set the filter before calling
  // SetDecodedData, which reads it from the dictionary.
  SetDictEntry(L"Filter", std::move(filter), replace);
}

ByteVector PDFStreamContent::DecodeDataWithFilter(const std::wstring& name, const ByteVector& raw) {
  if (name != L"FlateDecode") ThrowPDFException(3, L"Unknown filter", kClass, "DecodeDataWithFilter");
  // Uses decodeParms_ as it stands; the dictionary is not read here.
  return FlateDecodeFilter::ForDecoding(raw, decodeParms_).Decode();
}

ByteVector PDFStreamContent::EncodeDataWithFilter(const std::wstring& name, const ByteVector& bytes) {
  if (name != L"FlateDecode") ThrowPDFException(3, L"Unknown filter", kClass, "EncodeDataWithFilter");
  return FlateDecodeFilter::ForEncoding(bytes, decodeParms_).Encode();
}

void DecodeParms::DecodeFromDict(PDFObj* object, PDFDoc* doc) {
  if (object == nullptr) {
    // Zero marks the absence of parameters. It cannot come from a dictionary, since the check
    // below refuses it.
    Predictor = 0;
    return;
  }
  // Compares the exact type, so a class derived from PDFDictionary, such as a stream, is refused
  // too.
  if (typeid(*object) != typeid(PDFDictionary))
    ThrowPDFException(6, L"DecodeParms dictionary is not a dictionary", "DecodeParms", "DecodeFromDict");
  auto* dict = static_cast<PDFDictionary*>(object);
  PDFInteger* predictor = ResolvePDFObj<PDFInteger>(dict->GetDictEntry(L"Predictor"), doc);
  if (predictor == nullptr)
    ThrowPDFException(6, L"Predictor is not a integer", "DecodeParms", "DecodeFromDict");
  Predictor = predictor->GetValue();
  // Accepts 2 and everything from 10 up; 9, for example, throws.
  if (Predictor != 2 && Predictor < 10)
    ThrowPDFException(6, L"Invalid predictor value", "DecodeParms", "DecodeFromDict");
  auto read = [&](const wchar_t* key, std::int32_t& field) {
    // The default goes in first and survives when the key is missing. With only Predictor given,
    // Columns and Colors are 1 and BitsPerComponent is 8.
    field = 1;
    if (PDFInteger* v = ResolvePDFObj<PDFInteger>(dict->GetDictEntry(key), doc)) field = v->GetValue();
  };
  read(L"Columns", Columns);
  read(L"Colors", Colors);
  BitsPerComponent = 8;
  if (PDFInteger* v = ResolvePDFObj<PDFInteger>(dict->GetDictEntry(L"BitsPerComponent"), doc))
    BitsPerComponent = v->GetValue();
}

}  // namespace QORPDFCoreLib
