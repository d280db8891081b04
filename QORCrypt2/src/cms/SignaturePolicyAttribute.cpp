/*
 * Builds and reads the CMS signed attribute that names a signature policy by OID and hash. In the
 * building direction, values from a SignaturePolicyInfo go through CreateSignaturePolicy, which
 * hands an OpenSSL structure to the attribute encoder. In the reading direction, Parse takes hold
 * of an existing attribute, decodes it and fills the policy OID, hash and qualifier fields behind
 * the getters. The encoded attribute and the decoded fields are separate state, so Clear resets
 * both and copying carries both.
 */
#include "QORCrypt2/src/cms/SignaturePolicyAttribute.h"

#include <openssl/objects.h>

#include <new>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/att_sigpolicyid.h"

namespace QORCrypt2Lib {

namespace {

using PolicyIdentifierOwner =
    OpenSslGuard<ESI_SIGNATURE_POLICY_IDENTIFIER, ESI_SIGNATURE_POLICY_IDENTIFIER_free>;
using PolicyIdOwner = OpenSslGuard<ESI_SIGNATURE_POLICY_ID, ESI_SIGNATURE_POLICY_ID_free>;

// Text of a string of any ASN.1 kind, through UTF-8.
std::wstring WideText(const ASN1_STRING* text) {
  if (text == nullptr) return L"";
  unsigned char* utf8 = nullptr;
  // The call allocates utf8 and returns a negative length when the conversion fails. The guard on
  // the next line takes the buffer before the length is tested, so a zero-length result is freed
  // too. Failure and empty text both come back as an empty string.
  const int length = ASN1_STRING_to_UTF8(&utf8, text);
  OpenSslBuffer owner(utf8);
  if (length <= 0) return L"";
  return qorstd::ConvertToWide(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length),
                               "UTF-8");
}

}  // namespace

std::int32_t SigPolicyQualifier::GetKind() const {
  if (Oid.empty()) return 0;
  if (Oid == kSpUriOid) return 1;
  if (Oid == kUserNoticeOid) return 2;
  return 3;
}

// Goes through the hash name because the builder wants a CryptHash number, not a NID. This path
// sets only the encoded attribute; the decoded fields keep their defaults.
SignaturePolicyAttribute::SignaturePolicyAttribute(const SignaturePolicyInfo& policy) {
  const std::string name = policy.GetHashAlgName();
  const CryptHash::HashAlgorithm algorithm = CryptHash::GetHashAlgFromName(name.c_str());
  m_pAttr = CreateSignaturePolicy(policy.GetPolicyOid(), algorithm, policy.GetHashValue(), policy.GetSpUri(),
                                  policy.GetUserNotice());
}

SignaturePolicyAttribute::SignaturePolicyAttribute(X509_ATTRIBUTE* attribute) { Parse(attribute); }

SignaturePolicyAttribute::SignaturePolicyAttribute(const SignaturePolicyAttribute& other)
    : m_sPolicyOid(other.m_sPolicyOid),
      m_nHashAlgorithm(other.m_nHashAlgorithm),
      m_aHashValue(other.m_aHashValue),
      m_vQualifiers(other.m_vQualifiers) {
  CopyAttributeFrom(other);
}

SignaturePolicyAttribute& SignaturePolicyAttribute::operator=(const SignaturePolicyAttribute& other) {
  if (this == &other) return *this;
  // The field copies, which may allocate and throw, are made in a temporary before this object is
  // touched. The moves further down then only hand over finished values.
  SignaturePolicyAttribute copy(other);
  CopyAttributeFrom(other);
  m_sPolicyOid = std::move(copy.m_sPolicyOid);
  m_nHashAlgorithm = copy.m_nHashAlgorithm;
  m_aHashValue = std::move(copy.m_aHashValue);
  m_vQualifiers = std::move(copy.m_vQualifiers);
  return *this;
}

SignaturePolicyAttribute::~SignaturePolicyAttribute() { ReleaseX509Attr(); }

void SignaturePolicyAttribute::Clear() {
  ReleaseX509Attr();
  m_sPolicyOid.clear();
  m_nHashAlgorithm = 0;
  m_aHashValue.clear();
  m_vQualifiers.clear();
}

void SignaturePolicyAttribute::Decode(const qorstd::QORByteArray& der) {
  DecodeAndParse(der, L"SignaturePolicyAttribute - attr is empty");
}

X509_ATTRIBUTE* SignaturePolicyAttribute::CreateSignaturePolicy(const std::string& policyOid,
                                                                std::int32_t hashAlgorithm,
                                                                const std::vector<unsigned char>& hashValue,
                                                                const std::string& spUri,
                                                                const std::wstring& userNotice) {
  if (policyOid.empty()) ThrowCryptException(102, L"CreateSignaturePolicy - szPolicyId is empty");
  if (hashValue.empty()) ThrowCryptException(102, L"CreateSignaturePolicy - aHashValue is empty");
  const EVP_MD* md = CryptHash::GetEvpMd(static_cast<CryptHash::HashAlgorithm>(hashAlgorithm));
  if (md == nullptr) ThrowCryptException(113, L"");
  // The builder takes the digest's size of bytes: a shorter hash would be read past.
  if (hashValue.size() < static_cast<std::size_t>(EVP_MD_get_size(md)))
    ThrowCryptException(102, L"CreateSignaturePolicy - aHashValue is shorter than the digest");
  const std::string notice = qorstd::WideToUtf8(userNotice);
  // An empty URI or notice is passed as null, so the builder is told there is no such qualifier
  // instead of getting an empty one. The UTF-8 notice sits in a named local because its c_str()
  // must live through this call.
  PolicyIdentifierOwner identifier(QOR_Attr_SignaturePolicyIdentifier_Create(
      policyOid.c_str(), md, hashValue.data(), spUri.empty() ? nullptr : spUri.c_str(),
      notice.empty() ? nullptr : notice.c_str()));
  if (!identifier) ThrowCryptException(108, L"");
  return CreateSequenceAttribute(
      kOid, EncodeItem(identifier.get(), ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY_IDENTIFIER)));
}

void SignaturePolicyAttribute::Parse(X509_ATTRIBUTE* attribute) {
  if (attribute == nullptr) ThrowCryptException(102, L"SignaturePolicyAttribute - pAttr is null");
  Clear();
  m_pAttr = SetX509Attr(attribute);
  if (m_pAttr == nullptr) throw std::bad_alloc();
  // The type is checked before the value is decoded. A different type ends in 109 with the
  // attribute already held and the decoded fields still empty from Clear.
  if (GetOid() != kOid) ThrowCryptException(109, L"");
  PolicyIdOwner id(static_cast<ESI_SIGNATURE_POLICY_ID*>(
      DecodeSingleSequenceValue(m_pAttr, ASN1_ITEM_rptr(ESI_SIGNATURE_POLICY_ID))));
  if (!id || id->sigPolicyHash == nullptr) ThrowCryptException(109, L"");
  m_sPolicyOid = DottedOid(id->sigPolicyId);
  const ASN1_OBJECT* algorithm = nullptr;
  // A missing algorithm and one OpenSSL has no number for both give 0, since NID_undef is 0.
  if (id->sigPolicyHash->hashAlgorithm != nullptr)
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, id->sigPolicyHash->hashAlgorithm);
  m_nHashAlgorithm = algorithm != nullptr ? OBJ_obj2nid(algorithm) : 0;
  m_aHashValue = StringBytes(id->sigPolicyHash->hashValue);
  // OpenSSL returns -1 for the size of a null stack, so a policy without qualifiers skips the
  // loop.
  for (int i = 0; i < sk_ESI_SIG_POLICY_QUALIFIER_INFO_num(id->sigPolicyQualifiers); ++i) {
    const ESI_SIG_POLICY_QUALIFIER_INFO* info =
        sk_ESI_SIG_POLICY_QUALIFIER_INFO_value(id->sigPolicyQualifiers, i);
    SigPolicyQualifier qualifier;
    qualifier.Oid = DottedOid(info->sigPolicyQualifierId);
    if (qualifier.Oid.empty()) ThrowCryptException(101, L"");
    // The kind, taken from the OID, decides which member of sigQualifier may be read. A qualifier
    // of kind 3 is still added to the list, with nothing but its OID.
    if (qualifier.GetKind() == 1 && info->sigQualifier.spUri != nullptr) {
      const std::vector<unsigned char> bytes = StringBytes(info->sigQualifier.spUri);
      qualifier.SpUri.assign(bytes.begin(), bytes.end());
    } else if (qualifier.GetKind() == 2 && info->sigQualifier.spUserNotice != nullptr) {
      const USERNOTICE* notice = info->sigQualifier.spUserNotice;
      qualifier.UserNoticeExplicitText = WideText(notice->exptext);
      if (notice->noticeref != nullptr)
        qualifier.UserNoticeOrganization = WideText(notice->noticeref->organization);
    }
    m_vQualifiers.push_back(std::move(qualifier));
  }
}

}  // namespace QORCrypt2Lib
