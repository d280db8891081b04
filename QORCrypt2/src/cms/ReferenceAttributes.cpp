/*
 * Builds and reads the two unsigned CAdES attributes that refer to certificates, CRLs and OCSP
 * responses by hash instead of carrying them. To build, the Create functions check their input,
 * hash each object, collect the references in an OpenSSL stack and encode that as the attribute
 * value. To read, Parse stores the attribute, checks its OID, decodes the value and turns the
 * references into plain identifier objects. The identifiers are thus a decoded view of m_pAttr,
 * and the two have to change together.
 */
#include "QORCrypt2/src/cms/ReferenceAttributes.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>

#include <algorithm>
#include <climits>
#include <new>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "opensslext/qor_obj.h"

namespace QORCrypt2Lib {

namespace {

using CertRefsOwner = OpenSslGuard<ESI_COMPLETE_CERTIFICATE_REFS, ESI_COMPLETE_CERTIFICATE_REFS_free>;
using RevRefsOwner = OpenSslGuard<ESI_COMPLETE_REVOCATION_REFS, ESI_COMPLETE_REVOCATION_REFS_free>;
using BasicResponseOwner = OpenSslGuard<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CrlOcspRefOwner = OpenSslGuard<ESI_CRL_OCSP_REF, ESI_CRL_OCSP_REF_free>;

// X509NameToString flags of the readers (RFC 2253 order, UTF-8, multi-value separators).
constexpr unsigned long kNamePrintFlags = 0x1010008;

// The number is cast without a range check, so GetEvpMd decides what is supported. A null result
// stops here with 113 and never reaches the hashing code.
const EVP_MD* DigestOf(std::int32_t hashAlgorithm) {
  const EVP_MD* md = CryptHash::GetEvpMd(static_cast<CryptHash::HashAlgorithm>(hashAlgorithm));
  if (md == nullptr) ThrowCryptException(113, L"");
  return md;
}

// Builds the reference to one CRL from its hash, issuer, issue time and, where there is one, its
// number. The caller owns the result and has to free it or hand it to a stack.
ESI_CRL_VALIDATED_ID* NewCrlValidatedId(X509_CRL* crl, const EVP_MD* md) {
  OpenSslGuard<ESI_CRL_VALIDATED_ID, ESI_CRL_VALIDATED_ID_free> id(ESI_CRL_VALIDATED_ID_new());
  if (!id) throw std::bad_alloc();
  ESI_OTHER_HASH_free(id->crlHash);
  id->crlHash = NewOtherHash(md, DigestOfItem(crl, ASN1_ITEM_rptr(X509_CRL), md));
  // crlIdentifier is optional in the ASN.1 type, so a new id has none and it has to be created
  // before its fields can be set.
  id->crlIdentifier = ESI_CRL_IDENTIFIER_new();
  if (id->crlIdentifier == nullptr) throw std::bad_alloc();
  ESI_CRL_IDENTIFIER* identifier = id->crlIdentifier;
  if (!X509_NAME_set(&identifier->crlIssuer, X509_CRL_get_issuer(crl))) throw std::bad_alloc();
  // RFC 5126 declares crlIssuedTime a UTCTime.
  ASN1_UTCTIME_free(identifier->crlIssuedTime);
  // Set to null because the steps below can throw while the guard still owns id, and a stale
  // pointer would then be freed a second time.
  identifier->crlIssuedTime = nullptr;
  const std::int64_t issued = QOR_OpenSSL_ASN1_TIME2time_t(X509_CRL_get0_lastUpdate(crl));
  // The time is rewritten as UTCTime even if the CRL holds a GeneralizedTime. UTCTime has a
  // two-digit year and covers 1950 to 2049, so a CRL issued in 2050 gives null here and ends with
  // 108.
  identifier->crlIssuedTime = ASN1_UTCTIME_adj(nullptr, static_cast<time_t>(issued), 0, 0);
  if (identifier->crlIssuedTime == nullptr) ThrowCryptException(108, L"");
  // crlNumber is OPTIONAL: a CRL without the extension is referenced without it.
  int critical = 0;
  // The call decodes a new ASN1_INTEGER, which identifier then owns and frees.
  identifier->crlNumber =
      static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr));
  // Empties the thread's whole OpenSSL error queue, so that a failed read of the optional number
  // is not taken for the cause of a later error.
  ERR_clear_error();
  return id.release();
}

// Builds the reference to one OCSP response from its hash, responder and production time; the
// caller owns the result. The hash covers the basic response and not the outer OCSPResponse around
// it, so whoever compares hashes has to use the same bytes.
ESI_OCSP_RESPONSES_ID* NewOcspResponsesId(OCSP_BASICRESP* basic, const EVP_MD* md) {
  OpenSslGuard<ESI_OCSP_RESPONSES_ID, ESI_OCSP_RESPONSES_ID_free> id(ESI_OCSP_RESPONSES_ID_new());
  if (!id) throw std::bad_alloc();
  id->ocspRepHash = NewOtherHash(md, DigestOfItem(basic, ASN1_ITEM_rptr(OCSP_BASICRESP), md));
  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  // The pointers still belong to basic, and one of them is null depending on how the responder is
  // named. That is why the value is duplicated below.
  if (!OCSP_resp_get0_id(basic, &keyHash, &name)) ThrowCryptException(108, L"");
  ESI_OCSP_IDENTIFIER* identifier = id->ocspIdentifier;
  ESI_OCSP_RESPID* responder = identifier->ocspReponderId;
  if (name != nullptr) {
    // The type is the index of the ASN.1 choice, 0 for a name and 1 for a key hash, and
    // ParseOcspResponsesId reads the same numbers. It is set before the value so that cleanup
    // knows which union member is in use if the duplication fails.
    responder->type = 0;
    responder->value.byName = X509_NAME_dup(name);
    if (responder->value.byName == nullptr) throw std::bad_alloc();
  } else {
    responder->type = 1;
    responder->value.byKey = keyHash != nullptr ? ASN1_OCTET_STRING_dup(keyHash) : nullptr;
    if (responder->value.byKey == nullptr) ThrowCryptException(108, L"");
  }
  ASN1_GENERALIZEDTIME_free(identifier->producedAt);
  identifier->producedAt = ASN1_STRING_dup(OCSP_resp_get0_produced_at(basic));
  if (identifier->producedAt == nullptr) ThrowCryptException(108, L"");
  return id.release();
}

}  // namespace

CrlIdentifier::~CrlIdentifier() = default;
OcspIdentifier::~OcspIdentifier() = default;

// Gives a new OCSP_BASICRESP that the caller has to free. The three texts let each caller name
// itself in the error. The status is tested first because a response that was not successful has
// no basic part to decode.
OCSP_BASICRESP* DecodeBasicResponse(const QOROcsp2Lib::OcspResponse& response, const wchar_t* badStatus,
                                    const wchar_t* noBasic, const wchar_t* undecodable) {
  if (response.GetStatus() != OCSP_RESPONSE_STATUS_SUCCESSFUL) ThrowCryptException(102, badStatus);
  const std::vector<unsigned char> bytes = response.GetBasicResponse();
  if (bytes.empty()) ThrowCryptException(102, noBasic);
  // d2i moves the pointer it is given, so it gets a separate one into bytes, which has to live
  // until the call returns.
  const unsigned char* p = bytes.data();
  OCSP_BASICRESP* basic = d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(bytes.size()));
  if (basic == nullptr) ThrowCryptException(101, undecodable);
  return basic;
}

CertificateRefsAttribute::CertificateRefsAttribute(const std::vector<X509Certificate>& certificates,
                                                   std::int32_t hashAlgorithm) {
  if (hashAlgorithm == CryptHash::cptHashNone)
    ThrowCryptException(102, L"CertificateRefsAttribute - eHashAlg == CryptHash::cptHashNone");
  m_pAttr = CreateCertificateRefs(certificates, hashAlgorithm);
}

// In a constructor the virtual call runs this class's own Parse, even if a derived class overrides
// it.
CertificateRefsAttribute::CertificateRefsAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

CertificateRefsAttribute::~CertificateRefsAttribute() = default;

void CertificateRefsAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"CertificateRefsAttribute - attr is empty");
}

// Makes one reference per certificate in the given order, without removing duplicates: the same
// certificate given twice is referenced twice. The whole list is checked for null certificates
// before anything is built.
X509_ATTRIBUTE* CertificateRefsAttribute::CreateCertificateRefs(
    const std::vector<X509Certificate>& certificates, std::int32_t hashAlgorithm) {
  if (certificates.empty()) ThrowCryptException(102, L"CreateCertificateRefs - certs is empty");
  for (const X509Certificate& certificate : certificates)
    if (certificate.GetX509() == nullptr)
      ThrowCryptException(102, L"CreateCertificateRefs - certNext.GetX509()=NULL");
  const EVP_MD* md = DigestOf(hashAlgorithm);
  CertRefsOwner refs(ESI_COMPLETE_CERTIFICATE_REFS_new());
  if (!refs) ThrowCryptException(101, L"CreateCertificateRefs - pCerts=NULL");
  for (const X509Certificate& certificate : certificates) {
    OpenSslGuard<ESI_OTHER_CERT_ID, ESI_OTHER_CERT_ID_free> id(ESI_OTHER_CERT_ID_new());
    if (!id) ThrowCryptException(101, L"CreateCertificateRefs - pCert=NULL");
    ESI_OTHER_HASH_free(id->otherCertHash);
    id->otherCertHash = NewOtherHash(md, DigestOfItem(certificate.GetX509(), ASN1_ITEM_rptr(X509), md));
    id->issuerSerial = NewIssuerSerial(certificate.GetX509());
    // The stack stores the pointer itself and not a copy. The guard therefore lets go only after a
    // successful push: earlier, a failed push would leak id, and without the release it would be
    // freed twice.
    if (!sk_ESI_OTHER_CERT_ID_push(refs.get(), id.get()))
      ThrowCryptException(101, L"CreateCertificateRefs - sk_X509_push()");
    id.release();
  }
  return CreateSequenceAttribute(kOid, EncodeItem(refs.get(), ASN1_ITEM_rptr(ESI_COMPLETE_CERTIFICATE_REFS)));
}

// Null is refused before Clear, so that call leaves the object as it was. A wrong OID is found
// only after the new attribute has been stored, so after error 109 the old content is gone and the
// object holds the refused attribute.
void CertificateRefsAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"CertificateRefsAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  CertRefsOwner refs(static_cast<ESI_COMPLETE_CERTIFICATE_REFS*>(
      DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(ESI_COMPLETE_CERTIFICATE_REFS))));
  // If refs is null or the sequence is empty, the loop adds nothing and no error is raised.
  for (int i = 0; refs && i < sk_ESI_OTHER_CERT_ID_num(refs.get()); ++i) {
    const ESI_OTHER_CERT_ID* id = sk_ESI_OTHER_CERT_ID_value(refs.get(), i);
    CertificateIdentifier identifier;
    // The result of ReadOtherHash is not tested here, so each reference adds one entry and the
    // order of the sequence is kept.
    ReadOtherHash(id->otherCertHash, identifier.HashAlgorithm, identifier.HashValue);
    SetIdentifierSerial(identifier, id->issuerSerial);
    m_vIdentifiers.push_back(std::move(identifier));
  }
}

RevocationRefsAttribute::RevocationRefsAttribute(const std::vector<X509Crl>& crls,
                                                 const std::vector<QOROcsp2Lib::OcspResponse>& responses,
                                                 std::int32_t hashAlgorithm) {
  if (hashAlgorithm == CryptHash::cptHashNone)
    ThrowCryptException(102, L"RevocationRefsAttribute - eHashAlg == CryptHash::cptHashNone");
  m_pAttr = CreateRevocationRefs(crls, responses, hashAlgorithm);
}

RevocationRefsAttribute::RevocationRefsAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

// The base class is default-constructed here, so the attribute itself has to be copied by
// CopyAttributeFrom.
RevocationRefsAttribute::RevocationRefsAttribute(const RevocationRefsAttribute& other)
    : m_vCrlIdentifiers(other.m_vCrlIdentifiers), m_vOcspIdentifiers(other.m_vOcspIdentifiers) {
  CopyAttributeFrom(other);
}

RevocationRefsAttribute& RevocationRefsAttribute::operator=(const RevocationRefsAttribute& other) {
  if (this == &other) return *this;
  // Both lists are copied before this object is touched, so running out of memory there changes
  // nothing. Moving them in afterwards cannot fail.
  RevocationRefsAttribute copy(other);
  CopyAttributeFrom(other);
  m_vCrlIdentifiers = std::move(copy.m_vCrlIdentifiers);
  m_vOcspIdentifiers = std::move(copy.m_vOcspIdentifiers);
  return *this;
}

RevocationRefsAttribute::~RevocationRefsAttribute() { ReleaseX509Attr(); }

// The lists describe the held attribute, so all three are reset together.
void RevocationRefsAttribute::Clear() {
  ReleaseX509Attr();
  m_vCrlIdentifiers.clear();
  m_vOcspIdentifiers.clear();
}

void RevocationRefsAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"RevocationRefsAttribute - attr is empty");
}

// Either list may be empty but not both. Every CRL is checked and every response decoded before
// the first reference is built, so bad input is reported before any hashing.
X509_ATTRIBUTE* RevocationRefsAttribute::CreateRevocationRefs(
    const std::vector<X509Crl>& crls, const std::vector<QOROcsp2Lib::OcspResponse>& responses,
    std::int32_t hashAlgorithm) {
  if (crls.empty() && responses.empty())
    ThrowCryptException(102, L"CreateRevocationRefs - crls and ocspResponses are empty");
  for (const X509Crl& crl : crls)
    if (crl.GetX509Crl() == nullptr)
      ThrowCryptException(102, L"CreateRevocationRefs - crlNext.GetX509Crl()=NULL");
  // basics[i] belongs to responses[i], and the owners free the decoded responses on return or on a
  // throw.
  std::vector<BasicResponseOwner> basics;
  for (const QOROcsp2Lib::OcspResponse& response : responses)
    basics.emplace_back(
        DecodeBasicResponse(response, L"CreateRevocationRefs - ocspResponse has bad status",
                            L"CreateRevocationRefs - ocspResponseNext.GetBasicResponse() is empty",
                            L"CreateRevocationRefs - pOcspResponse=NULL"));
  const EVP_MD* md = DigestOf(hashAlgorithm);
  RevRefsOwner refs(ESI_COMPLETE_REVOCATION_REFS_new());
  if (!refs) throw std::bad_alloc();
  // Element i holds CRL i and/or response i, up to the longer list.
  const std::size_t count = std::max(crls.size(), basics.size());
  // Three CRLs and one response give a count of 3: element 0 refers to both, elements 1 and 2 to a
  // CRL only.
  for (std::size_t i = 0; i < count; ++i) {
    CrlOcspRefOwner ref(ESI_CRL_OCSP_REF_new());
    if (!ref) throw std::bad_alloc();
    if (i < crls.size()) {
      // Both lists are optional and start as null. One that stays null is left out of the
      // encoding, so an element past the end of the shorter input has a single list.
      ref->crlIds = ESI_CRL_LIST_ID_new();
      if (ref->crlIds == nullptr) throw std::bad_alloc();
      ESI_CRL_VALIDATED_ID* id = NewCrlValidatedId(crls[i].GetX509Crl(), md);
      if (!sk_ESI_CRL_VALIDATED_ID_push(ref->crlIds->crls, id)) {
        // No guard holds id, so a failed push has to free it by hand. After a successful push the
        // list owns it, and it goes away with ref.
        ESI_CRL_VALIDATED_ID_free(id);
        throw std::bad_alloc();
      }
    }
    if (i < basics.size()) {
      ref->ocspIds = ESI_OCSP_LIST_ID_new();
      if (ref->ocspIds == nullptr) throw std::bad_alloc();
      ESI_OCSP_RESPONSES_ID* id = NewOcspResponsesId(basics[i].get(), md);
      if (!sk_ESI_OCSP_RESPONSES_ID_push(ref->ocspIds->ocspResponses, id)) {
        ESI_OCSP_RESPONSES_ID_free(id);
        throw std::bad_alloc();
      }
    }
    if (!sk_ESI_CRL_OCSP_REF_push(refs.get(), ref.get())) throw std::bad_alloc();
    // From here refs owns the element with the lists and ids below it.
    ref.release();
  }
  return CreateSequenceAttribute(kOid, EncodeItem(refs.get(), ASN1_ITEM_rptr(ESI_COMPLETE_REVOCATION_REFS)));
}

// Flattens the elements into two separate lists, so which CRL stood beside which response is not
// kept. If element 0 has CRL A and response X and element 1 only response Y, the lists become {A}
// and {X, Y}. Ids that the two parse methods refuse are skipped without an error, so a list can be
// shorter than the attribute's own.
void RevocationRefsAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"RevocationRefsAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  RevRefsOwner refs(static_cast<ESI_COMPLETE_REVOCATION_REFS*>(
      DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(ESI_COMPLETE_REVOCATION_REFS))));
  for (int i = 0; refs && i < sk_ESI_CRL_OCSP_REF_num(refs.get()); ++i) {
    const ESI_CRL_OCSP_REF* ref = sk_ESI_CRL_OCSP_REF_value(refs.get(), i);
    for (int j = 0; ref->crlIds != nullptr && j < sk_ESI_CRL_VALIDATED_ID_num(ref->crlIds->crls); ++j) {
      CrlIdentifier identifier;
      // Virtual, so a derived class can decide which ids are kept, but not while the constructor
      // runs, when this class's version is called.
      if (ParseCrlValidatedId(sk_ESI_CRL_VALIDATED_ID_value(ref->crlIds->crls, j), identifier))
        m_vCrlIdentifiers.push_back(std::move(identifier));
    }
    for (int j = 0; ref->ocspIds != nullptr && j < sk_ESI_OCSP_RESPONSES_ID_num(ref->ocspIds->ocspResponses);
         ++j) {
      OcspIdentifier identifier;
      if (ParseOcspResponsesId(sk_ESI_OCSP_RESPONSES_ID_value(ref->ocspIds->ocspResponses, j), identifier))
        m_vOcspIdentifiers.push_back(std::move(identifier));
    }
  }
}

// Returns false for an id that Parse should skip; identifier may then be partly filled and must
// not be used. The hash is required.
bool RevocationRefsAttribute::ParseCrlValidatedId(const ESI_CRL_VALIDATED_ID* element,
                                                  CrlIdentifier& identifier) const {
  if (element == nullptr || !ReadOtherHash(element->crlHash, identifier.HashAlgorithm, identifier.HashValue))
    return false;
  const ESI_CRL_IDENTIFIER* crl = element->crlIdentifier;
  // A reference by hash alone is accepted, with time, issuer and number left absent. If the
  // identifier is there, it needs both issuer and time.
  if (crl == nullptr) return true;
  if (crl->crlIssuedTime == nullptr || crl->crlIssuer == nullptr) return false;
  identifier.IssuedTime = QOR_OpenSSL_ASN1_TIME2time_t(crl->crlIssuedTime);
  identifier.Issuer.emplace(crl->crlIssuer);
  // An absent number stays absent, while a number for which ShortSerial gives no value is stored
  // as 0.
  if (crl->crlNumber != nullptr) identifier.CrlNumber = ShortSerial(crl->crlNumber).value_or(0);
  return true;
}

// The requirements are the reverse of those for a CRL: the hash may be missing, though one that is
// there has to be readable, while the identifier with its time and responder is required.
bool RevocationRefsAttribute::ParseOcspResponsesId(const ESI_OCSP_RESPONSES_ID* element,
                                                   OcspIdentifier& identifier) const {
  if (element == nullptr) return false;
  if (element->ocspRepHash != nullptr &&
      !ReadOtherHash(element->ocspRepHash, identifier.HashAlgorithm, identifier.HashValue))
    return false;
  const ESI_OCSP_IDENTIFIER* ocsp = element->ocspIdentifier;
  if (ocsp == nullptr || ocsp->producedAt == nullptr || ocsp->ocspReponderId == nullptr) return false;
  identifier.ProducedAt = QOR_OpenSSL_ASN1_TIME2time_t(ocsp->producedAt);
  OcspResponderId responder;
  // type says which union member is valid, so it has to be tested before either is read. Any type
  // other than 0 is read as a key hash.
  if (ocsp->ocspReponderId->type == 0) {
    if (ocsp->ocspReponderId->value.byName == nullptr) return false;
    responder.Name = X509NameToString(ocsp->ocspReponderId->value.byName, kNamePrintFlags);
  } else {
    responder.KeyHash = StringBytes(ocsp->ocspReponderId->value.byKey);
  }
  identifier.ResponderId = std::move(responder);
  return true;
}

}  // namespace QORCrypt2Lib
