#pragma once

#include <openssl/x509.h>

#include <string>

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// Most values an attribute read from outside may hold; attributes of the system hold one.
inline constexpr int kMaxAttributeValues = 1;

// One CMS attribute: a private duplicate of the OpenSSL attribute, and the attribute it
// was read from inside a decoded structure (borrowed; null when built here).
class X509Attribute {
 public:
  X509Attribute() = default;
  X509Attribute(const X509Attribute&) = delete;
  X509Attribute& operator=(const X509Attribute&) = delete;
  virtual ~X509Attribute();

  virtual void Clear();
  // DER of one Attribute.
  virtual void Decode(const qorstd::QORByteArray& der) = 0;
  virtual bool IsSignedAttribute() const = 0;
  virtual void ReleaseX509Attr();
  // Remembers attribute as the source and returns a duplicate of it (null for null).
  virtual X509_ATTRIBUTE* SetX509Attr(X509_ATTRIBUTE* attribute);
  virtual void Parse(X509_ATTRIBUTE* attribute) = 0;

  X509_ATTRIBUTE* GetX509Attr() const { return m_pAttr; }
  X509_ATTRIBUTE* GetSourceX509Attr() const { return m_pSourceAttr; }
  // DER of the single value, which must be a SEQUENCE (109); empty without an attribute.
  qorstd::QORByteArray GetValue() const;
  // Dotted attribute type; empty without an attribute.
  std::string GetOid() const;

 protected:
  // Holds a duplicate of other's attribute (none when it has none) and shares its source.
  void CopyAttributeFrom(const X509Attribute& other);
  // Decodes one DER Attribute and parses it: empty bytes 102 with emptyMessage, bytes
  // that are no Attribute 109. The decoded attribute does not stay the source.
  void DecodeAndParse(const qorstd::QORByteArray& der, const wchar_t* emptyMessage);

  X509_ATTRIBUTE* m_pAttr = nullptr;
  X509_ATTRIBUTE* m_pSourceAttr = nullptr;
};

// Dotted text of an object identifier; empty for null or an object without one.
std::string DottedOid(const ASN1_OBJECT* object);
// DER of the attribute's type OBJECT IDENTIFIER (empty for null; 109 when it cannot be encoded).
qorstd::QORByteArray GetAttributeTypeDer(const X509_ATTRIBUTE* attribute);
// DER of the attribute's single SEQUENCE value, with the rules of X509Attribute::GetValue.
qorstd::QORByteArray GetAttributeValueDer(const X509_ATTRIBUTE* attribute);

}  // namespace QORCrypt2Lib
