/*
 * Builds and reads the two CAdES attributes that carry full validation material: certificates in
 * one, CRLs and OCSP responses in the other. Building copies the inputs into an ESI structure,
 * encodes it and wraps the bytes as a one-value SEQUENCE attribute. Reading goes through Parse,
 * which keeps the attribute, checks its type, decodes the structure and copies its elements into
 * the vectors. OCSP data changes shape on the way: the attribute stores the basic response only,
 * so building unwraps each response and parsing wraps it again.
 */
#include "QORCrypt2/src/cms/ValueAttributes.h"

#include <openssl/ocsp.h>

#include <new>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/ReferenceAttributes.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "opensslext/att_cades.h"

namespace QORCrypt2Lib {

namespace {

using CertValuesOwner = OpenSslGuard<ESI_CERTIFICATE_VALUES, ESI_CERTIFICATE_VALUES_free>;
using RevValuesOwner = OpenSslGuard<ESI_REVOCATION_VALUES, ESI_REVOCATION_VALUES_free>;
using OcspResponseOwner = OpenSslGuard<OCSP_RESPONSE, OCSP_RESPONSE_free>;

// A whole OCSPResponse (successful, id-pkix-ocsp-basic) around a BasicOCSPResponse.
QOROcsp2Lib::OcspResponse WrapBasicResponse(OCSP_BASICRESP* basic) {
  // The basic response is encoded into the new object, not adopted, so the caller's structure
  // keeps its owner.
  OcspResponseOwner response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic));
  if (!response) ThrowCryptException(101, L"");
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself; owner takes it before the
  // length check so that no later throw loses it.
  const int length = i2d_OCSP_RESPONSE(response.get(), &der);
  OpenSslBuffer owner(der);
  if (length <= 0) ThrowCryptException(109, L"");
  QOROcsp2Lib::OcspResponse result;
  result.Decode(der, static_cast<std::size_t>(length));
  return result;
}

}  // namespace

CertificateValuesAttribute::CertificateValuesAttribute(const std::vector<X509Certificate>& certificates) {
  // Only the encoded attribute is set here. m_vCertificates stays empty until Parse or Decode
  // fills it.
  m_pAttr = CreateCertificateValues(certificates);
}

CertificateValuesAttribute::CertificateValuesAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

CertificateValuesAttribute::CertificateValuesAttribute(const CertificateValuesAttribute& other)
    : m_vCertificates(other.m_vCertificates) {
  CopyAttributeFrom(other);
}

CertificateValuesAttribute& CertificateValuesAttribute::operator=(const CertificateValuesAttribute& other) {
  if (this == &other) return *this;
  // The vector is copied first because that can throw; the move after CopyAttributeFrom cannot, so
  // attribute and list change together.
  std::vector<X509Certificate> certificates(other.m_vCertificates);
  CopyAttributeFrom(other);
  m_vCertificates = std::move(certificates);
  return *this;
}

CertificateValuesAttribute::~CertificateValuesAttribute() { ReleaseX509Attr(); }

void CertificateValuesAttribute::Clear() {
  ReleaseX509Attr();
  m_vCertificates.clear();
}

void CertificateValuesAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"CertificateValuesAttribute - attr is empty");
}

X509_ATTRIBUTE* CertificateValuesAttribute::CreateCertificateValues(
    const std::vector<X509Certificate>& certificates) {
  // An empty list is refused, so no attribute without certificates is ever built here.
  if (certificates.empty()) ThrowCryptException(102, L"CreateCertificateValues - certs is empty");
  CertValuesOwner values(ESI_CERTIFICATE_VALUES_new());
  if (!values) ThrowCryptException(101, L"CreateCertificateValues - pCertVals=NULL");
  for (const X509Certificate& certificate : certificates) {
    if (certificate.GetX509() == nullptr)
      ThrowCryptException(102, L"CreateCertificateValues - certNext.GetX509()=NULL");
    // The stack frees its elements, so it is given a duplicate and the caller's certificate stays
    // untouched.
    X509Owner copy(X509_dup(certificate.GetX509()));
    if (!copy) ThrowCryptException(101, L"CreateCertificateValues - pCertVal=NULL");
    if (!sk_X509_push(values.get(), copy.get()))
      ThrowCryptException(101, L"CreateCertificateValues - sk_X509_push()");
    // Ownership passes only once the push has succeeded. Releasing earlier would leak the copy on
    // a failed push, and not releasing would free it twice.
    copy.release();
  }
  return CreateSequenceAttribute(kOid, EncodeItem(values.get(), ASN1_ITEM_rptr(ESI_CERTIFICATE_VALUES)));
}

void CertificateValuesAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"CertificateValuesAttribute - pAttr is null");
  // The argument must not be this object's own attribute, which is released here before
  // SetX509Attr reads it.
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  // On a wrong type the object already holds the attribute, but its list is empty.
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  CertValuesOwner values(static_cast<ESI_CERTIFICATE_VALUES*>(
      DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(ESI_CERTIFICATE_VALUES))));
  // A null result from the decoder gives an empty list, not an error. Elements are duplicated
  // because values frees its own at the end of this method.
  for (int i = 0; values && i < sk_X509_num(values.get()); ++i)
    m_vCertificates.emplace_back(sk_X509_value(values.get(), i), cptActionDuplicate);
}

RevocationValuesAttribute::RevocationValuesAttribute(
    const std::vector<X509Crl>& crls, const std::vector<QOROcsp2Lib::OcspResponse>& responses) {
  // As with certificates, the vectors are not filled from the arguments; they are filled by
  // parsing.
  m_pAttr = CreateRevocationValues(crls, responses);
}

RevocationValuesAttribute::RevocationValuesAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

RevocationValuesAttribute::RevocationValuesAttribute(const RevocationValuesAttribute& other)
    : m_vCrls(other.m_vCrls), m_vOcspResponses(other.m_vOcspResponses) {
  CopyAttributeFrom(other);
}

RevocationValuesAttribute& RevocationValuesAttribute::operator=(const RevocationValuesAttribute& other) {
  if (this == &other) return *this;
  // A full copy supplies both vectors before this object is touched; its own duplicate of the
  // attribute is released with it.
  RevocationValuesAttribute copy(other);
  CopyAttributeFrom(other);
  m_vCrls = std::move(copy.m_vCrls);
  m_vOcspResponses = std::move(copy.m_vOcspResponses);
  return *this;
}

RevocationValuesAttribute::~RevocationValuesAttribute() { ReleaseX509Attr(); }

void RevocationValuesAttribute::Clear() {
  ReleaseX509Attr();
  m_vCrls.clear();
  m_vOcspResponses.clear();
}

void RevocationValuesAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"RevocationValuesAttribute - attr is empty");
}

X509_ATTRIBUTE* RevocationValuesAttribute::CreateRevocationValues(
    const std::vector<X509Crl>& crls, const std::vector<QOROcsp2Lib::OcspResponse>& responses) {
  // One of the two lists may be empty, but not both.
  if (crls.empty() && responses.empty())
    ThrowCryptException(102, L"CreateRevocationValues - crls and ocspResponses are empty");
  RevValuesOwner values(ESI_REVOCATION_VALUES_new());
  if (!values) ThrowCryptException(101, L"CreateRevocationValues - pRevVals=NULL");
  // The list is created only when there is something to put in it, so with two CRLs and no
  // responses crlVals holds two entries and ocspVals is left as it was allocated.
  if (!crls.empty()) {
    values->crlVals = sk_X509_CRL_new_null();
    if (values->crlVals == nullptr)
      ThrowCryptException(101, L"CreateRevocationValues -pRevVals->crlVals=NULL");
    for (const X509Crl& crl : crls) {
      if (crl.GetX509Crl() == nullptr)
        ThrowCryptException(102, L"CreateRevocationValues - crlNext.GetX509Crl()=NULL");
      X509CrlOwner copy(X509_CRL_dup(crl.GetX509Crl()));
      if (!copy) ThrowCryptException(101, L"CreateRevocationValues - pCrlVal=NULL");
      // The list already belongs to values, so a throw from here on frees it together with the
      // copies pushed so far.
      if (!sk_X509_CRL_push(values->crlVals, copy.get()))
        ThrowCryptException(101, L"CreateRevocationValues - sk_X509_push()");
      copy.release();
    }
  }
  if (!responses.empty()) {
    values->ocspVals = sk_OCSP_BASICRESP_new_null();
    if (values->ocspVals == nullptr)
      ThrowCryptException(101, L"CreateRevocationValues - pRevVals->ocspVals=NULL");
    for (const QOROcsp2Lib::OcspResponse& response : responses) {
      // Each response must have a good status and a basic response inside; the three texts name
      // the check that failed.
      OCSP_BASICRESP* basic =
          DecodeBasicResponse(response, L"CreateRevocationValues - ocspResponse has bad status",
                              L"CreateRevocationValues - ocspResponseNext.GetBasicResponse() is empty",
                              L"CreateRevocationValues - pOcspVal=NULL");
      // basic is a plain pointer without a guard, so a failed push must free it before the throw;
      // after a successful push the list owns it.
      if (!sk_OCSP_BASICRESP_push(values->ocspVals, basic)) {
        OCSP_BASICRESP_free(basic);
        ThrowCryptException(101, L"CreateRevocationValues - sk_OCSP_BASICRESP_push()");
      }
    }
  }
  return CreateSequenceAttribute(kOid, EncodeItem(values.get(), ASN1_ITEM_rptr(ESI_REVOCATION_VALUES)));
}

void RevocationValuesAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"RevocationValuesAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  RevValuesOwner values(static_cast<ESI_REVOCATION_VALUES*>(
      DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(ESI_REVOCATION_VALUES))));
  if (!values) return;
  // OpenSSL reports -1 elements for a null stack, so a list that is absent from the attribute
  // skips its loop without a separate check.
  for (int i = 0; i < sk_X509_CRL_num(values->crlVals); ++i)
    m_vCrls.emplace_back(sk_X509_CRL_value(values->crlVals, i), cptActionDuplicate);
  // The stored basic response is wrapped first, as OcspResponse works on whole responses; both
  // vectors keep the order of the attribute.
  for (int i = 0; i < sk_OCSP_BASICRESP_num(values->ocspVals); ++i)
    m_vOcspResponses.push_back(WrapBasicResponse(sk_OCSP_BASICRESP_value(values->ocspVals, i)));
}

}  // namespace QORCrypt2Lib
