/*
 * Holds the ownership and DER access that CMS attribute classes share, while derived classes
 * supply Decode and Parse. DecodeAndParse turns bytes into a temporary OpenSSL attribute and hands
 * it to the derived Parse. Type and value are read by free functions that work on a bare OpenSSL
 * attribute too. m_pAttr is owned and freed here; m_pSourceAttr is borrowed and may be used only
 * while the structure it points into lives.
 */
#include "QORCrypt2/src/cms/X509Attribute.h"

#include <openssl/objects.h>

#include <new>

#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

// Also frees the copy of a derived attribute whose constructor failed after taking it
// (its own destructor does not run then).
X509Attribute::~X509Attribute() { X509_ATTRIBUTE_free(m_pAttr); }

void X509Attribute::Clear() { ReleaseX509Attr(); }

void X509Attribute::ReleaseX509Attr() {
  X509_ATTRIBUTE_free(m_pAttr);
  m_pAttr = nullptr;
  m_pSourceAttr = nullptr;
}

// Leaves m_pAttr as it is: the caller takes over the duplicate, and null can also mean that
// duplicating failed.
X509_ATTRIBUTE* X509Attribute::SetX509Attr(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) return nullptr;
  m_pSourceAttr = attribute;
  return X509_ATTRIBUTE_dup(attribute);
}

void X509Attribute::CopyAttributeFrom(const X509Attribute& other) {
  X509_ATTRIBUTE* copy = nullptr;
  if (other.m_pAttr != nullptr) {
    copy = X509_ATTRIBUTE_dup(other.m_pAttr);
    if (copy == nullptr) throw std::bad_alloc();
  }
  // Saved before the release clears it, and the copy is made earlier still, so copying an object
  // onto itself works and a failed duplicate changes nothing.
  X509_ATTRIBUTE* source = other.m_pSourceAttr;
  ReleaseX509Attr();
  m_pAttr = copy;
  m_pSourceAttr = source;
}

void X509Attribute::DecodeAndParse(const qorstd::QORByteArray& der, const wchar_t* emptyMessage) {
  if (der.empty()) ThrowCryptException(102, emptyMessage);
  const unsigned char* p = der.GetData();
  X509AttributeOwner attribute(d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.size())));
  if (!attribute) ThrowCryptException(109, L"");
  Parse(attribute.get());
  // The decoded attribute is freed on return, so a source kept by Parse would dangle.
  m_pSourceAttr = nullptr;
}

qorstd::QORByteArray X509Attribute::GetValue() const { return GetAttributeValueDer(m_pAttr); }

std::string X509Attribute::GetOid() const {
  return m_pAttr != nullptr ? DottedOid(X509_ATTRIBUTE_get0_object(m_pAttr)) : "";
}

std::string DottedOid(const ASN1_OBJECT* object) {
  const int length = object != nullptr ? OBJ_obj2txt(nullptr, 0, object, 1) : 0;
  if (length <= 0) return "";
  // One more for the terminator OpenSSL writes: "1.2.840.113549.1.9.3" has length 20, needs 21,
  // and is cut back to 20.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

qorstd::QORByteArray GetAttributeTypeDer(const X509_ATTRIBUTE* attribute) {
  qorstd::QORByteArray result;
  if (attribute == nullptr) return result;
  unsigned char* der = nullptr;
  const int length =
      i2d_ASN1_OBJECT(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)), &der);
  OpenSslBuffer owner(der);
  if (length <= 0) ThrowCryptException(109, L"");
  result.assign(der, der + length);
  return result;
}

qorstd::QORByteArray GetAttributeValueDer(const X509_ATTRIBUTE* attribute) {
  qorstd::QORByteArray result;
  if (attribute == nullptr) return result;
  // An attribute without a value fails here as well as one with several.
  if (X509_ATTRIBUTE_count(attribute) != kMaxAttributeValues) ThrowCryptException(109, L"");
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(attribute), 0);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
    ThrowCryptException(109, L"");
  // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so the bytes are
  // copied without encoding again.
  const ASN1_STRING* sequence = value->value.sequence;
  if (ASN1_STRING_length(sequence) <= 0) ThrowCryptException(101, L"");
  const unsigned char* data = ASN1_STRING_get0_data(sequence);
  result.assign(data, data + ASN1_STRING_length(sequence));
  return result;
}

}  // namespace QORCrypt2Lib
