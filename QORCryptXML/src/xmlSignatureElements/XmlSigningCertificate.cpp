/*
 * Handles the signing-certificate references of XAdES in both forms: the first names a certificate
 * by digest, issuer text and decimal serial, the V2 form by digest and an optional Base64 DER
 * issuer and serial. On signing, Add digests the signer's certificate through xmlsec and writes
 * one Cert into the template. On reading, XmlCertList builds one entry per Cert child, and each
 * entry parses its own digest and issuer parts. Verify exports the given certificate once and
 * succeeds as soon as one entry matches it.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlSigningCertificate.h"

#include <openssl/x509v3.h>
#include <xmlsec/transforms.h>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlX509Certificate.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/OsslPtr.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

// X509_NAME_print_ex flags: RFC 2253 escapes with quoting, UTF-8 bytes escaped, unknown
// types as DER hex, ", " and " + " separators.
constexpr unsigned long kIssuerTextFlags = 0x2031FUL;

// The certificate travels with its digest so that XmlSigningCertificate::Add takes issuer and
// serial from the same object that was hashed.
struct CertificateDigest {
  std::string uri;
  std::string value;
  QORCrypt2Lib::X509Certificate certificate;
};

// Digest of the signer certificate's DER through the engine: the digest transform of the
// hash number, then Base64 in one line.
CertificateDigest DigestSignerCertificate(const QORCrypt2Lib::SignerCades& signer, int hashAlgorithm,
                                          const CallbackLogger& logger) {
  CertificateDigest result{std::string(), std::string(),
                           QORCrypt2Lib::X509Certificate(signer.GetCertificate(), true)};
  const qorstd::QORByteArray der = result.certificate.Export();
  if (der.empty()) {
    logger.LogError(L"Failed to decode signing certificate");
    ThrowXmlException(109, L"Failed to decode signing certificate");
  }
  const xmlSecTransformId digestId = HashAlgorithmToDigestTransform(hashAlgorithm);
  EngineCallScope scope;
  XmlSecTransformCtxPtr context(xmlSecTransformCtxCreate());
  // Appending order is processing order: the digest's output feeds the Base64 step. Each append is
  // tried only if the step before it succeeded, so a non-null base64 means that context and digest
  // exist too.
  xmlSecTransformPtr digest = context ? xmlSecTransformCtxCreateAndAppend(context.get(), digestId) : nullptr;
  xmlSecTransformPtr base64 =
      digest != nullptr ? xmlSecTransformCtxCreateAndAppend(context.get(), xmlSecTransformBase64Id) : nullptr;
  if (base64 != nullptr) {
    // In xmlsec a digest transform puts out its hash only in sign mode; verify mode is for
    // comparing with a given value. Base64 has to be set to encoding, as the same transform can
    // also decode.
    digest->operation = xmlSecTransformOperationSign;
    base64->operation = xmlSecTransformOperationEncode;
  }
  if (base64 == nullptr ||
      xmlSecTransformCtxBinaryExecute(context.get(), der.GetData(), static_cast<xmlSecSize>(der.size())) <
          0 ||
      context->result == nullptr || xmlSecBufferGetSize(context->result) == 0) {
    ThrowXmlException(229, nullptr);
  }
  // The result buffer belongs to the context, so the bytes are copied out before the context is
  // released. A 32-byte hash gives 44 Base64 characters; line breaks after them are cut next.
  result.value.assign(reinterpret_cast<const char*>(xmlSecBufferGetData(context->result)),
                      xmlSecBufferGetSize(context->result));
  TrimRight(result.value, "\r\n");
  result.uri = reinterpret_cast<const char*>(digestId->href);
  return result;
}

const xmlChar* Chars(const std::string& text) { return BAD_CAST text.c_str(); }

}  // namespace

std::string CertificateIssuerText(const QORCrypt2Lib::X509Certificate& certificate) {
  if (certificate.GetX509() == nullptr) return std::string();
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      X509_NAME_print_ex(bio.get(), X509_get_issuer_name(certificate.GetX509()), 0, kIssuerTextFlags) < 0)
    ThrowXmlException(109, L"Failed to print the certificate's issuer name");
  char* printed = nullptr;
  // The memory BIO owns the bytes and puts no terminator after them, so the text is built from
  // pointer and length before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &printed);
  return length > 0 && printed != nullptr ? std::string(printed, static_cast<std::size_t>(length))
                                          : std::string();
}

// ---- XmlDigestAlgAndValue ----

XmlDigestAlgAndValue::XmlDigestAlgAndValue() : DigestValue("") {}
XmlDigestAlgAndValue::~XmlDigestAlgAndValue() = default;

void XmlDigestAlgAndValue::Clear() {
  DigestAlgorithm = 3;
  DigestValue = CXmlString("");
}

void XmlDigestAlgAndValue::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (!parser.IsNode(cursor, "DigestMethod", true)) ThrowXmlException(315, L"Neznamy element");
  CXmlString algorithm = parser.GetAttribute(cursor, "Algorithm");
  if (algorithm.IsEmpty()) ThrowXmlException(272, nullptr);
  // This reverses the mapping in DigestSignerCertificate: the URI is looked up among the
  // transforms registered with xmlsec, limited to those usable as digest methods, and the result
  // is turned into a hash number.
  DigestAlgorithm = DigestTransformToHashAlgorithm(xmlSecTransformIdListFindByHref(
      xmlSecTransformIdsGet(), algorithm.Get(), xmlSecTransformUsageDigestMethod));
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "DigestValue", true)) ThrowXmlException(315, L"Neznamy element");
  DigestValue = parser.GetNodeContent(cursor);
}

// Hashes the data with the parsed algorithm and compares raw bytes, not Base64 text. A different
// hash returns false, but a value that cannot be decoded throws 111, which also ends the search
// through a certificate list.
bool XmlDigestAlgAndValue::Matches(const qorstd::QORByteArray& data) const {
  qorstd::QORByteArray expected;
  if (DigestValue.Get() == nullptr || XmlBase64Decode(DigestValue.GetChars(), expected) == 0)
    ThrowXmlException(111, nullptr);
  QORCrypt2Lib::CryptHash hash(static_cast<QORCrypt2Lib::CryptHash::HashAlgorithm>(DigestAlgorithm));
  hash.UpdateBytes(data);
  qorstd::QORByteArray actual;
  hash.Final(actual);
  return actual == expected;
}

// ---- XmlX509IssuerSerial ----

XmlX509IssuerSerial::XmlX509IssuerSerial() : issuerName_(""), serialNumber_("") {}
XmlX509IssuerSerial::~XmlX509IssuerSerial() = default;

void XmlX509IssuerSerial::Clear() {
  issuerName_ = CXmlString("");
  serialNumber_ = CXmlString("");
}

void XmlX509IssuerSerial::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (!parser.IsNode(cursor, "X509IssuerName", true))
    ThrowXmlException(313, L"Element X509IssuerName is missing.");
  issuerName_ = parser.GetNodeContent(cursor);
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "X509SerialNumber", true))
    ThrowXmlException(313, L"Element X509SerialNumber is missing.");
  serialNumber_ = parser.GetNodeContent(cursor);
}

// ---- XmlIssuerSerialV2 ----

XmlIssuerSerialV2::XmlIssuerSerialV2() = default;

// Assignment runs Clear, which frees both raw pointers, so they must already be null when this
// body starts.
XmlIssuerSerialV2::XmlIssuerSerialV2(const XmlIssuerSerialV2& other) : CXmlNode(other) { *this = other; }

XmlIssuerSerialV2& XmlIssuerSerialV2::operator=(const XmlIssuerSerialV2& other) {
  if (this == &other) return *this;
  // Copies are made whole before the old content goes.
  ESS_ISSUER_SERIAL* issuerSerial =
      other.issuerSerial_ != nullptr ? ESS_ISSUER_SERIAL_dup(other.issuerSerial_) : nullptr;
  BIGNUM* serial = other.serialNumber_ != nullptr ? BN_dup(other.serialNumber_) : nullptr;
  QORCrypt2Lib::X509Name name(other.issuerName_);
  Clear();
  CXmlNode::operator=(other);
  issuerSerial_ = issuerSerial;
  serialNumber_ = serial;
  issuerName_ = std::move(name);
  return *this;
}

XmlIssuerSerialV2::~XmlIssuerSerialV2() { Clear(); }

// Both OpenSSL free functions accept null. Resetting the pointers matters because Clear runs again
// on the next parse, on assignment and in the destructor, and would otherwise free the same memory
// twice.
void XmlIssuerSerialV2::Clear() {
  ESS_ISSUER_SERIAL_free(issuerSerial_);
  issuerSerial_ = nullptr;
  BN_free(serialNumber_);
  serialNumber_ = nullptr;
  issuerName_.Clear();
}

void XmlIssuerSerialV2::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  qorstd::QORByteArray der;
  CXmlString content = parser.GetNodeContent(node);
  DecodeEncapsulatedBase64(content, der);
  // d2i functions advance the pointer they are given, so a separate cursor is used and set back to
  // the start for the second pass.
  const unsigned char* cursor = der.GetData();
  issuerSerial_ =
      der.empty() ? nullptr : d2i_ESS_ISSUER_SERIAL(nullptr, &cursor, static_cast<long>(der.size()));
  if (issuerSerial_ == nullptr)
    ThrowXmlException(109, L"XmlIssuerSerialV2::Parse: Decoding ESS_ISSUER_SERIAL failed.");

  // OpenSSL keeps the fields to itself: they are read from the DER it accepted.
  cursor = der.GetData();
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  const long total = static_cast<long>(der.size());
  // Steps over the outer SEQUENCE header and yields the content length. For 44 bytes that begin 30
  // 2A, the cursor moves 2 bytes and length is 42, so cursor + length is exactly the end of the
  // data.
  const int header = ASN1_get_object(&cursor, &length, &tag, &objectClass, total);
  // An indefinite length (BER, which the decoder accepts) runs to the end of the bytes.
  const unsigned char* derEnd = der.GetData() + der.size();
  // OpenSSL sets 0x80 for a header error and the lowest bit for an indefinite length. With an
  // indefinite length, length is 0, and cursor + length would give an empty range.
  const unsigned char* end =
      (header & 0x80) != 0 || header == (V_ASN1_CONSTRUCTED | 1) || length > derEnd - cursor
          ? derEnd
          : cursor + length;
  std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> names(
      d2i_GENERAL_NAMES(nullptr, &cursor, end - cursor), GENERAL_NAMES_free);
  // Reading the names moved the cursor to the serial number, the second field, so the two calls
  // cannot be swapped. If the names fail, the serial stays null as well and one error covers both.
  std::unique_ptr<ASN1_INTEGER, void (*)(ASN1_INTEGER*)> serial(
      names ? d2i_ASN1_INTEGER(nullptr, &cursor, end - cursor) : nullptr, ASN1_INTEGER_free);
  serialNumber_ = serial ? ASN1_INTEGER_to_BN(serial.get(), nullptr) : nullptr;
  if (serialNumber_ == nullptr)
    ThrowXmlException(109, L"XmlIssuerSerialV2::Parse: Parsing serial number failed.");
  // The issuer field is a list of general names, but a certificate has a single issuer, so exactly
  // one entry is accepted.
  if (sk_GENERAL_NAME_num(names.get()) != 1)
    ThrowXmlException(
        109, L"XmlIssuerSerialV2::Parse: Wrong number of items in the ESS_ISSUER_SERIAL->issuer field.");
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
  // This test has to come before d.directoryName is read, because d is a union and the type tells
  // which member is valid.
  if (name->type != GEN_DIRNAME)
    ThrowXmlException(
        109,
        L"XmlIssuerSerialV2::Parse: Incorrect type of GeneralName in the ESS_ISSUER_SERIAL->issuer field.");
  // The names list frees the directory name on return, so issuerName_ must not rely on that
  // pointer afterwards.
  issuerName_ = QORCrypt2Lib::X509Name(name->d.directoryName);
}

// Without a serial the result is an empty string. Otherwise it is decimal text, so the bytes 01 00
// become "256", the form in which XmlCertV2::Verify compares it.
std::string XmlIssuerSerialV2::GetSerialNumberStringDec() const {
  if (serialNumber_ == nullptr) return std::string();
  platform::OsslBuffer<char> text(BN_bn2dec(serialNumber_));
  if (!text) ThrowXmlException(109, L"XmlIssuerSerialV2::GetSerialNumberStringDec(): BN_bn2dec() failed.");
  return std::string(text.get());
}

// ---- XmlCert, XmlCertV2 ----

XmlCert::XmlCert() : logger_(MakeXmlLogger(L"XmlCert")) {}
XmlCert::XmlCert(const XmlCert& other)
    : CXmlNode(other),
      Uri(other.Uri),
      CertDigest(other.CertDigest),
      IssuerSerial(other.IssuerSerial),
      logger_(MakeXmlLogger(L"XmlCert")) {}
XmlCert& XmlCert::operator=(const XmlCert& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Uri = other.Uri;
    CertDigest = other.CertDigest;
    IssuerSerial = other.IssuerSerial;
  }
  return *this;
}
XmlCert::~XmlCert() = default;

// CertDigest and IssuerSerial are matched with the caller's parser, but their children belong to
// the XML signature namespace and are read with a parser from CreateDSigParser. Old values are
// reset first, so none survives a failed parse.
void XmlCert::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Uri = CXmlString();
  CertDigest.Clear();
  IssuerSerial.Clear();
  Attach(node);
  Uri = parser.GetAttribute(node, "URI");
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (!parser.IsNode(cursor, "CertDigest", true)) ThrowXmlException(315, L"Neznamy element");
  CertDigest.Parse(cursor, CreateDSigParser());
  cursor = parser.GetNextSibling(cursor, true);
  if (!parser.IsNode(cursor, "IssuerSerial", true)) ThrowXmlException(315, L"Neznamy element");
  IssuerSerial.Parse(cursor, CreateDSigParser());
}

// Issuer and serial are tested before the hash, so an entry for another certificate returns false
// without its digest being decoded. The serial is compared as text: "0123" in the document does
// not equal "123".
bool XmlCert::Verify(const QORCrypt2Lib::X509Certificate& certificate, const std::string& serial,
                     const qorstd::QORByteArray& der) const {
  CXmlString issuer = IssuerSerial.GetIssuerName();
  const std::wstring issuerText = qorstd::ConvertToWide(issuer.GetChars(), 0, "UTF-8");
  if (!XmlX509Certificate::CompareIssuer(certificate, issuerText)) return false;
  CXmlString written = IssuerSerial.GetSerialNumber();
  if (written.GetChars() == nullptr || serial != written.GetChars()) return false;
  return CertDigest.Matches(der);
}

XmlCertV2::XmlCertV2() : logger_(MakeXmlLogger(L"XmlCertV2")) {}
XmlCertV2::XmlCertV2(const XmlCertV2& other)
    : CXmlNode(other),
      Uri(other.Uri),
      CertDigest(other.CertDigest),
      IssuerSerialV2(other.IssuerSerialV2),
      logger_(MakeXmlLogger(L"XmlCertV2")) {}
XmlCertV2& XmlCertV2::operator=(const XmlCertV2& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    Uri = other.Uri;
    CertDigest = other.CertDigest;
    IssuerSerialV2 = other.IssuerSerialV2;
  }
  return *this;
}
XmlCertV2::~XmlCertV2() = default;

void XmlCertV2::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Uri = CXmlString();
  CertDigest.Clear();
  IssuerSerialV2.Clear();
  // Clear leaves the node binding in place, and Verify uses IsNull to see whether the element was
  // there. IssuerSerialV2 is optional, so without Detach a reused object could still point at the
  // node of an earlier parse.
  IssuerSerialV2.Detach();
  Attach(node);
  Uri = parser.GetAttribute(node, "URI");
  xmlNodePtr cursor = parser.GetFirstChild(node, true);
  if (!parser.IsNode(cursor, "CertDigest", true)) ThrowXmlException(315, L"Neznamy element");
  CertDigest.Parse(cursor, CreateDSigParser());
  cursor = parser.GetNextSibling(cursor, true);
  if (cursor == nullptr) return;
  if (!parser.IsNode(cursor, "IssuerSerialV2", true)) ThrowXmlException(315, L"Neznamy element");
  IssuerSerialV2.Parse(cursor, parser);
}

bool XmlCertV2::Verify(const QORCrypt2Lib::X509Name& issuer, const std::string& serial,
                       const qorstd::QORByteArray& der) const {
  // Without an IssuerSerialV2 the digest alone decides. With one, issuer and serial must both
  // agree before the digest is compared.
  if (!IssuerSerialV2.IsNull()) {
    if (!(IssuerSerialV2.GetIssuerName() == issuer)) return false;
    if (IssuerSerialV2.GetSerialNumberStringDec() != serial) return false;
  }
  return CertDigest.Matches(der);
}

// ---- XmlCertList, XmlSigningCertificate, XmlSigningCertificateV2 ----

template <typename Cert>
XmlCertList<Cert>::XmlCertList(const wchar_t* loggerName)
    : loggerName_(loggerName), logger_(MakeXmlLogger(loggerName)) {}

template <typename Cert>
XmlCertList<Cert>::XmlCertList(const XmlCertList& other)
    : CXmlNode(other),
      certs_(other.certs_),
      loggerName_(other.loggerName_),
      logger_(MakeXmlLogger(other.loggerName_)) {}

template <typename Cert>
XmlCertList<Cert>& XmlCertList<Cert>::operator=(const XmlCertList& other) {
  if (this != &other) {
    CXmlNode::operator=(other);
    certs_ = other.certs_;
  }
  return *this;
}

template <typename Cert>
XmlCertList<Cert>::~XmlCertList() = default;

template <typename Cert>
void XmlCertList<Cert>::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  certs_.clear();
  Attach(node);
  // The loop ends only when IsNode refuses the cursor, so reading stops at the first child that is
  // not a Cert. An empty list raises nothing here; Verify returns false for it.
  for (xmlNodePtr cursor = parser.GetFirstChild(node, true); parser.IsNode(cursor, "Cert", true);
       cursor = parser.GetNextSibling(cursor, true)) {
    Cert cert;
    cert.Parse(cursor, parser);
    certs_.push_back(cert);
  }
}

// The template's members are defined in this .cpp, so other source files can link only to the
// types instantiated here. A further Cert type needs its own line.
template class XmlCertList<XmlCert>;
template class XmlCertList<XmlCertV2>;

XmlSigningCertificate::XmlSigningCertificate() : XmlCertList(L"XmlSigningCertificate") {}

void XmlSigningCertificate::Add(xmlNodePtr signedSignatureProperties, const QORCrypt2Lib::SignerCades& signer,
                                int hashAlgorithm) {
  xmlNodePtr element = AddTemplateElement(
      [&] { return mrvXmlSecTmplSignedPropAddSigningCert(signedSignatureProperties); }, *logger_,
      L"Failed to insert SigningCertificate element", L"Failed to insert SigningCertificate element");
  const CertificateDigest digest = DigestSignerCertificate(signer, hashAlgorithm, *logger_);
  const std::string issuer = CertificateIssuerText(digest.certificate);
  const std::string serial = digest.certificate.GetSerialNumberStringDec();
  AddTemplateElement(
      [&] {
        return mrvXmlSecTmplSigningCertificateAddCert(element, Chars(digest.uri), Chars(digest.value),
                                                      Chars(issuer), Chars(serial));
      },
      *logger_, L"Failed to insert Cert element", L"Failed to insert Cert element");
}

// Serial and DER are the same for each entry, so they are computed once. One matching Cert is
// enough, and a false result leaves the choice of error to the caller.
bool XmlSigningCertificate::Verify(const QORCrypt2Lib::X509Certificate& certificate) const {
  const std::string serial = certificate.GetSerialNumberStringDec();
  const qorstd::QORByteArray der = certificate.Export();
  if (der.empty()) ThrowXmlException(101, L"keyInfoDERSigningCert is empty");
  for (const XmlCert& cert : certs_) {
    if (cert.Verify(certificate, serial, der)) return true;
  }
  return false;
}

XmlSigningCertificateV2::XmlSigningCertificateV2() : XmlCertList(L"XmlSigningCertificateV2") {}

void XmlSigningCertificateV2::Add(xmlNodePtr signedSignatureProperties,
                                  const QORCrypt2Lib::SignerCades& signer, int hashAlgorithm) {
  xmlNodePtr element = AddTemplateElement(
      [&] { return mrvXmlSecTmplSignedPropAddSigningCertV2(signedSignatureProperties); }, *logger_,
      L"Failed to insert SigningCertificatev2 element", L"Failed to insert SigningCertificateV2 element");
  // The V2 form is written with algorithm URI and digest only. Parse and Verify treat the issuer
  // and serial part as optional, so such an entry is matched by its digest.
  const CertificateDigest digest = DigestSignerCertificate(signer, hashAlgorithm, *logger_);
  AddTemplateElement(
      [&] {
        return mrvXmlSecTmplSigningCertificateV2AddCert(element, Chars(digest.uri), Chars(digest.value));
      },
      *logger_, L"Failed to insert Cert element", L"Failed to insert Cert element");
}

bool XmlSigningCertificateV2::Verify(const QORCrypt2Lib::X509Certificate& certificate) const {
  const QORCrypt2Lib::X509Name& issuer = certificate.GetIssuerName();
  const std::string serial = certificate.GetSerialNumberStringDec();
  const qorstd::QORByteArray der = certificate.Export();
  if (der.empty()) ThrowXmlException(101, L"keyInfoDERSigningCert is empty");
  for (const XmlCertV2& cert : certs_) {
    if (cert.Verify(issuer, serial, der)) return true;
  }
  return false;
}

}  // namespace QORCryptXmlLib
