/*
 * Turns an exception's numeric code into a fixed description and a result code, both looked up in
 * one table whenever they are asked for. The message given at the throw plays no part in either
 * lookup.
 */
#include "extapi/MrvxException.h"

#include "extapi/ResultCodes.h"

namespace MrvxApi {
namespace {

struct CodeEntry {
  std::int32_t code;
  const wchar_t* text;
  std::int32_t result;
};

constexpr const wchar_t* kUnspecifiedText = L"Unspecified error";

// Codes must stay unique, as Find returns the first match. The result names are the namespace's
// constants, not the class constants spelled the same.
constexpr CodeEntry kCodes[] = {
    {0, L"No error occured.", kOk},
    {100, L"Invalid parameter value.", kInvalidArgument},
    {101, L"An internal error.", kUnspecified},
    {102, L"Method call is invalid for the object's current state.", kInvalidState},
    {103, kUnspecifiedText, kUnspecified},
    {104, L"Base64 decoding error.", kBase64Failed},
    {105, L"Base64 encoding error.", kBase64Failed},
    {106, L"Could not read or write a file.", kFileFailed},
    {107, L"Not implemented.", kUnspecified},
    {108, L"Invalid path.", kInvalidPath},
    {109, L"Required XML element not found.", kInvalidPath},
    {110, L"Required element's attribute not found.", kInvalidPath},
    {111, L"Value of XML element/attribut is not valid.", kInvalidPath},
    {112, L"Error while parsing XML.", kInvalidPath},
    {113, L"Signer's certificate not found.", kNoSigner},
    {114, L"Signer's certificate not found in store.", kSignerNotInStore},
    {115, L"Signer's certificate not valid.", kSignerNotValid},
};

const CodeEntry* Find(std::int32_t code) {
  for (const auto& entry : kCodes)
    if (entry.code == code) return &entry;
  return nullptr;
}

}  // namespace

std::wstring MrvxException::GetDescription() const {
  const CodeEntry* entry = Find(GetErrorNumber());
  return entry ? entry->text : kUnspecifiedText;
}

// The copy is made with new, so whoever receives the pointer has to delete it.
qorstd::QORException* MrvxException::Clone() const { return new MrvxException(*this); }

void MrvxException::Throw() const { throw MrvxException(*this); }

std::int32_t MrvxException::GetResultCode() const {
  const CodeEntry* entry = Find(GetErrorNumber());
  // The qualifier is needed: inside the class a plain kUnspecified is the internal code 103, not a
  // result code.
  return entry ? entry->result : MrvxApi::kUnspecified;
}

void ThrowMrvxException(std::int32_t code, const wchar_t* message) {
  // A null message becomes empty text, so the constructor is not handed a null pointer.
  throw MrvxException(code, message ? message : L"");
}

}  // namespace MrvxApi
