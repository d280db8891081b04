/*
 * Reads one CMS signer into plain members and answers questions about its signed and unsigned
 * attributes. The constructor runs ParseSignerInfo, which stores the borrowed OpenSSL pointer
 * first, because the attribute lookups it then uses work on that pointer, and finishes with
 * ParseTimeStamps. Attribute queries go to the live OpenSSL structure, while algorithms, signature
 * value, content type, signing time and time stamps are cached copies. Upgrade changes the
 * structure through AddTimeStamp and then hands this object to the owning SignedCms. Failures
 * carry a numeric code, raised through the FailCms helpers or ThrowCryptException.
 */
#include "QORCrypt2/src/cms/SignerInfo.h"

#include <openssl/objects.h>

#include <string>

#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "foundation/cutil/qor_time.h"

namespace QORCrypt2Lib {

namespace {

constexpr int kSignatureTimeStampNid = NID_id_smime_aa_timeStampToken;  // 225

std::unique_ptr<CallbackLogger> MakeLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCms.SignerInfo");
}

// The single value of an attribute read from outside (109 for none or several).
ASN1_TYPE* SingleValue(X509_ATTRIBUTE* attribute) {
  if (X509_ATTRIBUTE_count(attribute) != kMaxAttributeValues) ThrowCryptException(109, L"");
  // The value is borrowed from the attribute: callers must not free it or keep it longer than the
  // attribute.
  return X509_ATTRIBUTE_get0_type(attribute, 0);
}

}  // namespace

SignedCms::SignerInfo::SignerInfo(SignedCms* owner, CMS_SignerInfo* signer, X509* certificate)
    : m_pSignedCms(owner), m_pLogger(MakeLogger()) {
  ParseSignerInfo(signer, certificate);
}

// Owner and OpenSSL signer are copied as pointers, so both objects work on the same
// CMS_SignerInfo. An unsigned attribute added through one shows up in the other's attribute
// counts, but not in its m_vTimeStamps until those are parsed again.
SignedCms::SignerInfo::SignerInfo(const SignerInfo& other)
    : m_pSignedCms(other.m_pSignedCms),
      m_pSigner(other.m_pSigner),
      m_nVersion(other.m_nVersion),
      m_nVerifyFlags(other.m_nVerifyFlags),
      m_nLevel(other.m_nLevel),
      m_sContentType(other.m_sContentType),
      m_tSigningTime(other.m_tSigningTime),
      m_nHashAlgorithm(other.m_nHashAlgorithm),
      m_nSignatureAlgorithm(other.m_nSignatureAlgorithm),
      m_aSignature(other.m_aSignature),
      m_Certificate(other.m_Certificate, true),
      m_pVerificationData(other.m_pVerificationData ? other.m_pVerificationData->Clone() : nullptr),
      m_vTimeStamps(other.m_vTimeStamps),
      m_pTimeStampVerificationData(
          other.m_pTimeStampVerificationData
              ? std::make_unique<TimeStampVerificationData>(*other.m_pTimeStampVerificationData)
              : nullptr),
      m_pLogger(MakeLogger()) {}

// All cloning happens in the local copy before a member of this object changes, so an exception
// while cloning leaves the target as it was. The target keeps its own logger.
SignedCms::SignerInfo& SignedCms::SignerInfo::operator=(const SignerInfo& other) {
  if (this == &other) return *this;
  SignerInfo copy(other);
  m_pSignedCms = copy.m_pSignedCms;
  m_pSigner = copy.m_pSigner;
  m_nVersion = copy.m_nVersion;
  m_nVerifyFlags = copy.m_nVerifyFlags;
  m_nLevel = copy.m_nLevel;
  m_sContentType = std::move(copy.m_sContentType);
  m_tSigningTime = copy.m_tSigningTime;
  m_nHashAlgorithm = copy.m_nHashAlgorithm;
  m_nSignatureAlgorithm = copy.m_nSignatureAlgorithm;
  m_aSignature = std::move(copy.m_aSignature);
  m_Certificate = std::move(copy.m_Certificate);
  m_pVerificationData = std::move(copy.m_pVerificationData);
  m_vTimeStamps = std::move(copy.m_vTimeStamps);
  m_pTimeStampVerificationData = std::move(copy.m_pTimeStampVerificationData);
  return *this;
}

// m_pSigner and m_pSignedCms are borrowed and not freed here, so the CMS structure has to outlive
// the use of this object.
SignedCms::SignerInfo::~SignerInfo() = default;

// The OpenSSL attribute functions dereference the signer without a check, so this has to run
// before them. The caller's name becomes the prefix of the log record, as in "HasSignedAttributes:
// m_pSigner is null".
void SignedCms::SignerInfo::RequireSigner(const wchar_t* operation) const {
  if (m_pSigner != nullptr) return;
  const std::wstring record = std::wstring(operation) + L": m_pSigner is null";
  FailCms(Log(), record.c_str(), 101, L"SignedCms::SignerInfo - m_pSigner = NULL");
}

// A repeated call overwrites the members one after the other. If it fails before the level is
// raised near the end, the level stays cptLevelNone while some members already hold new values; a
// null signer is refused before anything changes.
void SignedCms::SignerInfo::ParseSignerInfo(CMS_SignerInfo* signer, X509* certificate) {
  if (signer == nullptr)
    FailCms(Log(), L"ParseSignerInfo: Bad parameter - pSigner is null", 102,
            L"SignedCms.SignerInfo - pSigner=NULL");
  m_pSigner = signer;
  m_nLevel = cptLevelNone;
  // RFC 5652, 5.3: version 3 goes with a subjectKeyIdentifier, 1 with issuerAndSerialNumber.
  // The owner puts the encoded value in its place after the parse.
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  // OpenSSL fills either keyId or the issuer and serial pair, so a non-null keyId gives 3; the
  // pair, or a failed lookup, gives 1.
  m_nVersion =
      CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) == 1 && keyId != nullptr ? 3 : 1;

  EVP_PKEY* key = nullptr;
  X509* attached = nullptr;
  X509_ALGOR* digestAlgorithm = nullptr;
  X509_ALGOR* signatureAlgorithm = nullptr;
  // The four results are get0 pointers that belong to the signer, so nothing here frees them.
  CMS_SignerInfo_get0_algs(signer, &key, &attached, &digestAlgorithm, &signatureAlgorithm);
  const ASN1_OBJECT* object = nullptr;
  if (digestAlgorithm == nullptr) ThrowCryptException(114, L"");
  X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
  m_nHashAlgorithm = OBJ_obj2nid(object);
  // NID_undef means OpenSSL has no number for the algorithm's OID. The digest name, its OID and
  // the fallback hash for time stamping are all derived from this number.
  if (m_nHashAlgorithm == NID_undef) FailCms(Log(), L"ParseSignerInfo: m_nHashAlgorithm == NID_undef", 113);
  if (signatureAlgorithm == nullptr) ThrowCryptException(114, L"");
  X509_ALGOR_get0(&object, nullptr, nullptr, signatureAlgorithm);
  m_nSignatureAlgorithm = OBJ_obj2nid(object);
  if (m_nSignatureAlgorithm == NID_undef)
    FailCms(Log(), L"ParseSignerInfo: m_nSignatureAlgorithm == NID_undef", 113);

  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
  if (signature == nullptr || ASN1_STRING_length(signature) <= 0)
    FailCms(Log(), L"ParseSignerInfo: No signature data.", 114);
  const unsigned char* bytes = ASN1_STRING_get0_data(signature);
  m_aSignature.assign(bytes, bytes + ASN1_STRING_length(signature));

  // The caller's certificate wins over the one attached to the signer. With neither, m_Certificate
  // is left alone: empty after construction, the earlier one on a repeated parse.
  X509* found = certificate != nullptr ? certificate : attached;
  if (found != nullptr) m_Certificate = X509Certificate(found, cptActionAddReference);

  // Reset first, so that a repeated parse of a signer without these attributes does not keep old
  // values. Empty text and 0 stand for an absent attribute.
  m_sContentType.clear();
  m_tSigningTime = 0;
  if (HasSignedAttributes()) {
    // The count makes the attribute optional, since the getter fails with 141 when there is none.
    // Two content types pass this test (2 > 0) and then fail in the getter with 142.
    if (GetSignedAttrCount(NID_pkcs9_contentType) > 0) {
      X509_ATTRIBUTE* attribute = GetContentTypeAttr();
      if (attribute == nullptr) FailCms(Log(), L"ParseSignerInfo: pContentType=NULL", 109);
      m_sContentType = ParseContentType(attribute);
    }
    if (GetSignedAttrCount(NID_pkcs9_signingTime) > 0) {
      X509_ATTRIBUTE* attribute = GetSigningTimeAttr();
      if (attribute == nullptr) FailCms(Log(), L"ParseSignerInfo: pSigningTime=NULL", 109);
      m_tSigningTime = ParseSigningTime(attribute);
    }
  }
  // Has to come before ParseTimeStamps, which may raise the level to cptLevelTimeStamped; set
  // afterwards, it would undo that.
  m_nLevel = cptLevelSigned;
  ParseTimeStamps();
}

// Collects into a local vector, so an exception while an attribute is read keeps the previous
// list. The level is only raised here: an empty result leaves it unchanged.
void SignedCms::SignerInfo::ParseTimeStamps() {
  std::vector<TimeStampAttribute> stamps;
  for (int position = CMS_unsigned_get_attr_by_NID(m_pSigner, kSignatureTimeStampNid, -1); position >= 0;
       position = CMS_unsigned_get_attr_by_NID(m_pSigner, kSignatureTimeStampNid, position)) {
    stamps.emplace_back(CMS_unsigned_get_attr(m_pSigner, position));
  }
  m_vTimeStamps = std::move(stamps);
  if (!m_vTimeStamps.empty()) m_nLevel = cptLevelTimeStamped;
}

// Each search starts after the position passed in, and -1 starts at the first attribute. With
// matches at positions 1 and 4, p runs 1, 4, -1 and the count is 2. A negative result of either
// kind, not found or unknown NID, ends the loop.
std::int32_t SignedCms::SignerInfo::GetSignedAttrCount(int nid) const {
  RequireSigner(L"GetSignedAttrCount");
  std::int32_t count = 0;
  for (int p = CMS_signed_get_attr_by_NID(m_pSigner, nid, -1); p >= 0;
       p = CMS_signed_get_attr_by_NID(m_pSigner, nid, p))
    ++count;
  return count;
}

std::int32_t SignedCms::SignerInfo::GetUnsignedAttrCount(int nid) const {
  RequireSigner(L"GetUnsignedAttrCount");
  std::int32_t count = 0;
  for (int p = CMS_unsigned_get_attr_by_NID(m_pSigner, nid, -1); p >= 0;
       p = CMS_unsigned_get_attr_by_NID(m_pSigner, nid, p))
    ++count;
  return count;
}

namespace {

AsnObjectOwner ObjectOf(const std::string& oid, const CallbackLogger& log, const wchar_t* operation) {
  // The 1 makes OpenSSL accept only the dotted numeric form, so a name such as "contentType"
  // yields null and ends in 101. The object is newly allocated, hence the owner type.
  AsnObjectOwner object(OBJ_txt2obj(oid.c_str(), 1));
  if (!object) {
    const std::wstring record = std::wstring(operation) + L": pAsn1Obj is null";
    FailCms(log, record.c_str(), 101, L"SignedCms::SignerInfo - pAsn1Obj = NULL");
  }
  return object;
}

}  // namespace

std::int32_t SignedCms::SignerInfo::GetSignedAttrCount(const std::string& oid) const {
  RequireSigner(L"GetSignedAttrCount");
  AsnObjectOwner object = ObjectOf(oid, Log(), L"GetSignedAttrCount");
  std::int32_t count = 0;
  // Comparing by object also finds attributes whose OID has no NID in OpenSSL, which the overload
  // taking a NID cannot look for.
  for (int p = CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), -1); p >= 0;
       p = CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), p))
    ++count;
  return count;
}

std::int32_t SignedCms::SignerInfo::GetUnsignedAttrCount(const std::string& oid) const {
  RequireSigner(L"GetUnsignedAttrCount");
  AsnObjectOwner object = ObjectOf(oid, Log(), L"GetUnsignedAttrCount");
  std::int32_t count = 0;
  for (int p = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), -1); p >= 0;
       p = CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), p))
    ++count;
  return count;
}

bool SignedCms::SignerInfo::HasSignedAttribute(const std::string& oid) const {
  RequireSigner(L"HasSignedAttribute");
  AsnObjectOwner object = ObjectOf(oid, Log(), L"HasSignedAttribute");
  return CMS_signed_get_attr_by_OBJ(m_pSigner, object.get(), -1) >= 0;
}

bool SignedCms::SignerInfo::HasUnsignedAttribute(const std::string& oid) const {
  RequireSigner(L"HasUnsignedAttribute");
  AsnObjectOwner object = ObjectOf(oid, Log(), L"HasUnsignedAttribute");
  return CMS_unsigned_get_attr_by_OBJ(m_pSigner, object.get(), -1) >= 0;
}

// OpenSSL returns -1 when the signed attributes are absent and 0 for an empty set; both give
// false.
bool SignedCms::SignerInfo::HasSignedAttributes() const {
  RequireSigner(L"HasSignedAttributes");
  return CMS_signed_get_attr_count(m_pSigner) > 0;
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetContentTypeAttr() const {
  RequireSigner(L"GetContentTypeAttr");
  const int first = CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_contentType, -1);
  if (first < 0) FailCms(Log(), L"GetContentTypeAttr: Signed attribute pkcs9_contentType not found.", 141);
  // Searching again from the first hit finds a second occurrence, if there is one. Picking either
  // of two silently would make the result depend on their order.
  if (CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_contentType, first) >= 0)
    FailCms(Log(), L"GetContentTypeAttr: Signed attribute pkcs9_contentType occurs more than once.", 142);
  // Points into the signer's structure: the caller must not free it.
  return CMS_signed_get_attr(m_pSigner, first);
}

X509_ATTRIBUTE* SignedCms::SignerInfo::GetSigningTimeAttr() const {
  RequireSigner(L"GetSigningTimeAttr");
  const int first = CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_signingTime, -1);
  if (first < 0) FailCms(Log(), L"GetSigningTimeAttr: Signed attribute pkcs9_signingTime not found.", 123);
  if (CMS_signed_get_attr_by_NID(m_pSigner, NID_pkcs9_signingTime, first) >= 0)
    FailCms(Log(), L"GetSigningTimeAttr: Signed attribute pkcs9_signingTime occurs more than once.", 124);
  return CMS_signed_get_attr(m_pSigner, first);
}

// A value that is not an object identifier gives empty text rather than an error, while an
// identifier that cannot be written in dotted form fails with 109.
std::string SignedCms::SignerInfo::ParseContentType(X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr) ThrowCryptException(102, L"");
  const ASN1_TYPE* value = SingleValue(attribute);
  if (value == nullptr || value->type != V_ASN1_OBJECT) return "";
  std::string text = DottedOid(value->value.object);
  if (text.empty()) ThrowCryptException(109, L"");
  return text;
}

std::int64_t SignedCms::SignerInfo::ParseSigningTime(X509_ATTRIBUTE* attribute) const {
  if (attribute == nullptr)
    FailCms(Log(), L"ParseSigningTime: Bad parameter - pTime is null", 102,
            L"SignedCms.SignerInfo - pTime = NULL");
  const ASN1_TYPE* value = SingleValue(attribute);
  // Only the two ASN.1 time types are read; another type gives 0, the same value as an absent
  // signing time.
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return 0;
  const ASN1_STRING* time = value->value.asn1_string;
  // ASN.1 strings carry a length and need not end in NUL, so the bytes are copied into a string
  // that does before c_str() is used.
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                         static_cast<std::size_t>(ASN1_STRING_length(time)));
  // A NUL inside the text ends it early and leaves a malformed time: -1.
  return QOR_Time_ParseAsn1Time(text.c_str());
}

std::string SignedCms::SignerInfo::GetDigestAlgorithmName() const {
  // For a SHA-256 signer the name is "sha256". The result is empty before a digest algorithm is
  // known.
  const char* name = m_nHashAlgorithm != NID_undef ? OBJ_nid2ln(m_nHashAlgorithm) : nullptr;
  return name != nullptr ? name : "";
}

std::string SignedCms::SignerInfo::GetDigestAlgorithmOid() const {
  return m_nHashAlgorithm != NID_undef ? DottedOid(OBJ_nid2obj(m_nHashAlgorithm)) : "";
}

// OpenSSL stores its own copy, so the caller keeps the attribute. Unsigned attributes are not
// covered by the signature, which stays valid. m_vTimeStamps is not refreshed here; AddTimeStamp
// calls ParseTimeStamps for that.
void SignedCms::SignerInfo::AddUnsignedAttribute(const X509Attribute& attribute) {
  RequireSigner(L"AddUnsignedAttribute");
  if (attribute.GetX509Attr() == nullptr || !CMS_unsigned_add1_attr(m_pSigner, attribute.GetX509Attr()))
    FailCmsWithQueue(Log(), "AddUnsignedAttribute: CMS_unsigned_add1_attr() failed.", 137);
}

// Hashes the signature value, not the content: this is what a signature time stamp covers. It
// reads the signer passed in, not m_pSigner, and algorithm has to be a CryptHash::HashAlgorithm
// number.
qorstd::QORByteArray SignedCms::SignerInfo::ComputeSignatureHash(CMS_SignerInfo* signer,
                                                                 std::int32_t algorithm) const {
  if (signer == nullptr)
    FailCms(Log(), L"ComputeSignatureHash: Bad parameter - pSigner is null", 102,
            L"SignedCms::SignerInfo - pSigner=NULL");
  const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
  if (signature == nullptr || ASN1_STRING_length(signature) <= 0)
    FailCms(Log(), L"ComputeSignatureHash: No signature data.", 122);
  CryptHash hash(static_cast<CryptHash::HashAlgorithm>(algorithm));
  hash.Update(ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature));
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

void SignedCms::SignerInfo::Upgrade(std::int32_t type, QORTsp2Lib::TspClient* client) {
  // The temporary subject string lives until the end of the whole logging call, so its c_str()
  // stays valid while the record is formatted.
  if (Log().IsInfoEnabled())
    Log().LogInfoF(L"Upgrade(Signer:%ls Type:%ld)",
                   m_Certificate.GetX509() != nullptr
                       ? m_Certificate.GetSubjectString(X509Certificate::kNameFlags).c_str()
                       : L"",
                   static_cast<long>(type));
  if (type <= 0) {
    if (Log().IsDebugEnabled()) Log().LogDebug(L"Upgrade: Invalid requested level.");
    return;
  }
  // The client is used only when a stamp is really added, so it may be null for a signer that
  // already has one. This keeps a repeated upgrade from adding a second stamp.
  if (type == SignedCms::cptSignatureTimeStamped && GetUnsignedAttrCount(kSignatureTimeStampNid) == 0)
    AddTimeStamp(client);
  // Runs for other positive types too, even when nothing was added. It needs a non-null owner.
  m_pSignedCms->UpdateSignerCms(*this);
}

}  // namespace QORCrypt2Lib
