#include "QORCryptXML/src/xmlSignatureElements/XmlXadesArchiveTimeStamp.h"

#include "QORCryptXML/src/xml/XmlLogging.h"

namespace QORCryptXmlLib {

XmlATSDigest::XmlATSDigest() : logger_(MakeXmlLogger(L"XmlATSDigest")) {}

XmlATSDigest::XmlATSDigest(const XmlATSDigest& other)
    : CXmlNode(other),
      DigestAlgorithm(other.DigestAlgorithm),
      DigestValue(other.DigestValue),
      logger_(MakeXmlLogger(L"XmlATSDigest")) {}

XmlATSDigest& XmlATSDigest::operator=(const XmlATSDigest& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    DigestAlgorithm = other.DigestAlgorithm;
    DigestValue = other.DigestValue;
  }
  return *this;
}

XmlATSDigest::~XmlATSDigest() = default;

XmlXadesArchiveTimeStamp::XmlXadesArchiveTimeStamp() { logger_ = MakeXmlLogger(L"XmlXadesArchiveTimeStamp"); }

XmlXadesArchiveTimeStamp::XmlXadesArchiveTimeStamp(const XmlXadesArchiveTimeStamp& other)
    : XmlXadesTimeStamp(other), precomputed_(other.precomputed_) {
  logger_ = MakeXmlLogger(L"XmlXadesArchiveTimeStamp");
}

XmlXadesArchiveTimeStamp& XmlXadesArchiveTimeStamp::operator=(const XmlXadesArchiveTimeStamp& other) {
  if (this != &other) {
    XmlXadesTimeStamp::operator=(other);
    precomputed_ = other.precomputed_;
  }
  return *this;
}

XmlXadesArchiveTimeStamp::~XmlXadesArchiveTimeStamp() = default;

}  // namespace QORCryptXmlLib
