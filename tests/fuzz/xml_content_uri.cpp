// Content URIs of detached XAdES signatures. The rest of the input after its first byte is
// checked as a content URI (QORCryptXmlLib::UriReferenceFault); an accepted one must decode
// as a verifier reads it, and its bytes written as escapes must decode back to the same
// bytes. When the first byte's two low bits are 01, the rest up to its first NUL is also
// handed to both signing exports: to MrvxXadesSignDetached as it stands and to
// MrvSignXadesDetached as wide text when it is UTF-8. A URI the check accepts, that holds
// only XML characters and names something outside the document (neither empty nor "#...")
// signs in both families (with the test PKI's RSA key) into a document that opens with one
// signature; any other is refused with no document.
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

// A signed document (Base64 text) opens with one signature.
void CheckSigned(const char* document) {
  MrvXadesHandle* xades = nullptr;
  if (document == nullptr || MrvOpenXades(document, &xades) != MRV_OK) __builtin_trap();
  std::uint32_t count = 0;
  if (MrvGetXadesCountSignatures(xades, &count) != MRV_OK || count != 1) __builtin_trap();
  MrvCloseXades(xades);
}

void SignThroughBothFamilies(const char* uri) {
  const std::string_view text(uri);
  const bool signs = qorstd::IsXmlText(text) && QORCryptXmlLib::UriReferenceFault(text) == nullptr &&
                     !text.empty() && text.front() != '#';
  char* signedXml = nullptr;
  const std::int32_t extended = MrvxXadesSignDetached(Content().c_str(), uri, 1, &signedXml);
  if ((extended == 0) != signs || (extended != 0 && signedXml != nullptr)) __builtin_trap();
  if (signedXml != nullptr) CheckSigned(signedXml);
  MrvxFreeBuffer(signedXml);
  if (!qorstd::IsUnicodeText(text)) return;
  const std::wstring wide = qorstd::ToWide(text, "UTF-8");
  const FuzzSigner& signer = TheRsaSigner();
  signedXml = nullptr;
  const std::int32_t first = MrvSignXadesDetached(1, signer.store, signer.certificate.c_str(),
                                                  Content().c_str(), wide.c_str(), &signedXml);
  if ((first == MRV_OK) != signs ||
      (first != MRV_OK && (first != kMrvInvalidParameter || signedXml != nullptr)))
    __builtin_trap();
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
  if ((data[0] & 3) == 1) SignThroughBothFamilies(fuzzing::ExactText(data + 1, size - 1).Chars());
  ERR_clear_error();
  return 0;
}
