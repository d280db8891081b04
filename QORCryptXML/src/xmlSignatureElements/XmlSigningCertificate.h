#pragma once

#include <libxml/tree.h>
#include <openssl/bn.h>
#include <openssl/ess.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCrypt2Lib {
class SignerCades;
}

namespace QORCryptXmlLib {

// A digest method and value (CertDigest, SigPolicyHash). Digests outside SHA-256,
// SHA-384 and SHA-512 read as SHA-1.
class XmlDigestAlgAndValue : public CXmlNode {
 public:
  XmlDigestAlgAndValue();
  ~XmlDigestAlgAndValue() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();
  // True when the Base64 value equals the digest of data; 111 when the value is no
  // Base64 or empty.
  bool Matches(const qorstd::QORByteArray& data) const;

  int DigestAlgorithm = 3;
  CXmlString DigestValue;
};

// The XML-DSig-typed IssuerSerial: issuer name and decimal serial as written.
class XmlX509IssuerSerial : public CXmlNode {
 public:
  XmlX509IssuerSerial();
  ~XmlX509IssuerSerial() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();
  CXmlString GetIssuerName() const { return issuerName_; }
  CXmlString GetSerialNumber() const { return serialNumber_; }

 private:
  CXmlString issuerName_;
  CXmlString serialNumber_;
};

// IssuerSerialV2: the Base64 of a DER IssuerSerial (RFC 5035) with one directory name.
class XmlIssuerSerialV2 : public CXmlNode {
 public:
  XmlIssuerSerialV2();
  XmlIssuerSerialV2(const XmlIssuerSerialV2& other);
  XmlIssuerSerialV2& operator=(const XmlIssuerSerialV2& other);
  ~XmlIssuerSerialV2() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear();
  std::string GetSerialNumberStringDec() const;
  const QORCrypt2Lib::X509Name& GetIssuerName() const { return issuerName_; }

 private:
  ESS_ISSUER_SERIAL* issuerSerial_ = nullptr;
  BIGNUM* serialNumber_ = nullptr;
  QORCrypt2Lib::X509Name issuerName_;
};

// Cert of SigningCertificate.
class XmlCert : public CXmlNode {
 public:
  XmlCert();
  XmlCert(const XmlCert& other);
  XmlCert& operator=(const XmlCert& other);
  ~XmlCert() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  bool Verify(const QORCrypt2Lib::X509Certificate& certificate, const std::string& serial,
              const qorstd::QORByteArray& der) const;

  CXmlString Uri;
  XmlDigestAlgAndValue CertDigest;
  XmlX509IssuerSerial IssuerSerial;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// Cert of SigningCertificateV2.
class XmlCertV2 : public CXmlNode {
 public:
  XmlCertV2();
  XmlCertV2(const XmlCertV2& other);
  XmlCertV2& operator=(const XmlCertV2& other);
  ~XmlCertV2() override;
  void Parse(xmlNodePtr node, XmlParser parser);
  bool Verify(const QORCrypt2Lib::X509Name& issuer, const std::string& serial,
              const qorstd::QORByteArray& der) const;

  CXmlString Uri;
  XmlDigestAlgAndValue CertDigest;
  XmlIssuerSerialV2 IssuerSerialV2;

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// The list of Cert elements of SigningCertificate (Cert = XmlCert) and
// SigningCertificateV2 (Cert = XmlCertV2).
template <typename Cert>
class XmlCertList : public CXmlNode {
 public:
  // Reads the Cert children up to the first other element.
  void Parse(xmlNodePtr node, XmlParser parser);
  void Clear() { certs_.clear(); }
  const qorstd::QORVector<Cert>& GetCerts() const { return certs_; }

 protected:
  explicit XmlCertList(const wchar_t* loggerName);
  XmlCertList(const XmlCertList& other);
  XmlCertList& operator=(const XmlCertList& other);
  ~XmlCertList() override;

  qorstd::QORVector<Cert> certs_;
  const wchar_t* loggerName_;
  std::unique_ptr<CallbackLogger> logger_;
};

// SigningCertificate.
class XmlSigningCertificate : public XmlCertList<XmlCert> {
 public:
  XmlSigningCertificate();
  // One Cert for the signer certificate; the digest of the hash number (3 SHA-256,
  // 4 SHA-384, 5 SHA-512, any other SHA-1).
  void Add(xmlNodePtr signedSignatureProperties, const QORCrypt2Lib::SignerCades& signer, int hashAlgorithm);
  bool Verify(const QORCrypt2Lib::X509Certificate& certificate) const;
};

// SigningCertificateV2.
class XmlSigningCertificateV2 : public XmlCertList<XmlCertV2> {
 public:
  XmlSigningCertificateV2();
  void Add(xmlNodePtr signedSignatureProperties, const QORCrypt2Lib::SignerCades& signer, int hashAlgorithm);
  bool Verify(const QORCrypt2Lib::X509Certificate& certificate) const;
};

// The issuer text written into IssuerSerial: OpenSSL's RFC 2253 print with quoting,
// ", " between entries and " + " inside multi-valued ones, non-ASCII bytes as "\XX".
std::string CertificateIssuerText(const QORCrypt2Lib::X509Certificate& certificate);

}  // namespace QORCryptXmlLib
