/*
 * Owns one string allocated by libxml2, where null is a value of its own, distinct from the empty
 * text. Changes build the new buffer first and pass it to Replace, which frees the old one, so a
 * failed allocation leaves the previous text in place.
 */
#include "QORCryptXML/src/xml/CXmlString.h"

#include <libxml/globals.h>

#include <utility>

namespace QORCryptXmlLib {

// xmlStrdup returns null for null, so a null argument gives a null string.
CXmlString::CXmlString(const char* text) : text_(xmlStrdup(reinterpret_cast<const xmlChar*>(text))) {}

CXmlString::CXmlString(const xmlChar* text) : text_(xmlStrdup(text)) {}

CXmlString::CXmlString(const CXmlString& other) : text_(xmlStrdup(other.text_)) {}

CXmlString::CXmlString(CXmlString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

CXmlString::~CXmlString() { Replace(nullptr); }

// Takes ownership without copying; the text must come from libxml2's allocator because Replace
// releases it with xmlFree.
CXmlString CXmlString::Adopt(xmlChar* text) {
  CXmlString result;
  result.text_ = text;
  return result;
}

void CXmlString::Replace(xmlChar* text) {
  if (text_ != nullptr) xmlFree(text_);
  text_ = text;
}

CXmlString& CXmlString::operator=(const CXmlString& other) {
  if (this == &other) return *this;
  if (other.text_ == nullptr) {
    Replace(nullptr);
    return *this;
  }
  xmlChar* copy = xmlStrdup(other.text_);
  if (copy != nullptr) Replace(copy);
  return *this;
}

CXmlString& CXmlString::operator=(CXmlString&& other) noexcept {
  if (this != &other) Replace(std::exchange(other.text_, nullptr));
  return *this;
}

bool CXmlString::operator==(const CXmlString& other) const {
  if (text_ == nullptr || other.text_ == nullptr) return text_ == other.text_;
  return xmlStrcmp(text_, other.text_) == 0;
}

// Null sorts before every other text, including the empty one, and is not less than another null,
// which keeps the order strict.
bool CXmlString::operator<(const CXmlString& other) const {
  if (text_ == nullptr) return other.text_ != nullptr;
  if (other.text_ == nullptr) return false;
  return xmlStrcmp(text_, other.text_) < 0;
}

int CXmlString::Compare(const char* text) const {
  return xmlStrcmp(text_, reinterpret_cast<const xmlChar*>(text));
}

void CXmlString::StripHashPrefix() {
  if (text_ == nullptr || text_[0] != '#') return;
  // The rest lies inside the old buffer, so it is copied before Replace frees that: "#abc" becomes
  // "abc".
  xmlChar* rest = xmlStrdup(text_ + 1);
  if (rest != nullptr) Replace(rest);
}

// A null string becomes "#".
void CXmlString::PrependHash() {
  xmlChar* text =
      xmlStrncatNew(reinterpret_cast<const xmlChar*>("#"), text_ != nullptr ? text_ : BAD_CAST "", -1);
  if (text != nullptr) Replace(text);
}

void CXmlString::Clear() {
  xmlChar* empty = xmlStrdup(BAD_CAST "");
  if (empty != nullptr) Replace(empty);
}

// Two null strings stay null; otherwise null counts as empty. Appending a string to itself works
// because the old buffer is freed last.
void CXmlString::Append(const CXmlString& other) {
  if (text_ == nullptr && other.text_ == nullptr) return;
  xmlChar* text = xmlStrncatNew(text_ != nullptr ? text_ : BAD_CAST "",
                                other.text_ != nullptr ? other.text_ : BAD_CAST "", -1);
  if (text != nullptr) Replace(text);
}

}  // namespace QORCryptXmlLib
