/*
 * Moves one CMS SignedData between DER and member copies of its parts. Decoding goes through
 * DecodeDer, which clears the old state, lets OpenSSL decode the bytes and hands the structure to
 * ParseCms. ParseCms takes over content, certificates and CRLs, has ParseOtherChoices read further
 * fields from the encoding, and builds the signers last, since they need the versions and
 * certificates found before. The signers keep pointers into m_pCms and must be released before it.
 */
#include "QORCrypt2/src/cms/SignedCms.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/CryptLogging.h"
#include "QOROcsp2/src/OcspException.h"

namespace QORCrypt2Lib {

namespace {

constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kTstInfoOid = "1.2.840.113549.1.9.16.1.4";

std::unique_ptr<CallbackLogger> MakeLogger() {
  return std::make_unique<CallbackLogger>(CryptLogging(), L"SignedCms");
}

}  // namespace

SignedCms::SignedCms() : m_pLogger(MakeLogger()) {}

SignedCms::SignedCms(const std::vector<unsigned char>& content)
    : m_aContent(content), m_pLogger(MakeLogger()) {}

SignedCms::SignedCms(std::vector<unsigned char>&& content)
    : m_aContent(std::move(content)), m_pLogger(MakeLogger()) {}

SignedCms::~SignedCms() { Clear(true); }

void SignedCms::Decode(const std::vector<unsigned char>& message) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Decoding...");
  DecodeDer(Log(), message, L"SignedCms - Crypto message is empty.", "Decode: d2i_CMS_ContentInfo() failed.");
}

void SignedCms::Decode(const unsigned char* message, std::int32_t size) { DecodeBytes(Log(), message, size); }

// An empty message is refused before Clear, so the previous state survives it; undecodable bytes
// leave the container cleared, with m_pCms null.
void SignedCms::DecodeDer(const CallbackLogger& log, const std::vector<unsigned char>& message,
                          const wchar_t* emptyMessage, const char* decodeFailure) {
  if (message.empty()) FailCms(log, L"Decode: Bad parameter - msg is empty.", 102, emptyMessage);
  // The content stays: a detached signature carries none, and bytes given to the constructor are
  // still needed to verify it.
  Clear(false);
  const unsigned char* p = message.data();
  m_pCms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
  if (m_pCms == nullptr) FailCmsWithQueue(log, decodeFailure, 114);
  ParseCms(m_pCms);
}

void SignedCms::DecodeBytes(const CallbackLogger& log, const unsigned char* message, std::int32_t size) {
  if (message == nullptr) FailCms(log, L"Decode: pMsg is NULL", 102, L"pMsg=NULL");
  if (size <= 0) FailCms(log, L"Decode: Invalid nSize", 102, L"nSize<=0");
  // Calls the virtual Decode, so a derived container's own decoding runs. The size is checked
  // first because a negative one would not form a valid range.
  Decode(std::vector<unsigned char>(message, message + size));
}

// The first i2d call only measures; the second writes through p, which it advances. A container
// without a structure encodes to an empty array instead of failing.
qorstd::QORByteArray SignedCms::Encode() const {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Encoding...");
  qorstd::QORByteArray result;
  if (m_pCms == nullptr) return result;
  const int size = i2d_CMS_ContentInfo(m_pCms, nullptr);
  if (size <= 0) FailCmsWithQueue(Log(), "Encode: i2d_CMS_ContentInfo() failed.", 108);
  result.resize(static_cast<std::size_t>(size));
  unsigned char* p = result.data();
  if (i2d_CMS_ContentInfo(m_pCms, &p) != size)
    FailCmsWithQueue(Log(), "Encode: i2d_CMS_ContentInfo() failed.", 108);
  return result;
}

std::uint32_t SignedCms::GetSignerCount() const { return CountOf(m_pvSigners); }

SignedCms::SignerInfo* SignedCms::GetSigner(std::uint32_t index) { return SignerAt(m_pvSigners, index); }

void SignedCms::SetSignerVersion(SignerInfo& signer, std::int32_t version) { signer.m_nVersion = version; }

std::vector<std::int32_t> SignedCms::SignerVersions() const {
  std::vector<std::int32_t> versions;
  if (m_pvSigners)
    for (const SignerInfo& signer : *m_pvSigners) versions.push_back(signer.GetVersion());
  return versions;
}

void SignedCms::Clear(bool clearContent) {
  m_pvSigners.reset();  // the signers point into m_pCms: they go first
  CMS_ContentInfo_free(m_pCms);
  m_pCms = nullptr;
  m_nVersion = 0;
  m_bDetached = false;
  // The digests stand for the same detached content as the bytes, so both go or both stay.
  if (clearContent) {
    m_aContent.clear();
    m_aContent.shrink_to_fit();
    m_pContentDigests.reset();
  }
  m_sContentType.clear();
  m_vCertificates.clear();
  m_vCrls.clear();
  m_vAttrCertificates.clear();
  m_vOcspResponses.clear();
}

void SignedCms::ParseCms(CMS_ContentInfo* cms) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"Parsing...");
  if (cms == nullptr)
    FailCms(Log(), L"ParseCms: Bad parameter - pCms is null", 102, L"SignedCms - pCms=NULL");
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
    FailCms(Log(), L"ParseCms: Unsupported message content type.", 114);
  if (CMS_get0_SignerInfos(cms) == nullptr) FailCms(Log(), L"ParseCms: pSignedData=NULL", 114);
  m_bDetached = CMS_is_detached(cms) != 0;

  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  if (position == nullptr) FailCms(Log(), L"ParseCms: pContentPos=NULL", 101);
  // A null *position is normal for a detached signature and keeps m_aContent as it is; for an
  // enveloped one it is an error.
  if (*position != nullptr) {
    // The structure's own copy is kept; when the container holds the same bytes already
    // (as after signing), they stay.
    const unsigned char* bytes = ASN1_STRING_get0_data(*position);
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(*position));
    if (m_aContent.size() != length || (length > 0 && std::memcmp(m_aContent.data(), bytes, length) != 0))
      m_aContent.assign(bytes, bytes + length);
  } else if (!m_bDetached) {
    FailCms(Log(), L"ParseCms: *pContentPos=NULL", 114);
  }

  const ASN1_OBJECT* contentType = CMS_get0_eContentType(cms);
  if (contentType == nullptr) FailCms(Log(), L"ParseCms: pContentType=NULL", 109);
  m_sContentType = DottedOid(contentType);
  if (m_sContentType.empty()) ThrowCryptException(109, L"");
  if (m_sContentType != kDataOid && m_sContentType != kTstInfoOid)
    FailCms(Log(), L"ParseCms: Unsupported content type.", 114);

  // This owner lives on until BuildSigners, which searches the stack for signers whose certificate
  // OpenSSL has not attached.
  X509StackOwner certificates(CMS_get1_certs(cms));
  if (certificates) {
    qorstd::QORVector<X509Certificate> copies;
    // References to the container's certificates: a copy would decode each public key again.
    for (int i = 0; i < sk_X509_num(certificates.get()); ++i)
      copies.emplace_back(sk_X509_value(certificates.get(), i), cptActionAddReference);
    // The vector is filled aside and moved in whole, so an exception in the loop leaves the member
    // unchanged. A null stack leaves it unchanged too; in a decode, Clear has emptied it
    // beforehand.
    m_vCertificates = std::move(copies);
  }
  X509CrlStackOwner crls(CMS_get1_crls(cms));
  if (crls) {
    qorstd::QORVector<X509Crl> copies;
    for (int i = 0; i < sk_X509_CRL_num(crls.get()); ++i)
      copies.emplace_back(sk_X509_CRL_value(crls.get(), i), cptActionDuplicate);
    m_vCrls = std::move(copies);
  }

  std::vector<std::int32_t> signerVersions;
  ParseOtherChoices(cms, &signerVersions);

  m_pvSigners = BuildSigners<SignerInfo>(cms, certificates.get(), signerVersions);
}

// An absent crls field or an empty certificate list leaves the matching member as it was.
void SignedCms::ParseOtherChoices(CMS_ContentInfo* cms, std::vector<std::int32_t>* signerVersions) {
  SignedDataFields fields;
  // The spans in fields point into der, so it must stay alive and unchanged until both loops are
  // done.
  const qorstd::QORByteArray der = EncodeWithoutContent(cms);
  if (!ReadSignedDataFields(der, fields))
    FailCmsWithQueue(Log(), "ParseCms: SignedData fields unreadable.", 109);
  m_nVersion = fields.version;
  if (signerVersions != nullptr) *signerVersions = fields.signerVersions;
  if (fields.hasCrlsField) {
    qorstd::QORVector<QOROcsp2Lib::OcspResponse> responses;
    for (const DerSpan& choice : fields.revocationChoices) {
      DerSpan value;
      // Other revocation choices, such as plain CRLs, are passed over here, as is a value that is
      // not a SEQUENCE, tag 0x30.
      if (!GetOcspRevocationInfo(choice, value) || value.tag != 0x30) continue;
      QOROcsp2Lib::OcspResponse response;
      try {
        response.Decode(value.data, value.size);
      } catch (const QOROcsp2Lib::OcspException&) {
        CallbackLogger main(CryptLogging(), L".QORCrypt2");
        if (main.IsWarnEnabled()) main.LogWarn(L"Parsing OCSP response failed, ignoring...");
        response = QOROcsp2Lib::OcspResponse();  // later users see an empty response
      }
      // An undecodable response still takes its place: three encoded responses, one of them
      // damaged, give three entries.
      responses.push_back(std::move(response));
    }
    m_vOcspResponses = std::move(responses);
  }
  if (!fields.certificateChoices.empty()) {
    qorstd::QORVector<qorstd::QORByteArray> attributeCertificates;
    for (const DerSpan& choice : fields.certificateChoices) {
      if (choice.tag != 0xA1 && choice.tag != 0xA2) continue;  // [1] v1 and [2] v2 attribute certificates
      qorstd::QORByteArray bytes(choice.data, choice.data + choice.size);
      if (bytes.empty()) throw qorstd::StdLibException(100, L"");
      // Implicit tagging replaces only the tag, so A2 82 01 0A becomes 30 82 01 0A, and the length
      // and contents stay valid.
      bytes[0] = 0x30;  // the universal SEQUENCE tag in place of the CHOICE's context tag
      attributeCertificates.push_back(std::move(bytes));
    }
    m_vAttrCertificates = std::move(attributeCertificates);
  }
}

// Issuer and serial number are tried before the key identifier, and each form decides alone: a
// mismatch is not retried with the other.
int CmsSignerIdentifierMatch(CMS_SignerInfo* signer, X509* certificate) {
  if (signer == nullptr) ThrowCryptException(102, L"pSignerId==NULL");
  if (certificate == nullptr) ThrowCryptException(102, L"pCert==NULL");
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) return -1;
  if (issuer != nullptr && serial != nullptr) {
    if (X509_NAME_cmp(issuer, X509_get_issuer_name(certificate)) != 0) return -1;
    return ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(certificate)) == 0 ? 0 : -1;
  }
  if (keyId != nullptr) {
    const ASN1_OCTET_STRING* subjectKeyId = X509_get0_subject_key_id(certificate);
    if (subjectKeyId == nullptr) return -1;
    return ASN1_OCTET_STRING_cmp(keyId, subjectKeyId) == 0 ? 0 : -1;
  }
  return -1;
}

// Matches by owner and OpenSSL pointer, so a copied SignerInfo finds its original. Start 0 is
// accepted for an empty list; otherwise a start at or beyond the size throws, such as 2 with two
// signers.
bool SignedCms::FindSignerInfoIndex(const SignerList& signers, const SignerInfo& signer, std::uint32_t& index,
                                    std::uint32_t start) {
  return FindSignerIn(signers, signer, index, start);
}

// Writes a signer copy back to the entry it was taken from and returns that entry. The reference
// lasts only until m_pvSigners is rebuilt or cleared.
SignedCms::SignerInfo& SignedCms::UpdateSignerCms(const SignerInfo& signer) {
  return UpdateSignerIn(m_pvSigners.get(), signer, Log(), L"UpdateSignerCms: Signer is not present.",
                        L"SignedCms - m_pvSigners=NULL", L"UpdateSignerCms: Bad parameter - signer not found",
                        L"SignedCms - signer not found");
}

}  // namespace QORCrypt2Lib
