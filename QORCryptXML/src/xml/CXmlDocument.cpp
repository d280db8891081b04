/*
 * Parses text or bytes into one owned libxml2 document. Both loads drop the old document first, so
 * a failed load never leaves earlier content behind.
 */
#include "QORCryptXML/src/xml/CXmlDocument.h"

#include <cstring>

#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlException.h"

namespace QORCryptXmlLib {

CXmlDocument::CXmlDocument() = default;

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::LoadXml(const CXmlString& text) {
  Close();
  const char* chars = text.GetChars();
  Load(chars, chars != nullptr ? std::strlen(chars) : 0);
}

void CXmlDocument::LoadData(const qorstd::QORByteArray& data) {
  Close();
  const char* chars = reinterpret_cast<const char*>(data.GetData());
  // The bytes are read as text: a zero byte ends them.
  std::size_t length = chars != nullptr ? strnlen(chars, data.size()) : 0;
  // The scan is bounded by the array size because the bytes need not end in a zero.
  Load(chars, length);
}

void CXmlDocument::Load(const char* text, std::size_t length) {
  document_ = ParseDocumentSafely(text, length);
  if (!document_ || xmlDocGetRootElement(document_.get()) == nullptr) ThrowXmlException(200, nullptr);
}

// Node pointers taken from the old document, also those inside CXmlNode objects, must not be used
// afterwards.
void CXmlDocument::Close() { document_.reset(); }

xmlNodePtr CXmlDocument::GetRootElement() const {
  return document_ ? xmlDocGetRootElement(document_.get()) : nullptr;
}

}  // namespace QORCryptXmlLib
