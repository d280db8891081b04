/*
 * Keeps a PDF string as raw bytes, offers text and ASCII views on them, and writes them in
 * hexadecimal or parenthesised form. The setters check that the object is editable, replace the
 * bytes and mark the parents dirty; filling from a token and decrypting replace the bytes without
 * those steps. Both written forms take their bytes from BytesToWrite, which encrypts a copy where
 * needed, and only then apply their notation. The functions at the end read a string through a
 * reference and answer with a fallback value when that fails.
 */
#include "pdfcore/PDFString.h"

#include "pdfcore/Encodings.h"
#include "pdfcore/PDFDoc.h"
#include "pdfcore/PDFException.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFSecurityHandler.h"

namespace QORPDFCoreLib {

PDFString::PDFString(std::int32_t byteOffset, std::int32_t byteSize)
    : PDFObj(kPDFObjString, byteOffset, byteSize, nullptr) {}

// Shared by both kinds, which pass the token kind they accept and their own error: 30 for
// hexadecimal, 26 for literal. A null token gives 24 for either.
void PDFString::FillBytes(const PDFToken* token, PDFTokenKind kind, std::int32_t wrongKindCode,
                          const wchar_t* wrongKindText) {
  if (token == nullptr) ThrowPDFException(24, L"token is NULL");
  if (token->kind != kind) ThrowPDFException(wrongKindCode, wrongKindText);
  bytes_ = token->bytes;
}

void PDFString::SetByteString(const ByteVector& bytes) {
  RequireEditable(L"PDFString::SetByteString() : Object is not editable.");
  bytes_ = bytes;
  MarkParentsDirty();
}

std::wstring PDFString::GetTextString() const {
  // Either byte order mark selects UTF-16, so FE FF 00 41 goes that way and 41 42 is read as
  // PDFDocEncoding. The size test comes first because an empty or one-byte string has no second
  // byte to look at.
  if (bytes_.size() >= 2 &&
      ((bytes_[0] == 0xFE && bytes_[1] == 0xFF) || (bytes_[0] == 0xFF && bytes_[1] == 0xFE)))
    return UTF16Encoding(true, false).Decode(bytes_);
  return PDFDocEncoding().Decode(bytes_);
}

void PDFString::SetTextString(const std::wstring& text) {
  RequireEditable(L"PDFString::SetTextString() : Object is not editable.");
  // The mark written in front is what makes GetTextString choose UTF-16 when reading the value
  // back.
  bytes_ = UTF16Encoding(true, true).Encode(text);
  MarkParentsDirty();
}

std::wstring PDFString::GetASCIIString() const { return ASCIIEncoding().Decode(bytes_); }

void PDFString::SetASCIIString(const std::wstring& text) {
  RequireEditable(L"PDFString::SetASCIIString() : Object is not editable.");
  bytes_ = ASCIIEncoding().Encode(text);
  MarkParentsDirty();
}

std::wstring PDFString::GetString(std::int32_t type) const {
  switch (type) {
    case TextString:
      return GetTextString();
    case ASCIIString:
      return GetASCIIString();
    // Raw bytes have no single reading as text, so this type is known but refused with 62, while
    // an unknown number gives 3.
    case ByteString:
      ThrowPDFException(
          62,
          L"Unsupported string type specified (PDFString::ByteString). Use GetByteString() method "
          L"instead.");
    default:
      ThrowPDFException(3, L"Invalid value of the 'type' argument (" + std::to_wstring(type) + L").",
                        "PDFString", "GetString");
  }
}

void PDFString::SetString(const std::wstring& text, std::int32_t type) {
  switch (type) {
    case TextString:
      SetTextString(text);
      return;
    case ASCIIString:
      SetASCIIString(text);
      return;
    case ByteString:
      ThrowPDFException(
          62,
          L"Unsupported string type specified (PDFString::ByteString). Use SetByteString() method "
          L"instead.");
    default:
      ThrowPDFException(3, L"Invalid value of the 'type' argument (" + std::to_wstring(type) + L").",
                        "PDFString", "SetString");
  }
}

void PDFString::Decrypt() {
  PDFSecurityHandler* handler = GetDoc() != nullptr ? GetDoc()->GetSecurityHandler() : nullptr;
  if (handler == nullptr) ThrowPDFException(48, L"Security handler is not set", "PDFString", "Decrypt");
  // Overwrites the bytes in place, so it must run only once on each encrypted string.
  bytes_ = handler->Decrypt(this);
}

ByteVector PDFString::EncryptData(const ByteVector& bytes) {
  PDFSecurityHandler* handler = GetDoc() != nullptr ? GetDoc()->GetSecurityHandler() : nullptr;
  if (handler == nullptr) ThrowPDFException(48, L"Security handler is not set", "PDFString", "EncryptData");
  return handler->Encrypt(this, bytes);
}

ByteVector PDFString::BytesToWrite(bool encrypt) {
  // All three conditions must hold, so a string without a document is written plain even when
  // encryption is asked for. The member bytes_ stays unchanged either way.
  if (encrypt && GetDoc() != nullptr && GetDoc()->IsEncrypted()) return EncryptData(bytes_);
  return bytes_;
}

void PDFString::Encode(ByteVector& output, std::int32_t& offset) { Encode(output, offset, true); }

// Tries three tests, from strict to loose: same bytes, same moment, same text. Hexadecimal and
// literal strings can be equal, since the kind is not compared.
bool PDFString::IsEqual(const PDFObj* other) const {
  const PDFString* s = dynamic_cast<const PDFString*>(other);
  if (s == nullptr) return false;
  if (s->bytes_ == bytes_) return true;
  try {
    // Dates match by moment, not by spelling: D:20200101120000Z and D:20200101130000+01'00' both
    // mean 12:00 UTC. An error here only means that a string is no readable date, and the text
    // comparison follows.
    if (DecodeDate() == s->DecodeDate()) return true;
  } catch (const qorstd::QORException&) {
  }
  try {
    // Lets a UTF-16 string equal a PDFDocEncoding string with the same characters; text that
    // cannot be decoded counts as unequal.
    return GetTextString() == s->GetTextString();
  } catch (...) {
    return false;
  }
}

// ---- kinds ----
PDFHexString::PDFHexString(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFString(byteOffset, byteSize) {
  if (token != nullptr) FillInstanceViaToken(token);
}

std::unique_ptr<PDFHexString> PDFHexString::Create(const ByteVector& bytes) {
  auto s = std::make_unique<PDFHexString>();
  s->SetByteString(bytes);
  return s;
}

void PDFHexString::FillInstanceViaToken(const PDFToken* token) {
  FillBytes(token, HEX_STRING, 30, L"Not valid HexString token");
}

std::wstring PDFHexString::Dump(int indent, bool flat) const {
  return DumpIndent(indent, flat) + L"<HEXSTRING|" + std::to_wstring(GetByteString().size()) + L">";
}

std::unique_ptr<PDFObj> PDFHexString::Clone() const { return std::make_unique<PDFHexString>(*this); }

void PDFHexString::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  static const char kHex[] = "0123456789ABCDEF";
  RequireEditable(L"PDFHexString::Encode() : Object is not editable.");
  ByteVector data = BytesToWrite(encrypt);
  std::int32_t start = offset;
  ByteVector result;
  // Two digits for each byte plus the two angle brackets.
  result.reserve(data.size() * 2 + 2);
  result.push_back('<');
  for (unsigned char b : data) {
    // The high half comes first and zeros are kept, so the bytes 0A FF become <0AFF>.
    result.push_back(static_cast<unsigned char>(kHex[b >> 4]));
    result.push_back(static_cast<unsigned char>(kHex[b & 0xF]));
  }
  result.push_back('>');
  output = std::move(result);
  RecordEncoded(output, start, offset);
}

PDFLiteralString::PDFLiteralString(std::int32_t byteOffset, std::int32_t byteSize, const PDFToken* token)
    : PDFString(byteOffset, byteSize) {
  if (token != nullptr) FillInstanceViaToken(token);
}

std::unique_ptr<PDFLiteralString> PDFLiteralString::Create(const std::wstring& text, std::int32_t type) {
  auto s = std::make_unique<PDFLiteralString>();
  // The type decides how the text becomes bytes; ByteString throws here, as SetString refuses it.
  s->SetString(text, type);
  return s;
}

void PDFLiteralString::FillInstanceViaToken(const PDFToken* token) {
  FillBytes(token, LITERAL_STRING, 26, L"Not valid LiteralString token");
}

std::wstring PDFLiteralString::Dump(int indent, bool flat) const {
  // Debug text must not fail: bytes that are no valid text string show as ASCII.
  std::wstring text;
  try {
    text = GetTextString();
  } catch (...) {
    text = GetASCIIString();
  }
  return DumpIndent(indent, flat) + L"(" + text + L")";
}

std::unique_ptr<PDFObj> PDFLiteralString::Clone() const { return std::make_unique<PDFLiteralString>(*this); }

void PDFLiteralString::Encode(ByteVector& output, std::int32_t& offset, bool encrypt) {
  RequireEditable(L"PDFLiteralString::Encode() : Object is not editable.");
  ByteVector data = BytesToWrite(encrypt);
  std::int32_t start = offset;
  // Escaping follows encryption because encrypted bytes may contain parentheses or backslashes.
  // The escaped text is pure ASCII and holds no NUL, since a zero byte is written as \000, so
  // narrowing it to bytes loses nothing.
  output = WideToByteArray(EscapeLiteralString(data));
  RecordEncoded(output, start, offset);
}

std::wstring EscapeLiteralString(const ByteVector& bytes) {
  std::wstring out = L"(";
  int column = 0;
  for (unsigned char b : bytes) {
    const wchar_t* escape = nullptr;
    switch (b) {
      case 0x0A:
        escape = L"\\n";
        break;
      // A bare carriage return inside a literal string would be read back as a line feed, so it
      // has to be escaped.
      case 0x0D:
        escape = L"\\r";
        break;
      case 0x09:
        escape = L"\\t";
        break;
      case 0x08:
        escape = L"\\b";
        break;
      case 0x0C:
        escape = L"\\f";
        break;
      // Parentheses are escaped even when balanced, which spares the code from tracking pairs.
      case '(':
        escape = L"\\(";
        break;
      case ')':
        escape = L"\\)";
        break;
      case '\\':
        escape = L"\\\\";
        break;
      default:
        break;
    }
    if (escape != nullptr) {
      out += escape;
      column += 2;
    } else if (b < 0x20 || b > 0x7E) {
      // Writes three octal digits, so a digit that follows cannot be taken as part of the code.
      // Byte E9 is 3 * 64 + 5 * 8 + 1 and becomes \351.
      out.push_back(L'\\');
      out.push_back(static_cast<wchar_t>(L'0' + (b >> 6)));
      out.push_back(static_cast<wchar_t>(L'0' + ((b >> 3) & 7)));
      out.push_back(static_cast<wchar_t>(L'0' + (b & 7)));
      column += 3;
    } else {
      out.push_back(static_cast<wchar_t>(b));
      column += 1;
    }
    // A backslash before a line end is skipped by PDF readers, so the break adds nothing to the
    // value. The test runs after a complete character or escape and never splits one; with plain
    // characters the break follows the 201st.
    if (column > 200) {
      out += L"\\\n";
      column = 0;
    }
  }
  return out + L")";
}

template <typename Read, typename R>
static R StringValue(PDFObj* obj, PDFDoc* doc, R failure, Read read) {
  // Tries the literal kind, then the hexadecimal one; other objects give the failure value. The
  // type test stands outside the try block, so its own errors reach the caller.
  if (IsTypeof<PDFLiteralString>(obj, doc)) {
    try {
      return read(ResolvePDFObj<PDFLiteralString>(obj, doc));
    } catch (const PDFException&) {
      return failure;
    }
  }
  if (IsTypeof<PDFHexString>(obj, doc)) {
    try {
      return read(ResolvePDFObj<PDFHexString>(obj, doc));
    } catch (const PDFException&) {
      return failure;
    }
  }
  return failure;
}

std::int64_t GetPDFDateValue(PDFObj* obj, PDFDoc* doc) {
  return StringValue(obj, doc, std::int64_t{-1}, [](PDFString* s) { return s->DecodeDate(); });
}

std::wstring GetPDFTextStringValue(PDFObj* obj, PDFDoc* doc) {
  // The fallback is an empty string, so callers cannot tell a missing or unreadable string from an
  // empty one.
  return StringValue(obj, doc, std::wstring(), [](PDFString* s) { return s->GetTextString(); });
}

}  // namespace QORPDFCoreLib
