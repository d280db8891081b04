// Content URIs of detached XAdES signatures. The rest of the input after its first byte is
// checked in a block of exactly its bytes as a URI reference (QORCryptXmlLib::
// UriReferenceFault): an accepted one must decode as a verifier reads it, and its bytes
// written as escapes must decode back to the same bytes. It is checked as a content URI too
// (ContentUriFault, ContentUriRefusal) against the target's own reading: a URI reference is
// a content URI when it holds some character beside xs:anyURI's whitespace, no raw '#' and
// no escape "%00" (escapes read whole from the left: "%2500" is "%25" then "00"); an
// accepted one with no NUL byte of its own (C text, as the exports take) then decodes
// (XmlUriDecode) to its full length, one byte an escape.
// The rest up to its first NUL is also handed to both signing exports: to
// MrvxXadesSignDetached as it stands and to MrvSignXadesDetached as wide text when it is
// UTF-8. A content URI of XML characters signs in both families (with the test PKI's RSA
// key) into a document that opens with one signature; signing is slow, so that is tried only
// when the first byte's two low bits are 01. Any other URI, on every input, is refused with
// no document: MRVX_E_INVALID_ARGUMENT and the first family's invalid-parameter code.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "foundation/qorstd/Convert.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/mrvx_world.h"

namespace {

using QORCryptXmlLib::CXmlString;

constexpr std::int32_t kMrvInvalidParameter = static_cast<std::int32_t>(0x87880066u);

const std::string& Content() {
  static const std::string base64 = Base64Text("Obsah k podpisu\r\n", 17);
  return base64;
}

// The percent-decoding a verifier applies to the URI; 195 for a bad escape.
std::string Decoded(const std::string& text) {
  if (text.empty()) return text;
  CXmlString out;
  QORCryptXmlLib::XmlUriDecode(CXmlString(text.c_str()), out);
  return out.IsEmpty() ? std::string() : std::string(out.GetChars(), static_cast<std::size_t>(out.Length()));
}

// Every byte but ASCII letters, digits and "-._~/" as an escape.
std::string Escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// An accepted URI of XML characters decodes, and what it decodes to comes back through its
// escapes.
void CheckAccepted(std::string_view uri) {
  if (!qorstd::IsXmlText(uri)) return;
  std::string decoded;
  try {
    decoded = Decoded(std::string(uri));
    if (Decoded(Escaped(decoded)) != decoded) __builtin_trap();
  } catch (const QORCryptXmlLib::XmlException&) {
    __builtin_trap();
  }
}

// The escapes of a URI reference read whole from the left: their number, and whether one
// is "%00".
struct Escapes {
  std::size_t count = 0;
  bool nul = false;
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only for a text UriReferenceFault accepts: each of its '%' begins an escape of two
// hexadecimal digits.
Escapes ReadEscapes(std::string_view text) {
  Escapes escapes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text.size() - i < 3 || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) __builtin_trap();
    ++escapes.count;
    escapes.nul = escapes.nul || (text[i + 1] == '0' && text[i + 2] == '0');
    i += 2;
  }
  return escapes;
}

// Whether a URI reference names the whole of something outside the signature document.
bool NamesWholeContent(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") != std::string_view::npos &&
         text.find('#') == std::string_view::npos && !ReadEscapes(text).nul;
}

bool IsContentUri(std::string_view text) {
  return QORCryptXmlLib::UriReferenceFault(text) == nullptr && NamesWholeContent(text);
}

bool StartsWith(const std::wstring& text, std::wstring_view start) {
  return text.compare(0, start.size(), start) == 0;
}

// The content-URI check agrees with the target's reading, its refusal names which kind of
// fault it found, and an accepted URI decodes to one byte for each character or escape.
void CheckContentUri(std::string_view uri) {
  const wchar_t* fault = QORCryptXmlLib::ContentUriFault(uri);
  const bool reference = QORCryptXmlLib::UriReferenceFault(uri) == nullptr;
  if ((fault == nullptr) != (reference && NamesWholeContent(uri))) __builtin_trap();
  const std::wstring refusal = QORCryptXmlLib::ContentUriRefusal(uri, L"URI");
  if (fault == nullptr) {
    if (!refusal.empty()) __builtin_trap();
  } else if (!StartsWith(refusal, reference ? L"URI does not name the whole content: "
                                            : L"URI is not a URI reference: ") ||
             refusal.find(fault) == std::wstring::npos) {
    __builtin_trap();
  }
  if (fault != nullptr || uri.find('\0') != std::string_view::npos) return;
  const std::size_t expected = uri.size() - 2 * ReadEscapes(uri).count;
  try {
    CXmlString decoded;
    const int length = QORCryptXmlLib::XmlUriDecode(CXmlString(std::string(uri).c_str()), decoded);
    if (length < 0 || static_cast<std::size_t>(length) != expected ||
        static_cast<std::size_t>(decoded.Length()) != expected)
      __builtin_trap();
  } catch (const QORCryptXmlLib::XmlException&) {
    __builtin_trap();
  }
}

// A signed document (Base64 text) opens with one signature.
void CheckSigned(const char* document) {
  MrvXadesHandle* xades = nullptr;
  if (document == nullptr || MrvOpenXades(document, &xades) != MRV_OK) __builtin_trap();
  std::uint32_t count = 0;
  if (MrvGetXadesCountSignatures(xades, &count) != MRV_OK || count != 1) __builtin_trap();
  MrvCloseXades(xades);
}

// A content URI of XML characters signs in both families (when sign is true); any other URI
// is refused by both.
void SignThroughBothFamilies(const char* uri, bool sign) {
  const std::string_view text(uri);
  const bool signs = qorstd::IsXmlText(text) && IsContentUri(text);
  if (signs && !sign) return;
  char* signedXml = nullptr;
  const std::int32_t extended = MrvxXadesSignDetached(Content().c_str(), uri, 1, &signedXml);
  if (signs ? extended != 0 : (extended != MRVX_E_INVALID_ARGUMENT || signedXml != nullptr)) __builtin_trap();
  if (signedXml != nullptr) CheckSigned(signedXml);
  MrvxFreeBuffer(signedXml);
  if (!qorstd::IsUnicodeText(text)) return;
  const std::wstring wide = qorstd::ToWide(text, "UTF-8");
  const FuzzSigner& signer = TheRsaSigner();
  signedXml = nullptr;
  const std::int32_t first = MrvSignXadesDetached(1, signer.store, signer.certificate.c_str(),
                                                  Content().c_str(), wide.c_str(), &signedXml);
  if (signs ? first != MRV_OK : (first != kMrvInvalidParameter || signedXml != nullptr)) __builtin_trap();
  if (signedXml != nullptr) CheckSigned(signedXml);
  MrvFreeBuffer(signedXml);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartMrvxWorld("xml_content_uri");
  (void)TheRsaSigner();
  (void)Content();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  // The check reads a block of exactly the URI's bytes; the exports read C text.
  const fuzzing::ExactInput uri(data + 1, size - 1);
  if (QORCryptXmlLib::UriReferenceFault(uri.View()) == nullptr) CheckAccepted(uri.View());
  CheckContentUri(uri.View());
  SignThroughBothFamilies(fuzzing::ExactText(data + 1, size - 1).Chars(), (data[0] & 3) == 1);
  ERR_clear_error();
  return 0;
}
