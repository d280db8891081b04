/*
 * Declares two signed CMS attributes that say in text what kind of content was signed. Each class
 * derives from X509Attribute, can be filled from an X509_ATTRIBUTE or from DER bytes, and keeps
 * the decoded text as wide strings. Only the MIME type attribute can also be built from a plain
 * string. The getters return references to members, so a caller that needs the text after the
 * object changes or goes away has to copy it.
 */
#pragma once

#include <openssl/x509.h>

#include <string>

#include "QORCrypt2/src/cms/X509Attribute.h"

namespace QORCrypt2Lib {

// The ETSI mime-type signed attribute (a UTF8String).
class MimeTypeAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "0.4.0.1733.2.1";

  MimeTypeAttribute() = default;
  explicit MimeTypeAttribute(const wchar_t* mimeType);
  explicit MimeTypeAttribute(X509_ATTRIBUTE* attribute);
  MimeTypeAttribute(const MimeTypeAttribute& other);
  MimeTypeAttribute& operator=(const MimeTypeAttribute& other);
  ~MimeTypeAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return true; }
  void Parse(X509_ATTRIBUTE* attribute) override;

  // Empty on a default-constructed object, so an empty text can mean that nothing was parsed.
  const std::wstring& GetMimeType() const { return m_sMimeType; }

 private:
  std::wstring m_sMimeType;
};

// The content-hints signed attribute of RFC 2634 (read only), with a MIME type taken from
// a "Content-Type:" line of the description of id-data content.
class ContentHintAttribute : public X509Attribute {
 public:
  static constexpr const char* kOid = "1.2.840.113549.1.9.16.2.4";

  ContentHintAttribute() = default;
  explicit ContentHintAttribute(X509_ATTRIBUTE* attribute);
  ContentHintAttribute(const ContentHintAttribute& other);
  ContentHintAttribute& operator=(const ContentHintAttribute& other);
  ~ContentHintAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return true; }
  void Parse(X509_ATTRIBUTE* attribute) override;
  void ExtractMimeType();

  const std::wstring& GetDescription() const { return m_sDescription; }
  const std::wstring& GetContentType() const { return m_sContentType; }
  const std::wstring& GetMimeType() const { return m_sMimeType; }

 private:
  std::wstring m_sDescription;
  std::wstring m_sContentType;
  std::wstring m_sMimeType;
};

}  // namespace QORCrypt2Lib
