// The CAdES upgrade of one signer: signature time stamp (T), complete references (C),
// values also inside the time stamps (XL) and archive time stamps version 2 (A).

#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "QORCrypt2/src/cms/CadesDer.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORTsp2/src/TspClient.h"
#include "foundation/cutil/qor_time.h"

namespace QORCrypt2Lib {

namespace {

// A time-stamping authority's certificate must stay valid this long after the time the
// validation data is collected for.
constexpr std::int64_t kTsaValidityMargin = 86400;
// Revocation data must be issued this long after that time.
constexpr std::int32_t kCautionDays = 1;
// The older archive time stamp (id-aa-ets-archiveTimeStamp, 1.2.840.113549.1.9.16.2.27).
constexpr int kArchiveTimeStampV1Nid = NID_id_smime_aa_ets_archiveTimeStamp;
constexpr int kSignatureTimeStampNid = NID_id_smime_aa_timeStampToken;

// Text for log messages; empty when the time cannot be converted. The pattern yields 19 characters
// for a four-digit year, which fits the buffer with its terminator.
std::wstring FormatTime(std::int64_t time) {
  struct tm parts = {};
  if (QOR_Time_GmTime(time, &parts) != 0) return L"";
  wchar_t text[32] = {};
  std::wcsftime(text, sizeof(text) / sizeof(text[0]), L"%d.%m.%Y %H:%M:%S", &parts);
  return text;
}

// The TSA certificate of a token, valid long enough after time (114, 187).
void CheckTsaCertificate(const CallbackLogger& log, const TimeStampAttribute& stamp, std::int64_t time,
                         const wchar_t* operation) {
  const QORTsp2Lib::TspCertificate* tsa = stamp.GetTimeStamp().GetTsaCertificate();
  const std::wstring prefix = std::wstring(operation) + L": ";
  if (tsa == nullptr || tsa->GetX509() == nullptr)
    FailCms(log, (prefix + L"No TSA certificate in timestamp found!").c_str(), 114,
            L"SignedCades::SignerInfo - pTsaCert=NULL");
  // A remainder of 86399 seconds fails and exactly 86400 passes. A certificate that ended before
  // time gives a negative difference and fails too.
  if (tsa->GetNotAfter() - time < kTsaValidityMargin) {
    if (log.IsErrorEnabled())
      log.LogErrorF(
          L"%lsTime difference (TsaCert.NotAfter:%ls - VerifyTime:%ls) is less than 24 hours before TSA "
          L"certificate expires",
          prefix.c_str(), FormatTime(tsa->GetNotAfter()).c_str(), FormatTime(time).c_str());
    ThrowCryptException(187, L"");
  }
}

}  // namespace

void SignedCades::SignerInfo::AddTimeStamp(QORTsp2Lib::TspClient* client) {
  if (CadesLog().IsInfoEnabled()) CadesLog().LogInfo(L"Adding timestamp...");
  if (client == nullptr)
    FailCms(CadesLog(), L"AddTimeStamp: Bad parameter - pTspClient is null", 102,
            L"SignedCades::SignerInfo - pTspClient=NULL");
  SignedCms::SignerInfo::AddTimeStamp(client);
  // The level rises only if the base class really left a time stamp in the list.
  if (!m_vTimeStamps.empty()) m_nCadesLevel = cptCadesT;
}

// Brings the signer to the requested level by adding what is missing, in the order signature time
// stamp, validation data, archive time stamp. A signer that already has a signature time stamp and
// is asked for cptCadesA skips AddTimeStamp and the cptCadesC block, gets references and values
// together, and is then archived. The range tests need the level constants to grow from
// cptCadesEpes to cptCadesA. The early returns and failures leave before UpdateSignerCades is
// called.
void SignedCades::SignerInfo::Upgrade(std::int32_t level, QORTsp2Lib::TspClient* client,
                                      const X509ChainPolicy* policy) {
  if (CadesLog().IsDebugEnabled())
    CadesLog().LogDebugF(L"Upgrade(Signer:%ls Type:%ld)",
                         m_Certificate.GetX509() != nullptr
                             ? m_Certificate.GetSubjectString(X509Certificate::kNameFlags).c_str()
                             : L"",
                         static_cast<long>(level));
  if (level <= 0) {
    if (CadesLog().IsInfoEnabled()) CadesLog().LogInfo(L"Upgrade: Invalid requested level.");
    return;
  }
  // Version 2 is counted only when version 1 is absent, the same preference as in
  // GetSigningCertAttr. One version 1 attribute beside two of version 2 therefore counts as 1 and
  // is accepted.
  std::int32_t signingCertificates = GetSignedAttrCount(NID_id_smime_aa_signingCertificate);
  if (signingCertificates == 0) signingCertificates = GetSignedAttrCount(SigningCertificateAttribute::kOidV2);
  if (signingCertificates == 0) FailCms(CadesLog(), L"Upgrade: Missing signing certificate attribute.", 134);
  if (signingCertificates > 1) {
    if (CadesLog().IsErrorEnabled())
      CadesLog().LogErrorF(L"Upgrade: More signing certificate attributes (AttrCount=%d).",
                           static_cast<int>(signingCertificates));
    ThrowCryptException(135, L"");
  }
  if (level <= cptCadesEpes) {
    if (CadesLog().IsInfoEnabled())
      CadesLog().LogInfo(L"Upgrade: CAdES-BES or CADES-EPES upgrade not necessary.");
    return;
  }
  if (GetUnsignedAttrCount(kArchiveTimeStampV1Nid) > 0)
    FailCms(CadesLog(), L"Upgrade: Unsupported archive signature.", 152);
  // Read once, before anything is added, so further down it still tells whether the signer had an
  // archive time stamp when the call began.
  const bool archived = GetUnsignedAttrCount(TimeStampAttribute::kArchiveTimeStampV2Oid) > 0;
  if (GetUnsignedAttrCount(kSignatureTimeStampNid) == 0) {
    // The archive hash covers the unsigned attributes, so a signature time stamp added now would
    // not be covered by the existing archive time stamp. The same reason stands behind the two
    // archived checks below.
    if (archived)
      FailCms(CadesLog(), L"Upgrade: Cannot add signature timestamp. Archive timestamp found.", 102);
    AddTimeStamp(client);
  }
  // Meant for cptCadesC exactly: for higher levels, AddValidationData writes the references
  // together with the values. If either reference attribute exists, the block is skipped.
  if (level == cptCadesC && !HasUnsignedAttribute(CertificateRefsAttribute::kOid) &&
      !HasUnsignedAttribute(RevocationRefsAttribute::kOid)) {
    if (archived)
      FailCms(CadesLog(),
              L"Upgrade: Cannot add certificate and revocation references. Archive timestamp found.", 102);
    // The time stamps are completed and read again first; AddValidationData then takes its
    // verification time from the refreshed list, because it is given no time of its own.
    AddValidationDataToTimeStamps(m_vTimeStamps, policy, true);
    AddValidationData(policy, nullptr, true);
  }
  if (level >= cptCadesXL && !HasUnsignedAttribute(CertificateValuesAttribute::kOid) &&
      !HasUnsignedAttribute(RevocationValuesAttribute::kOid)) {
    if (archived)
      FailCms(
          CadesLog(),
          L"Upgrade: Cannot add certificate and revocation references or values. Archive timestamp found.",
          102);
    AddValidationDataToTimeStamps(m_vTimeStamps, policy, false);
    AddValidationData(policy, nullptr, false);
  }
  if (level == cptCadesA) {
    // Older archive time stamps must get their validation data before the new one is made. The new
    // hash covers the unsigned attributes that hold them, so changing them afterwards would
    // invalidate it.
    if (archived) AddValidationDataToTimeStamps(m_vArchiveTimeStamps, policy, false);
    // Runs for every cptCadesA request that gets this far, so a signer that is already archived
    // receives a further archive time stamp.
    AddArchiveTimeStampV2(client);
  }
  CadesOwner().UpdateSignerCades(*this);
}

// Builds the signer's certificate chain for a given time and stores what the chain used:
// references, and with refsOnly false also the values. The time is verifyTime if it is set and not
// zero, otherwise that of the earliest signature time stamp, otherwise 0.
void SignedCades::SignerInfo::AddValidationData(const X509ChainPolicy* policy, const std::int64_t* verifyTime,
                                                bool refsOnly) {
  if (CadesLog().IsInfoEnabled())
    CadesLog().LogInfoF(L"Adding validation data... (RefsOnly=%ls)", refsOnly ? L"true" : L"false");
  if (policy == nullptr)
    FailCms(CadesLog(), L"AddValidationData: Bad parameter - pChainPolicy is null", 102,
            L"SignedCades::SignerInfo - pChainPolicy=NULL");
  // Works on a copy, so the settings changed below do not reach the caller's policy.
  X509ChainPolicy chainPolicy(*policy);
  chainPolicy.SetPurpose(0);
  std::int64_t time = verifyTime != nullptr ? *verifyTime : 0;
  if (time == 0 && !m_vTimeStamps.empty()) {
    // Sorts a copy because m_vTimeStamps has to keep its order. With times 2000, 1000 and 1000,
    // the front is the first of the two stamps at 1000, as the sort is stable.
    std::vector<TimeStampAttribute> ordered(m_vTimeStamps);
    std::stable_sort(ordered.begin(), ordered.end(), TimeStampAttribute::EarlierThan);
    time = ordered.front().GetTimeStamp().GetTime();
    CheckTsaCertificate(CadesLog(), ordered.front(), time, L"AddValidationData");
  }
  if (time != 0) {
    chainPolicy.CheckRevocationThisUpdate = true;
    // Resets the whole period first, so that no other part of the caller's caution period is added
    // to the one day.
    chainPolicy.DefaultCautionPeriod = CautionPeriod();
    chainPolicy.DefaultCautionPeriod.Days = kCautionDays;
  }
  X509Chain chain(&chainPolicy);
  chain.Build(m_Certificate, time);
  qorstd::QORVector<X509Certificate> certificates = chain.GetElementCertificates();
  const qorstd::QORVector<X509Crl> crls = chain.GetElementCrls();
  const qorstd::QORVector<QOROcsp2Lib::OcspResponse> responses = chain.GetElementOcspResponses();
  // The container receives the full chain, including the signer's own certificate, so this has to
  // come before the erase below. It also changes the certificates and CRLs that
  // ComputeArchiveV2Hash covers, so it must be finished before archiving.
  if (!refsOnly) {
    m_pSignedCms->AddCertificates(certificates);
    m_pSignedCms->AddCrls(crls);
    m_pSignedCms->AddOcspResponses(responses);
  }
  // The references leave out the signer's own certificate (RFC 5126, 5.7.3.1).
  if (!certificates.empty()) certificates.erase(certificates.begin());
  const std::int32_t hash = CryptHash::GetHashAlgFromNid(m_nHashAlgorithm);
  // Existing references are kept as they are, so going from cptCadesC to cptCadesXL adds only the
  // values. New ones are parsed back from the signer because UpdateCadesLevel reads the members.
  if (!HasUnsignedAttribute(CertificateRefsAttribute::kOid)) {
    AddUnsignedAttribute(CertificateRefsAttribute(certificates, hash));
    m_CertificateRefs.Parse(GetCertificateRefsAttr());
  }
  if (!HasUnsignedAttribute(RevocationRefsAttribute::kOid)) {
    AddUnsignedAttribute(RevocationRefsAttribute(crls, responses, hash));
    m_RevocationRefs.Parse(GetRevocationRefsAttr());
  }
  if (!refsOnly) {
    // Existing values are a failure with 137, not a reason to skip as with the references. Upgrade
    // calls this with refsOnly false only when both value attributes are absent.
    if (HasUnsignedAttribute(CertificateValuesAttribute::kOid))
      FailCms(CadesLog(), L"AddValidationData: Unsigned attribute certificate values already exists", 137);
    AddUnsignedAttribute(CertificateValuesAttribute(certificates));
    m_CertificateValues.Parse(GetCertificateValuesAttr());
    if (HasUnsignedAttribute(RevocationValuesAttribute::kOid))
      FailCms(CadesLog(), L"AddValidationData: Unsigned attribute revocation values already exists", 137);
    AddUnsignedAttribute(RevocationValuesAttribute(crls, responses));
    m_RevocationValues.Parse(GetRevocationValuesAttr());
  }
  UpdateCadesLevel();
}

// Adds validation data to the token of each time stamp, using that token's own time for the check
// of the TSA certificate and for the chain. A time of 0 is passed on as null, meaning no time is
// given. An exception ends the loop before the lists are read again.
void SignedCades::SignerInfo::AddValidationDataToTimeStamps(std::vector<TimeStampAttribute>& stamps,
                                                            const X509ChainPolicy* policy, bool refsOnly) {
  for (TimeStampAttribute& stamp : stamps) {
    const std::int64_t time = stamp.GetTimeStamp().GetTime();
    CheckTsaCertificate(CadesLog(), stamp, time, L"AddValidationDataToTimeStamps");
    stamp.AddValidationData(policy, time != 0 ? &time : nullptr, refsOnly);
  }
  // The tokens were written back into the signer: read them again.
  ParseTimeStamps();
  // When the caller passes m_vArchiveTimeStamps, this replaces the very list that stamps refers
  // to, so it has to come after the loop and no element reference may be used beyond it.
  m_vArchiveTimeStamps = ParseArchiveTimeStampsV2();
}

void SignedCades::SignerInfo::AddArchiveTimeStampV2(QORTsp2Lib::TspClient* client) {
  if (CadesLog().IsInfoEnabled()) CadesLog().LogInfo(L"Adding archive timestamp v2...");
  if (client == nullptr)
    FailCms(CadesLog(), L"AddArchiveTimeStampV2: Bad parameter - pTspClient is null", 102,
            L"SignedCades::SignerInfo - pTspClient=NULL");
  const std::int32_t algorithm =
      ClientHashAlgorithm(*client, L"AddArchiveTimeStampV2: Bad parameter - Hash algorithm not set");
  // The hash uses the client's algorithm and is taken before the new attribute is added, so the
  // time stamp does not cover itself.
  const qorstd::QORByteArray hash = ComputeArchiveV2Hash(m_pSignedCms->GetCms(), m_pSigner, algorithm);
  const std::unique_ptr<QORTsp2Lib::TspTimeStamp> token = client->TimeStamp(hash, false);
  if (!token) FailCms(CadesLog(), L"AddArchiveTimeStampV2: No time stamp returned.", 122);
  AddUnsignedAttribute(
      *TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptArchiveTimeStampV2, *token));
  m_vArchiveTimeStamps = ParseArchiveTimeStampsV2();
  if (!m_vArchiveTimeStamps.empty()) m_nCadesLevel = cptCadesA;
}

// Hashes the encoded bytes of the container and of one signer in a fixed order. Whoever checks the
// time stamp has to feed the same parts in the same order, so moving or dropping a feed makes
// existing archive time stamps fail.
qorstd::QORByteArray SignedCades::SignerInfo::ComputeArchiveV2Hash(CMS_ContentInfo* cms,
                                                                   CMS_SignerInfo* signer,
                                                                   std::int32_t algorithm) {
  if (cms == nullptr)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: Bad parameter - pCades is null", 102,
            L"SignedCades - pCades=NULL");
  if (signer == nullptr)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: Bad parameter - pSigner is null", 102,
            L"SignedCades::SignerInfo - pSigner=NULL");
  if (CMS_get0_SignerInfos(cms) == nullptr)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: Bad format - pSignedData is null", 114);
  VerifyContent(signer);
  // The bytes come from the owning container, while cms serves for the checks and the detached
  // test, so both must be the same message. The spans in layout point into der, which has to stay
  // alive and unchanged until the last Update.
  const qorstd::QORByteArray der = CadesOwner().Encode();
  SignedDataDer layout;
  if (!WalkSignedData(der.data(), der.size(), layout))
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: SignedData.encapContentInfo - pData is null", 108);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  // The signature value links the OpenSSL signer to its place in the encoding. A signer without a
  // signature value ends in the failure below.
  const SignerInfoDer* encoded =
      value != nullptr ? FindSignerBySignature(layout, ASN1_STRING_get0_data(value),
                                               static_cast<std::size_t>(ASN1_STRING_length(value)))
                       : nullptr;
  if (encoded == nullptr)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: SignedData.SignerInfo.sid - pData=NULL", 108);
  if (!encoded->signedAttributes)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: SignedData.SignerInfo.signedAttrs - pData=NULL", 108);
  // Upgrade adds a missing signature time stamp before archiving, so on that path there is an
  // unsigned attribute to cover.
  if (!encoded->unsignedAttributes || encoded->unsignedAttributes->ContentsSize() == 0)
    FailCms(CadesLog(), L"ComputeArchiveV2Hash: SignedData.SignerInfo.unsignedAttrs - pBer=NULL", 108);

  CryptHash hash(static_cast<CryptHash::HashAlgorithm>(algorithm));
  // Feeds a whole element, with its tag and length as well as its contents.
  const auto feed = [&hash](const DerSpan& part) { hash.Update(part.data, static_cast<int>(part.size)); };
  feed(layout.encapContentInfo);
  // Detached content is not part of encapContentInfo, so it is hashed separately, right after it.
  // Feeding it in blocks keeps each length within int; content of two and a half blocks gives two
  // full updates and a half one.
  if (CMS_is_detached(cms) == 1) {
    const qorstd::QORByteArray& content = m_pSignedCms->GetContent();
    if (content.empty())
      FailCms(CadesLog(), L"ComputeArchiveV2Hash: Signature is detached and no content is present", 121);
    for (std::size_t at = 0; at < content.size(); at += kContentBlockSize)
      hash.Update(content.data() + at, static_cast<int>(std::min(kContentBlockSize, content.size() - at)));
  }
  // Optional fields: an absent one adds nothing to the hash, not even an empty element.
  if (layout.certificates) feed(*layout.certificates);
  if (layout.crls) feed(*layout.crls);
  feed(encoded->version);
  feed(encoded->sid);
  feed(encoded->digestAlgorithm);
  feed(*encoded->signedAttributes);
  feed(encoded->signatureAlgorithm);
  feed(encoded->signature);
  // The unsigned attributes as stored, without the [1] tag and length.
  hash.Update(encoded->unsignedAttributes->Contents(),
              static_cast<int>(encoded->unsignedAttributes->ContentsSize()));
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

}  // namespace QORCrypt2Lib
