/*
 * Reads the CAdES attributes of one CMS signer into members and derives the signer's CAdES level
 * from them. Construction runs ParseSignerInfo, which lets the base class parse first, then clears
 * the members of this class and fills those whose attribute is present. The getters that return an
 * attribute go through FindSingle, which turns a missing or repeated attribute into a numbered
 * failure, so optional attributes are tested for presence beforehand. UpdateCadesLevel comes last
 * because it reads the parsed members. The attribute pointers belong to the CMS_SignerInfo behind
 * m_pSigner, which has to outlive their use.
 */
#include <openssl/objects.h>

#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"

namespace QORCrypt2Lib {

namespace {

std::unique_ptr<CallbackLogger> MakeLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCades.SignerInfo");
}

// Signature-profile numbers recorded for a signer with a signing-certificate attribute.
constexpr std::int32_t kProfilesWithSigningCertificate[] = {0, 4};

}  // namespace

// Parsing runs in the body because it fills members of this class, which exist only once the
// initialiser list is done. An owner that is not a SignedCades gives a null m_pCadesOwner here
// without an error; the failure comes later, from CadesOwner().
SignedCades::SignerInfo::SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate)
    : SignedCms::SignerInfo(owner, signer, certificate),
      m_pCadesOwner(dynamic_cast<SignedCades*>(owner)),
      m_pCadesLogger(MakeLogger()) {
  ParseSignerInfo(signer, certificate);
}

// Takes over the parsed results member by member and parses nothing again. The copy points to the
// same container as the source but gets a logger of its own. A new data member has to be added
// here and in operator= as well.
SignedCades::SignerInfo::SignerInfo(const SignerInfo& other)
    : SignedCms::SignerInfo(other),
      m_pCadesOwner(other.m_pCadesOwner),
      m_pLoadedPolicy(other.m_pLoadedPolicy),
      m_nCadesLevel(other.m_nCadesLevel),
      m_bHasPolicy(other.m_bHasPolicy),
      m_vProfiles(other.m_vProfiles),
      m_SigningCertificate(other.m_SigningCertificate),
      m_SignaturePolicy(other.m_SignaturePolicy),
      m_MimeType(other.m_MimeType),
      m_vContentHints(other.m_vContentHints),
      m_CertificateRefs(other.m_CertificateRefs),
      m_RevocationRefs(other.m_RevocationRefs),
      m_CertificateValues(other.m_CertificateValues),
      m_RevocationValues(other.m_RevocationValues),
      m_vArchiveTimeStamps(other.m_vArchiveTimeStamps),
      m_pCadesLogger(MakeLogger()) {}

SignedCades::SignerInfo& SignedCades::SignerInfo::operator=(const SignerInfo& other) {
  if (this == &other) return *this;
  // Copying first means that an exception while duplicating the lists leaves this object
  // untouched. The lists are then moved out of the local copy. The logger is not assigned, so the
  // target keeps its own.
  SignerInfo copy(other);
  SignedCms::SignerInfo::operator=(other);
  m_pCadesOwner = copy.m_pCadesOwner;
  m_pLoadedPolicy = copy.m_pLoadedPolicy;
  m_nCadesLevel = copy.m_nCadesLevel;
  m_bHasPolicy = copy.m_bHasPolicy;
  m_vProfiles = std::move(copy.m_vProfiles);
  m_SigningCertificate = copy.m_SigningCertificate;
  m_SignaturePolicy = copy.m_SignaturePolicy;
  m_MimeType = copy.m_MimeType;
  m_vContentHints = std::move(copy.m_vContentHints);
  m_CertificateRefs = copy.m_CertificateRefs;
  m_RevocationRefs = copy.m_RevocationRefs;
  m_CertificateValues = copy.m_CertificateValues;
  m_RevocationValues = copy.m_RevocationValues;
  m_vArchiveTimeStamps = std::move(copy.m_vArchiveTimeStamps);
  return *this;
}

SignedCades::SignerInfo::~SignerInfo() = default;

SignedCades& SignedCades::SignerInfo::CadesOwner() const {
  if (m_pCadesOwner == nullptr) FailCms(CadesLog(), L"SignerInfo: CAdES container not present.", 101);
  return *m_pCadesOwner;
}

// Searches twice: from -1 for the first match, then from that match for another. With matches at
// positions 2 and 5, find(-1) gives 2 and find(2) gives 5, so the call fails with several; with a
// match at 2 alone, the second search is negative and that attribute is returned. No match fails
// with notFound. The result is a pointer into the signer, so the caller must not free it.
X509_ATTRIBUTE* SignedCades::SignerInfo::FindSingle(bool signedSet, const char* oid, int notFound,
                                                    int several, const wchar_t* getter,
                                                    const wchar_t* name) const {
  const std::wstring prefix = std::wstring(getter) + L": ";
  if (m_pSigner == nullptr)
    FailCms(CadesLog(), (prefix + L"m_pSigner is null").c_str(), 101,
            L"SignedCades::SignerInfo - m_pSigner = NULL");
  // The 1 makes OBJ_txt2obj accept dotted numbers only, so oid cannot be an object name.
  AsnObjectOwner object(OBJ_txt2obj(oid, 1));
  if (!object)
    FailCms(CadesLog(), (prefix + L"pAsn1Obj is null").c_str(), 101,
            L"SignedCades::SignerInfo - pAsn1Obj = NULL");
  const auto find = [&](int last) {
    return signedSet ? CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), last)
                     : CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), last);
  };
  const std::wstring set = signedSet ? L"Signed" : L"Unsigned";
  const int first = find(-1);
  if (first < 0)
    FailCms(CadesLog(), (prefix + set + L" attribute " + name + L" not found.").c_str(), notFound);
  if (find(first) >= 0)
    FailCms(CadesLog(), (prefix + set + L" attribute " + name + L" occurs more than once.").c_str(), several);
  return signedSet ? CMS_signed_get_attr(m_pSigner, first) : CMS_unsigned_get_attr(m_pSigner, first);
}

// When both versions are present, version 2 is ignored, even if it is repeated. When neither is,
// the version 2 search fails with 134, which is why ParseSignerInfo tests for both first.
X509_ATTRIBUTE* SignedCades::SignerInfo::GetSigningCertAttr() const {
  // Version 1 first; version 2 only when there is no version 1.
  if (HasSignedAttribute(SigningCertificateAttribute::kOidV1))
    return FindSingle(true, SigningCertificateAttribute::kOidV1, 134, 135, L"GetSigningCertAttr",
                      L"signing certificate");
  return FindSingle(true, SigningCertificateAttribute::kOidV2, 134, 135, L"GetSigningCertAttr",
                    L"signing certificate");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetSignaturePolicyAttr() const {
  return FindSingle(true, SignaturePolicyAttribute::kOid, 154, 155, L"GetSignaturePolicyAttr",
                    L"signature policy");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetMimeTypeAttr() const {
  return FindSingle(true, MimeTypeAttribute::kOid, 165, 166, L"GetMimeTypeAttr", L"mime type");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetCertificateRefsAttr() const {
  return FindSingle(false, CertificateRefsAttribute::kOid, 178, 179, L"GetCertificateRefsAttr",
                    L"certificate refs");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetRevocationRefsAttr() const {
  return FindSingle(false, RevocationRefsAttribute::kOid, 181, 182, L"GetRevocationRefsAttr",
                    L"revocation refs");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetCertificateValuesAttr() const {
  return FindSingle(false, CertificateValuesAttribute::kOid, 183, 184, L"GetCertificateValuesAttr",
                    L"certificate values");
}

X509_ATTRIBUTE* SignedCades::SignerInfo::GetRevocationValuesAttr() const {
  return FindSingle(false, RevocationValuesAttribute::kOid, 185, 186, L"GetRevocationValuesAttr",
                    L"revocation values");
}

// Unlike the other getters, this one accepts any number of matches and appends to m_vContentHints,
// so the caller has to clear the list first. Each search resumes after the last match, and a
// negative position ends the loop.
void SignedCades::SignerInfo::GetContentHintAttr() {
  if (m_pSigner == nullptr)
    FailCms(CadesLog(), L"GetContentHintAttr: m_pSigner is null", 101,
            L"SignedCades::SignerInfo - m_pSigner = NULL");
  AsnObjectOwner object(OBJ_txt2obj(ContentHintAttribute::kOid, 1));
  if (!object)
    FailCms(CadesLog(), L"GetContentHintAttr: pAsn1Obj is null", 101,
            L"SignedCades::SignerInfo - pAsn1Obj = NULL");
  for (int at = CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), -1); at >= 0;
       at = CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), at)) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(m_pSigner, at);
    if (attribute == nullptr)
      FailCms(CadesLog(), L"ParseContentHint: pAttr is null", 102, L"SignedCades::SignerInfo - pAttr = NULL");
    m_vContentHints.emplace_back(attribute);
  }
}

// Builds a new list in attribute order, empty when there are no such attributes. Callers replace
// m_vArchiveTimeStamps with it as a whole, so reading again after a change does not double the
// entries.
std::vector<TimeStampAttribute> SignedCades::SignerInfo::ParseArchiveTimeStampsV2() const {
  AsnObjectOwner object(OBJ_txt2obj(TimeStampAttribute::kArchiveTimeStampV2Oid, 1));
  if (!object)
    FailCms(CadesLog(), L"ParseArchiveTimeStampsV2: pAsn1Obj is null", 101,
            L"SignedCades2::SignerInfo::ParseArchiveTimeStampsV2 - pAsn1Obj = NULL");
  std::vector<TimeStampAttribute> stamps;
  for (int at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), -1); at >= 0;
       at = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), at))
    stamps.emplace_back(CMS_unsigned_get_attr(m_pSigner, at));
  return stamps;
}

void SignedCades::SignerInfo::ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate) {
  if (signer == nullptr)
    FailCms(CadesLog(), L"ParseSignerInfo: Bad parameter - pSigner is null", 102,
            L"SignedCades::SignerInfo - pSigner=NULL");
  // Set before the getters below are called, since they search through m_pSigner.
  m_pSigner = signer;
  if (CMS_signed_get_attr_count(signer) <= 0)
    FailCms(CadesLog(), L"ParseSignerInfo: No signed attributes.", 114);
  m_nCadesLevel = 0;
  SignedCms::SignerInfo::ParseSignerInfo(signer, certificate);
  m_vProfiles.clear();
  // Cleared even when the attribute is absent, so that parsing a second time leaves no values from
  // the earlier signer.
  m_SigningCertificate.Clear();
  if (HasSignedAttribute(SigningCertificateAttribute::kOidV1) ||
      HasSignedAttribute(SigningCertificateAttribute::kOidV2)) {
    m_SigningCertificate.Parse(GetSigningCertAttr());
    m_vProfiles.assign(std::begin(kProfilesWithSigningCertificate),
                       std::end(kProfilesWithSigningCertificate));
    m_nCadesLevel = cptCadesBes;
  }
  m_SignaturePolicy.Clear();
  m_bHasPolicy = HasSignedAttribute(SignaturePolicyAttribute::kOid);
  if (m_bHasPolicy) {
    X509_ATTRIBUTE* policy = GetSignaturePolicyAttr();
    if (policy == nullptr) FailCms(CadesLog(), L"ParseSignerInfo: pSignaturePolicy=NULL", 109);
    m_SignaturePolicy.Parse(policy);
    // Replaces the cptCadesBes that the signing certificate may have set above.
    m_nCadesLevel = cptCadesEpes;
  }
  m_MimeType.Clear();
  if (HasSignedAttribute(MimeTypeAttribute::kOid)) m_MimeType.Parse(GetMimeTypeAttr());
  m_vContentHints.clear();
  GetContentHintAttr();
  m_CertificateRefs.Clear();
  m_RevocationRefs.Clear();
  m_CertificateValues.Clear();
  m_RevocationValues.Clear();
  if (HasUnsignedAttribute(CertificateRefsAttribute::kOid)) m_CertificateRefs.Parse(GetCertificateRefsAttr());
  if (HasUnsignedAttribute(RevocationRefsAttribute::kOid)) m_RevocationRefs.Parse(GetRevocationRefsAttr());
  if (HasUnsignedAttribute(CertificateValuesAttribute::kOid))
    m_CertificateValues.Parse(GetCertificateValuesAttr());
  if (HasUnsignedAttribute(RevocationValuesAttribute::kOid))
    m_RevocationValues.Parse(GetRevocationValuesAttr());
  // Has to precede UpdateCadesLevel, which chooses between cptCadesXL and cptCadesA by this list.
  m_vArchiveTimeStamps = ParseArchiveTimeStampsV2();
  UpdateCadesLevel();
}

// Derives the level from the parsed unsigned attributes. References count when there is a
// certificate identifier and at least one CRL or OCSP identifier; values follow the same pattern.
// For example, a time stamp, two certificate identifiers and one OCSP identifier without any
// values give cptCadesC. Adding certificates and one OCSP response gives cptCadesXL, and an
// archive time stamp on top gives cptCadesA. Archive time stamps without references still give
// cptCadesT.
void SignedCades::SignerInfo::UpdateCadesLevel() {
  // Without a signature time stamp the level stays as it was, which during parsing is 0,
  // cptCadesBes or cptCadesEpes.
  if (m_vTimeStamps.empty()) return;
  const bool references =
      !m_CertificateRefs.GetIdentifiers().empty() &&
      (!m_RevocationRefs.GetCrlIdentifiers().empty() || !m_RevocationRefs.GetOcspIdentifiers().empty());
  const bool values =
      !m_CertificateValues.GetCertificates().empty() &&
      (!m_RevocationValues.GetCrls().empty() || !m_RevocationValues.GetOcspResponses().empty());
  if (!references)
    m_nCadesLevel = cptCadesT;
  else if (!values)
    m_nCadesLevel = cptCadesC;
  else
    m_nCadesLevel = m_vArchiveTimeStamps.empty() ? cptCadesXL : cptCadesA;
}

}  // namespace QORCrypt2Lib
