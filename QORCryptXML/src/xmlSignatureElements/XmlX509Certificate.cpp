/*
 * Turns a distinguished-name text into pairs of dotted object identifier and UTF-8 value and asks
 * a certificate whether its issuer or subject holds them. The text passes through
 * SplitNameComponents, then ParseNameComponents, which resolves the type and the value of a
 * component separately. The stages hand their results on through out parameters and share nothing
 * but a constant table of type names. A false from one stage ends the comparison, and CompareNames
 * turns exceptions into false too.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlX509Certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "foundation/cutil/qor_charset.h"
#include "platform/common/OsslPtr.h"

namespace QORCryptXmlLib {
namespace XmlX509Certificate {
namespace {

// CryptoAPI spellings of attribute types (lower case) and OpenSSL's names for them.
const std::map<std::string, std::string> kAttributeTypeMap = {
    {"g", "GN"},
    {"serialnumber", "serialNumber"},
    {"street", "street"},
    {"givenname", "givenName"},
    {"surname", "surname"},
    {"t", "title"},
};

// An identifier must fit here with its terminating zero; ResolveAttributeType refuses a longer one
// instead of using a cut text.
constexpr std::size_t kOidTextBytes = 1024;

// Releases the C string of QOR_Str_UnescapeToCharset with free, since delete would not match it.
struct CFree {
  void operator()(char* p) const noexcept { std::free(p); }
};

// The string of a DER PrintableString, IA5String or UTF8String, in that order of trial.
platform::Asn1StringPtr DecodeDirectoryString(const unsigned char* der, long length) {
  using Decoder = ASN1_STRING* (*)(ASN1_STRING**, const unsigned char**, long);
  // A decoder takes just its own DER tag, so the first one that succeeds also settles the string
  // type.
  const Decoder decoders[] = {
      reinterpret_cast<Decoder>(d2i_ASN1_PRINTABLESTRING),
      reinterpret_cast<Decoder>(d2i_ASN1_IA5STRING),
      reinterpret_cast<Decoder>(d2i_ASN1_UTF8STRING),
  };
  for (Decoder decode : decoders) {
    // The d2i functions move the pointer they are given, so a fresh cursor is needed for each
    // trial.
    const unsigned char* cursor = der;
    ASN1_STRING* decoded = decode(nullptr, &cursor, length);
    if (decoded != nullptr) return platform::Asn1StringPtr(decoded);
  }
  return nullptr;
}

}  // namespace

bool SplitNameComponents(const std::string& text, const std::string& separator,
                         std::vector<std::string>& out) {
  if (separator.empty() || text.empty()) return false;
  bool inQuotes = false;
  bool escaped = false;
  std::string component;
  // Unescaped blanks at the end of the component, dropped when a "+" ends it.
  std::size_t trailingBlanks = 0;
  // Blanks are counted as they are added and any other piece resets the count, so the "+" case
  // knows how much to cut.
  auto append = [&](const std::string& piece, bool blank) {
    component += piece;
    trailingBlanks = blank ? trailingBlanks + 1 : 0;
  };
  for (char c : text) {
    if (escaped) {
      // The backslash stays because ParseNameComponents unescapes later: "CN=a\, b,O=c" gives
      // "CN=a\, b" and "O=c". An escaped blank counts as text and survives a following "+".
      append(c == '\\' ? std::string("\\\\") : std::string("\\") + c, false);
      escaped = false;
      continue;
    }
    switch (c) {
      case '\\':
        escaped = true;
        break;
      case '"':
        inQuotes = !inQuotes;
        trailingBlanks = 0;
        break;
      case ',':
      case '+':
        if (inQuotes) {
          append(std::string(1, c), false);
          break;
        }
        // "CN=a  +O=b" holds six characters with two trailing blanks here, so erase(4) leaves
        // "CN=a". Blanks before a comma are kept.
        if (c == '+') component.erase(component.size() - trailingBlanks);
        out.push_back(component);
        component.clear();
        trailingBlanks = 0;
        break;
      case ' ':
        // Leading blanks are dropped: "CN=a, O=b" gives "O=b" as its second component.
        if (inQuotes || !component.empty()) append(" ", !inQuotes);
        break;
      default:
        append(std::string(1, c), false);
        break;
    }
  }
  // An empty component in the middle gets past this test, but ParseNameComponents refuses it for
  // want of an equals sign.
  if (inQuotes || escaped || component.empty()) return false;
  out.push_back(component);
  return true;
}

bool ParseNameComponents(const std::vector<std::string>& components, qorstd::QORVector<NamePair>& out) {
  for (const std::string& component : components) {
    std::unique_ptr<char, CFree> unescaped(QOR_Str_UnescapeToCharset(nullptr, component.c_str(), "utf-8"));
    if (!unescaped) return false;
    const std::string text(unescaped.get());
    // The first equals sign divides, so "CN=a=b" has the value "a=b".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    std::string oid;
    std::string value;
    if (!ResolveAttributeType(text.substr(0, equals), oid)) return false;
    if (!ParseAttributeValue(text.substr(equals + 1), value)) return false;
    out.emplace_back(oid, value);
  }
  return true;
}

std::string MapAttributeType(const std::string& type) {
  if (type.compare(0, 4, "OID.") == 0) return type.substr(4);
  std::string lower = type;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto found = kAttributeTypeMap.find(lower);
  // An unmapped type keeps its own spelling, because OpenSSL's name lookup is case-sensitive.
  return found != kAttributeTypeMap.end() ? found->second : type;
}

bool ResolveAttributeType(const std::string& type, std::string& oid) {
  if (type.empty()) return false;
  const std::string name = MapAttributeType(type);
  // Short names, long names and any dotted identifier (also one OpenSSL has no name for).
  platform::Asn1ObjectPtr object(OBJ_txt2obj(name.c_str(), 0));
  // OpenSSL's undefined object has length zero and names no attribute.
  if (!object || OBJ_length(object.get()) == 0) return false;
  char text[kOidTextBytes];
  const int length = OBJ_obj2txt(text, sizeof text, object.get(), 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return false;
  oid.assign(text, static_cast<std::size_t>(length));
  return true;
}

// A value led by "#" is hex of a DER string: "#0C0161" is a UTF8String of one byte and gives "a".
// A lone "#" is plain text.
bool ParseAttributeValue(const std::string& value, std::string& out) {
  if (value.size() < 2 || value[0] != '#') {
    out = value;
    return true;
  }
  const std::string hex = value.substr(1);
  if (hex.size() % 2 != 0) return false;
  qorstd::QORByteArray der;
  try {
    for (std::size_t i = 0; i < hex.size(); i += 2) der.push_back(XmlHexPairToByte(hex[i], hex[i + 1]));
  } catch (...) {
    return false;
  }
  platform::Asn1StringPtr decoded = DecodeDirectoryString(der.GetData(), static_cast<long>(der.size()));
  if (!decoded) return false;
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, decoded.get());
  // Takes ownership before the length is tested, so the early return frees the buffer too.
  platform::OsslBuffer<unsigned char> owned(utf8);
  if (length <= 0 || utf8 == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  return true;
}

bool CompareNames(const std::wstring& name, const QORCrypt2Lib::X509Certificate& certificate, int which) {
  try {
    const std::string text = XmlWideToUtf8(name.c_str());
    if (text.empty()) return false;
    std::vector<std::string> components;
    if (!SplitNameComponents(text, ",", components)) return false;
    qorstd::QORVector<NamePair> pairs;
    if (!ParseNameComponents(components, pairs)) return false;
    return certificate.MatchNameEntries(pairs, which);
  } catch (...) {
    return false;
  }
}

bool CompareIssuer(const QORCrypt2Lib::X509Certificate& certificate, const std::wstring& name) {
  return CompareNames(name, certificate, 0);
}

bool CompareSubject(const QORCrypt2Lib::X509Certificate& certificate, const std::wstring& name) {
  return CompareNames(name, certificate, 1);
}

}  // namespace XmlX509Certificate
}  // namespace QORCryptXmlLib
