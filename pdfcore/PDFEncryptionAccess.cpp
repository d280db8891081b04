// The encryption dictionary's entries as the security handler reads them.
#include "pdfcore/PDFEncryptionDictionary.h"
#include "pdfcore/PDFResolve.h"
#include "pdfcore/PDFString.h"

namespace QORPDFCoreLib {
namespace {

// In PDF this names the crypt filter that passes data through unchanged.
const std::wstring kIdentity = L"Identity";

// The getters below treat a null result as an absent entry. The pointer is borrowed and must not
// be deleted.
template <typename T>
T* Entry(const PDFDictionary& dict, const wchar_t* key) {
  return ResolvePDFObj<T>(dict.GetDictEntry(key), dict.GetDoc());
}

// Turns a null result into an exception that names the calling getter, which is why the getters
// using it can dereference the result without a test.
template <typename T>
T* Mandatory(const PDFDictionary& dict, const wchar_t* key, const wchar_t* message, const char* method) {
  T* value = Entry<T>(dict, key);
  if (value == nullptr) ThrowPDFException(6, message, "PDFStandardEncryptionDictionary", method);
  return value;
}

}  // namespace

std::int32_t PDFEncryptionDictionary::GetV() const {
  PDFInteger* v = Entry<PDFInteger>(*this, L"V");
  return v != nullptr ? v->GetValue() : 0;
}

std::int32_t PDFEncryptionDictionary::GetLength() const {
  PDFInteger* length = Entry<PDFInteger>(*this, L"Length");
  // The length counts bits, so 128 stands for a key of 16 bytes.
  return length != nullptr ? length->GetValue() : 40;
}

std::wstring PDFEncryptionDictionary::GetStmF() const {
  PDFName* name = Entry<PDFName>(*this, L"StmF");
  return name != nullptr ? name->GetValue() : kIdentity;
}

std::wstring PDFEncryptionDictionary::GetStrF() const {
  PDFName* name = Entry<PDFName>(*this, L"StrF");
  return name != nullptr ? name->GetValue() : kIdentity;
}

// Callers must test for null, since this getter has no default to offer.
PDFDictionary* PDFEncryptionDictionary::GetCF() const { return Entry<PDFDictionary>(*this, L"CF"); }

std::int32_t PDFStandardEncryptionDictionary::GetR() const {
  return Mandatory<PDFInteger>(*this, L"R", L"R entry not present", "GetR")->GetValue();
}

ByteVector PDFStandardEncryptionDictionary::GetOValue() const {
  return Mandatory<PDFString>(*this, L"O", L"O entry not present", "GetOValue")->GetByteString();
}

ByteVector PDFStandardEncryptionDictionary::GetUValue() const {
  return Mandatory<PDFString>(*this, L"U", L"U entry not present", "GetUValue")->GetByteString();
}

std::int32_t PDFStandardEncryptionDictionary::GetPValue() const {
  // The permission flags are read as a signed number, so negative values are normal: -4 has all
  // bits set but the lowest two.
  return Mandatory<PDFInteger>(*this, L"P", L"P entry not present", "GetPValue")->GetValue();
}

bool PDFStandardEncryptionDictionary::GetEncryptMetadata() const {
  PDFBoolean* value = Entry<PDFBoolean>(*this, L"EncryptMetadata");
  // Only an entry that is present and not 1 turns this off.
  return value == nullptr || value->GetValue() == 1;
}

}  // namespace QORPDFCoreLib
