/*
 * Builds and reads two CMS attributes, one holding a MIME type and one a content hint. Each object
 * keeps the raw X509_ATTRIBUTE beside the strings decoded from it, and the two must change
 * together. Parse drops the old state, stores the attribute, checks its OID and then fills the
 * strings. A hint has no MIME field of its own: its type is picked out of the description text.
 */
#include "QORCrypt2/src/cms/ContentAttributes.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include <new>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kIdData = "1.2.840.113549.1.7.1";
constexpr wchar_t kContentTypeMarker[] = L"Content-Type:";

std::wstring FromUtf8(const ASN1_STRING* text) {
  const int length = ASN1_STRING_length(text);
  // Empty text skips the conversion. The length is passed explicitly because ASN.1 string data
  // need not end in a NUL.
  if (length <= 0) return L"";
  return qorstd::ConvertToWide(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<std::size_t>(length), "UTF-8");
}

// Characters outside this set end the MIME type, such as the semicolon before a charset.
bool IsMimeCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
         c == L'-' || c == L'.' || c == L'/';
}

}  // namespace

MimeTypeAttribute::MimeTypeAttribute(const wchar_t* mimeType) {
  if (mimeType == nullptr) ThrowCryptException(102, L"MimeTypeAttribute - pwszMimeType is null");
  const std::string utf8 = qorstd::WideToUtf8(mimeType);
  if (utf8.empty()) ThrowCryptException(108, L"");
  AsnStringOwner text(ASN1_UTF8STRING_new());
  if (!text || !ASN1_STRING_set(text.get(), utf8.data(), static_cast<int>(utf8.size())))
    ThrowCryptException(108, L"");
  AsnObjectOwner object(OBJ_txt2obj(kOid, 1));
  if (!object) ThrowCryptException(101, L"");
  // The attribute takes copies of the object and the text, so both owners still free their own.
  // Length -1 marks the value as a finished ASN.1 string.
  m_pAttr = X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), V_ASN1_UTF8STRING, text.get(), -1);
  if (m_pAttr == nullptr) ThrowCryptException(108, L"");
  m_sMimeType = mimeType;
}

MimeTypeAttribute::MimeTypeAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

MimeTypeAttribute::MimeTypeAttribute(const MimeTypeAttribute& other) : m_sMimeType(other.m_sMimeType) {
  CopyAttributeFrom(other);
}

MimeTypeAttribute& MimeTypeAttribute::operator=(const MimeTypeAttribute& other) {
  // Self-assignment returns early, before the attribute is replaced from itself.
  if (this == &other) return *this;
  CopyAttributeFrom(other);
  m_sMimeType = other.m_sMimeType;
  return *this;
}

MimeTypeAttribute::~MimeTypeAttribute() { ReleaseX509Attr(); }

void MimeTypeAttribute::Clear() {
  ReleaseX509Attr();
  m_sMimeType.clear();
}

void MimeTypeAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"MimeTypeAttribute - attr is empty");
}

// The previous state is gone once the null check has passed, so a later failure does not bring it
// back.
void MimeTypeAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"MimeTypeAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  const ASN1_TYPE* value = SingleAttributeValue(m_pAttr);
  // A missing value or another string type is no error here; it just leaves the MIME type empty.
  if (value != nullptr && value->type == V_ASN1_UTF8STRING) m_sMimeType = FromUtf8(value->value.utf8string);
}

ContentHintAttribute::ContentHintAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

ContentHintAttribute::ContentHintAttribute(const ContentHintAttribute& other)
    : m_sDescription(other.m_sDescription),
      m_sContentType(other.m_sContentType),
      m_sMimeType(other.m_sMimeType) {
  CopyAttributeFrom(other);
}

ContentHintAttribute& ContentHintAttribute::operator=(const ContentHintAttribute& other) {
  if (this == &other) return *this;
  CopyAttributeFrom(other);
  m_sDescription = other.m_sDescription;
  m_sContentType = other.m_sContentType;
  m_sMimeType = other.m_sMimeType;
  return *this;
}

ContentHintAttribute::~ContentHintAttribute() { ReleaseX509Attr(); }

void ContentHintAttribute::Clear() {
  ReleaseX509Attr();
  m_sDescription.clear();
  m_sContentType.clear();
  m_sMimeType.clear();
}

void ContentHintAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"ContentHintAttribute - attr is empty");
}

void ContentHintAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"ContentHintAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  const ASN1_TYPE* value = SingleAttributeValue(m_pAttr);
  // Unlike the MIME type attribute, a hint without a SEQUENCE value is refused.
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
    ThrowCryptException(109, L"");
  // ContentHints ::= SEQUENCE { contentDescription UTF8String OPTIONAL, contentType OID }
  // (RFC 2634, 2.9): a description is optional.
  const ASN1_STRING* sequence = value->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(sequence);
  const unsigned char* end = p + ASN1_STRING_length(sequence);
  long length = 0;
  int tag = 0, cls = 0;
  // The call moves p past the header, so the last comparison sees only the body and refuses
  // trailing bytes. For 30 05 06 03 2A 03 04 the length 5 matches the 5 bytes left. Demanding
  // exactly V_ASN1_CONSTRUCTED also refuses indefinite lengths and errors, which set other bits.
  if (ASN1_get_object(&p, &length, &tag, &cls, end - p) != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
      cls != V_ASN1_UNIVERSAL || length != end - p)
    ThrowCryptException(101, L"");
  // Looking at the tag first tells an absent description from a malformed one, which must fail.
  if (p < end && *p == V_ASN1_UTF8STRING) {
    OpenSslGuard<ASN1_UTF8STRING, ASN1_UTF8STRING_free> description(
        d2i_ASN1_UTF8STRING(nullptr, &p, end - p));
    if (!description) ThrowCryptException(101, L"");
    m_sDescription = FromUtf8(description.get());
  }
  // The decoder advances p, so p must land exactly on end; a missing OID or extra bytes after it
  // are refused.
  AsnObjectOwner contentType(p < end ? d2i_ASN1_OBJECT(nullptr, &p, end - p) : nullptr);
  if (!contentType || p != end) ThrowCryptException(101, L"");
  const std::string dotted = DottedOid(contentType.get());
  // A dotted OID is plain ASCII, so widening each character is enough.
  m_sContentType.assign(dotted.begin(), dotted.end());
  ExtractMimeType();
}

void ContentHintAttribute::ExtractMimeType() {
  m_sMimeType.clear();
  // The description is searched only when the hint names the id-data content type; otherwise the
  // MIME type stays empty.
  if (m_sContentType != std::wstring(kIdData, kIdData + std::char_traits<char>::length(kIdData))) return;
  const std::size_t marker = m_sDescription.find(kContentTypeMarker);
  if (marker == std::wstring::npos) return;
  std::size_t at = marker + std::char_traits<wchar_t>::length(kContentTypeMarker);
  while (at < m_sDescription.size() && (m_sDescription[at] == L' ' || m_sDescription[at] == L'\t')) ++at;
  // From "Content-Type: text/xml; charset=utf-8" this takes "text/xml" and stops at the semicolon.
  while (at < m_sDescription.size() && IsMimeCharacter(m_sDescription[at]))
    m_sMimeType += m_sDescription[at++];
}

}  // namespace QORCrypt2Lib
