#pragma once

#include <libxml/xmlstring.h>

namespace QORCryptXmlLib {

// One owned libxml2 text (UTF-8) or null. Null and "" are different states: null
// compares lower than every text. A failed allocation leaves the previous text.
class CXmlString {
 public:
  CXmlString() = default;
  CXmlString(const char* text);     // NOLINT(google-explicit-constructor): texts convert freely
  CXmlString(const xmlChar* text);  // NOLINT(google-explicit-constructor)
  CXmlString(const CXmlString& other);
  CXmlString(CXmlString&& other) noexcept;
  virtual ~CXmlString();

  CXmlString& operator=(const CXmlString& other);
  CXmlString& operator=(CXmlString&& other) noexcept;
  bool operator==(const CXmlString& other) const;
  bool operator!=(const CXmlString& other) const { return !(*this == other); }
  bool operator<(const CXmlString& other) const;
  int Compare(const char* text) const;

  // "#Sig-1" becomes "Sig-1" (a same-document fragment becomes an Id).
  void StripHashPrefix();
  // The text becomes "#" + text ("#" for null or "").
  void PrependHash();
  // The text becomes "" (not null).
  void Clear();
  void Append(const CXmlString& other);
  bool IsEmpty() const { return text_ == nullptr || text_[0] == 0; }
  int Length() const { return xmlStrlen(text_); }

  const xmlChar* Get() const { return text_; }
  const char* GetChars() const { return reinterpret_cast<const char*>(text_); }
  // Takes ownership of a text allocated by libxml2.
  static CXmlString Adopt(xmlChar* text);

 private:
  void Replace(xmlChar* text);
  xmlChar* text_ = nullptr;
};

}  // namespace QORCryptXmlLib
