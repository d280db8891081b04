#pragma once

#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"

class CallbackLogger;

namespace QORCryptXmlLib {

// A digest of the archive time-stamp input computed elsewhere (split verification).
class XmlATSDigest : public CXmlNode {
 public:
  XmlATSDigest();
  XmlATSDigest(const XmlATSDigest& other);
  XmlATSDigest& operator=(const XmlATSDigest& other);
  ~XmlATSDigest() override;

  // TspHash of the digest.
  int DigestAlgorithm = 0;
  // Base64 of the digest.
  CXmlString DigestValue;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// ArchiveTimeStamp (XAdES 1.3.2 or 1.4.1).
class XmlXadesArchiveTimeStamp : public XmlXadesTimeStamp {
 public:
  XmlXadesArchiveTimeStamp();
  XmlXadesArchiveTimeStamp(const XmlXadesArchiveTimeStamp& other);
  XmlXadesArchiveTimeStamp& operator=(const XmlXadesArchiveTimeStamp& other);
  ~XmlXadesArchiveTimeStamp() override;

  const XmlATSDigest& GetPrecomputedDigest() const { return precomputed_; }
  void SetPrecomputedDigest(const XmlATSDigest& digest) { precomputed_ = digest; }

 private:
  XmlATSDigest precomputed_;
};

}  // namespace QORCryptXmlLib
