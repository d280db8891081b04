/*
 * Adds a further signer list to the CAdES container, whose signers also carry archive time stamps
 * v3 and a baseline level. ParseCms lets SignedCades build its list first and then builds this one
 * over the same OpenSSL signers, so both must be dropped before the structure is freed. The level
 * is worked out when a signer is parsed and again when validation data is added, from the signer's
 * time stamps and the container's revocation data. The hash index methods work in two steps: one
 * finds the attribute, another turns it into an object.
 */
#include "QORCrypt2/src/cms/SignedCades2.h"

#include <openssl/objects.h>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"

namespace QORCrypt2Lib {

namespace {

std::unique_ptr<CallbackLogger> MakeSignerLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCades2.SignerInfo");
}

// Deep copy for the signer's copy operations. Null stays null, which keeps "not verified yet"
// distinct from an empty list of results.
std::unique_ptr<std::vector<TimeStampVerificationData>> CopyResults(
    const std::unique_ptr<std::vector<TimeStampVerificationData>>& results) {
  return results ? std::make_unique<std::vector<TimeStampVerificationData>>(*results) : nullptr;
}

}  // namespace

SignedCades2::SignedCades2()
    : m_pLogger2(std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCades2")) {}

SignedCades2::SignedCades2(const std::vector<unsigned char>& content)
    : SignedCades(content), m_pLogger2(std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCades2")) {}

SignedCades2::~SignedCades2() { m_pvSigners2.reset(); }

std::uint32_t SignedCades2::GetSignerCount() const { return CountOf(m_pvSigners2); }

// Overriding this and GetSignerCount makes the loop in SignedCades::Upgrade run over the signers
// of this list.
SignedCades2::SignerInfo* SignedCades2::GetSigner(std::uint32_t index) {
  return SignerAt(m_pvSigners2, index);
}

void SignedCades2::Clear(bool clearContent) {
  m_pvSigners2.reset();  // they point into m_pCms
  SignedCades::Clear(clearContent);
}

void SignedCades2::ParseCms(CMS_ContentInfo* cms) {
  m_pvSigners2.reset();
  SignedCades::ParseCms(cms);
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  // OpenSSL returns null here when the content is not SignedData. A container with no signers
  // gives an empty stack or null according to the structure, and only null ends in 102.
  if (infos == nullptr) ThrowCryptException(102, L"SignedCades2 - pSigners=NULL");
  X509StackOwner certificates(CMS_get1_certs(cms));
  m_pvSigners2 = BuildSigners<SignerInfo>(cms, certificates.get(), SignedCms::SignerVersions());
}

CMS_SignerInfo* SignedCades2::AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, std::int32_t,
                                             unsigned int flags) {
  return AddCadesSigner(*m_pLogger2, cms, signer, false, true, flags);
}

SignedCades2::SignerInfo& SignedCades2::UpdateSignerCades(const SignerInfo& signer) {
  return UpdateSignerIn(m_pvSigners2.get(), signer, *m_pLogger2, L"UpdateSignerCades: Signer is not present.",
                        L"SignedCades2 - m_pvSigners=NULL",
                        L"UpdateSignerCades: Bad parameter - signer not found",
                        L"SignedCades2 - signer not found");
}

SignedCades2::SignerInfo::SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate)
    : SignedCades::SignerInfo(owner, signer, certificate),
      m_pSignedCades2(dynamic_cast<SignedCades2*>(owner)),
      m_pLogger2(MakeSignerLogger()) {
  // A virtual call made while the base constructor runs cannot reach this class's override, so
  // parsing is started here. The logger must exist by then, because ParseArchiveTimeStampsV3 logs
  // through it.
  ParseSignerInfo(signer, certificate);
}

// Copies the parsed values without parsing again. The copy refers to the same container as the
// source but gets a logger of its own, since the logger is held by a unique_ptr.
SignedCades2::SignerInfo::SignerInfo(const SignerInfo& other)
    : SignedCades::SignerInfo(other),
      m_pSignedCades2(other.m_pSignedCades2),
      m_nBaselineLevel(other.m_nBaselineLevel),
      m_vArchiveTimeStampsV3(other.m_vArchiveTimeStampsV3),
      m_pvArchiveTimeStampVerificationData(CopyResults(other.m_pvArchiveTimeStampVerificationData)),
      m_pLogger2(MakeSignerLogger()) {}

SignedCades2::SignerInfo& SignedCades2::SignerInfo::operator=(const SignerInfo& other) {
  if (this == &other) return *this;
  // Both copies are made before anything in this object changes, so an exception while copying
  // leaves it as it was. The moves after the base assignment then only hand over finished data.
  // m_pSignedCades2 and the logger are not assigned here.
  auto results = CopyResults(other.m_pvArchiveTimeStampVerificationData);
  std::vector<TimeStampAttribute> stamps(other.m_vArchiveTimeStampsV3);
  SignedCades::SignerInfo::operator=(other);
  m_nBaselineLevel = other.m_nBaselineLevel;
  m_vArchiveTimeStampsV3 = std::move(stamps);
  m_pvArchiveTimeStampVerificationData = std::move(results);
  return *this;
}

SignedCades2::SignerInfo::~SignerInfo() = default;

void SignedCades2::SignerInfo::ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate) {
  // Reset first, so that a parse that throws does not leave the level of an earlier one.
  m_nBaselineLevel = cptBaselineNone;
  SignedCades::SignerInfo::ParseSignerInfo(signer, certificate);
  m_vArchiveTimeStampsV3 = ParseArchiveTimeStampsV3();
  // Later tests overwrite earlier ones, so the highest level that applies wins. A signer at
  // cptCadesT with a time stamp gets 2; one CRL in the container raises it to 3, and an archive
  // time stamp v3 to 4. CRLs and OCSP responses belong to the container, so they count for each of
  // its signers. A CAdES level other than these two leaves 0 until the later tests.
  if (m_nCadesLevel == SignedCades::cptCadesBes) m_nBaselineLevel = cptBaselineB;
  if (m_nCadesLevel == SignedCades::cptCadesT) m_nBaselineLevel = cptBaselineT;
  if (!m_vTimeStamps.empty() &&
      (!m_pSignedCms->GetCrls().empty() || !m_pSignedCms->GetOcspResponses().empty()))
    m_nBaselineLevel = cptBaselineLT;
  if (!m_vArchiveTimeStampsV3.empty()) m_nBaselineLevel = cptBaselineLTA;
}

void SignedCades2::SignerInfo::AddValidationData(const ValidationDataStore& store) {
  if (Log2().IsDebugEnabled()) Log2().LogDebug(L"Adding validation data...");
  std::vector<X509Certificate> certificates;
  // Each kind is copied out of its own item list; an item whose getter returns null is skipped.
  for (const ValidationDataPOEItem& item : store.Items[poeCertificate])
    if (const X509Certificate* certificate = item.GetCertificate()) certificates.push_back(*certificate);
  std::vector<X509Crl> crls;
  for (const ValidationDataPOEItem& item : store.Items[poeCrl])
    if (const X509Crl* crl = item.GetCrl()) crls.push_back(*crl);
  std::vector<QOROcsp2Lib::OcspResponse> responses;
  for (const ValidationDataPOEItem& item : store.Items[poeOcspResponse])
    if (const QOROcsp2Lib::OcspResponse* response = item.GetOcspResponse()) responses.push_back(*response);
  m_pSignedCms->AddCertificates(certificates);
  m_pSignedCms->AddCrls(crls);
  m_pSignedCms->AddOcspResponses(responses);
  // Unlike ParseSignerInfo, this also asks for certificates in the container. With a signature
  // time stamp, a certificate and an OCSP response the level becomes 3, or 4 if an archive time
  // stamp v3 is present. When the condition fails, the level stays as it was. Only this signer's
  // level is set here.
  if (!m_vTimeStamps.empty() && !m_pSignedCms->GetCertificates().empty() &&
      (!m_pSignedCms->GetCrls().empty() || !m_pSignedCms->GetOcspResponses().empty()))
    m_nBaselineLevel = m_vArchiveTimeStampsV3.empty() ? cptBaselineLT : cptBaselineLTA;
}

std::vector<TimeStampAttribute> SignedCades2::SignerInfo::ParseArchiveTimeStampsV3() const {
  // The 1 makes OpenSSL accept dotted numbers only, not object names.
  AsnObjectOwner object(OBJ_txt2obj(TimeStampAttribute::kArchiveTimeStampV3Oid, 1));
  if (!object)
    FailCms(Log2(), L"ParseArchiveTimeStampsV3: pAsn1Obj is null", 101,
            L"SignedCades2::SignerInfo::ParseArchiveTimeStampsV3 - pAsn1Obj = NULL");
  std::vector<TimeStampAttribute> stamps;
  // The search starts after the position it is given, so -1 begins at the first attribute. With
  // matches at 1 and 4, the calls return 1, 4 and then -1, which ends the loop. The stamps
  // therefore keep the order of the attributes.
  for (int p = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), -1); p >= 0;
       p = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), p))
    stamps.emplace_back(CMS_unsigned_get_attr(m_pSigner, p));
  return stamps;
}

X509_ATTRIBUTE* SignedCades2::SignerInfo::GetATSHashIndex(const std::string& oid) const {
  if (m_pSigner == nullptr)
    FailCms(Log2(), L"GetATSHashIndex: m_pSigner is null", 101,
            L"SignedCades2::SignerInfo - m_pSigner = NULL");
  AsnObjectOwner object(OBJ_txt2obj(oid.c_str(), 1));
  if (!object)
    FailCms(Log2(), L"GetATSHashIndex: pAsn1Obj is null", 101, L"GetATSHashIndex - pAsn1Obj = NULL");
  const int first = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), -1);
  // Absence is a normal result, not an error; callers have to test for null before parsing.
  if (first < 0) return nullptr;
  // A second search from the first hit tells whether the attribute is repeated, in which case
  // neither one is chosen.
  if (CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), first) >= 0) {
    // Widening character by character is enough, because OBJ_txt2obj has already accepted the text
    // as a dotted OID, which is plain ASCII.
    const std::wstring text(oid.begin(), oid.end());
    if (Log2().IsErrorEnabled())
      Log2().LogErrorF(L"GetATSHashIndex: Unsigned attribute ats-hash-index (%ls) occurs more than once.",
                       text.c_str());
    ThrowCryptException(157, text);
  }
  return CMS_unsigned_get_attr(m_pSigner, first);
}

// Here a null attribute is an error (102), although GetATSHashIndex returns null for an absent
// one. The caller owns the result and sees it through the base type it shares with the other two
// versions.
std::unique_ptr<ATSHashIndexAttributeBase> SignedCades2::SignerInfo::ParseATSHashIndex(
    X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr)
    FailCms(Log2(), L"ParseATSHashIndex: pAttr is null", 102, L"SignedCades2::SignerInfo - pAttr = NULL");
  return std::make_unique<ATSHashIndexAttribute>(attribute);
}

std::unique_ptr<ATSHashIndexAttributeBase> SignedCades2::SignerInfo::ParseATSHashIndexV2(
    X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr)
    FailCms(Log2(), L"ParseATSHashIndexV2: pAttr is null", 102, L"SignedCades2::SignerInfo - pAttr = NULL");
  return std::make_unique<ATSHashIndexV2Attribute>(attribute);
}

// The caller picks the version by picking the method: this one does not compare the attribute's
// type itself, so it should be given what GetATSHashIndexV3Attr found.
std::unique_ptr<ATSHashIndexAttributeBase> SignedCades2::SignerInfo::ParseATSHashIndexV3(
    X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr)
    FailCms(Log2(), L"ParseATSHashIndexV3: pAttr is null", 102, L"SignedCades2::SignerInfo - pAttr = NULL");
  return std::make_unique<ATSHashIndexV3Attribute>(attribute);
}

}  // namespace QORCrypt2Lib
