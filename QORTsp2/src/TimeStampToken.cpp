/*
 * Decodes a time-stamp token from CMS DER into plain fields and gives it back as bytes. Both
 * Decode overloads end in Parse, which reads the TSTInfo first and then looks for the signer's
 * certificate among those the CMS carries. The object is cleared first and the bytes are stored
 * last, so a non-empty token_ marks a complete decoding; Export and the checks rely on that.
 */
#include "QORTsp2/src/TimeStampToken.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ts.h>

#include <climits>
#include <cstring>
#include <new>

#include "QORTsp2/src/CertificateFields.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "foundation/cutil/qor_time.h"
#include "opensslext/qor_cms.h"
#include "opensslext/qor_ts_resp.h"
#include "platform/common/OsslPtr.h"

namespace QORTsp2Lib {

namespace {

// 0 when the certificate is the one the SignerInfo names (RFC 5652, 5.3), else non-zero.
int SignerIdMatchesCertificate(CMS_SignerInfo* signer, X509* certificate) {
  // These pointers are lent by signer and must not be freed. A SignerInfo names its certificate
  // either by issuer and serial number or by key identifier, so one of the two forms stays null.
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (signer == nullptr || CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) {
    ThrowTspException(102, L"pSignerId==NULL");
  }
  if (certificate == nullptr) ThrowTspException(102, L"pCert==NULL");
  if (issuer != nullptr && serial != nullptr) {
    const int names = X509_NAME_cmp(X509_get_issuer_name(certificate), issuer);
    if (names != 0) return names;
    return ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), serial);
  }
  if (keyId != nullptr) {
    const ASN1_OCTET_STRING* certificateKeyId = X509_get0_subject_key_id(certificate);
    // A certificate without the extension cannot be matched by key identifier; -1 just means
    // "different".
    if (certificateKeyId == nullptr) return -1;
    return ASN1_OCTET_STRING_cmp(keyId, certificateKeyId);
  }
  return -1;
}

// Copies by length and not up to a terminator, so an embedded NUL stays in the text and
// GenTimeSeconds can reject it.
std::string StringText(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// genTime (RFC 3161, 2.4.2): GeneralizedTime in UTC, "Z" last, an optional fraction.
std::int64_t GenTimeSeconds(const std::string& text) {
  if (text.empty() || text.back() != 'Z') ThrowTspException(114, L"genTime");
  std::string whole = text;
  const std::size_t zulu = whole.size() - 1;
  const std::size_t dot = whole.rfind('.', zulu);
  // Cuts the fraction and keeps the "Z": "20240102030405.25Z" becomes "20240102030405Z".
  if (dot != std::string::npos) whole.erase(dot, zulu - dot);
  // The parser takes a C string and would see only the part before a NUL.
  if (whole.find('\0') != std::string::npos) ThrowTspException(114, L"genTime");
  const std::int64_t seconds = QOR_Time_ParseAsn1Time(whole.c_str());
  // Zero counts as unreadable too, so the time of a decoded token is positive and 0 means "not
  // set".
  if (seconds <= 0) ThrowTspException(114, L"genTime");
  return seconds;
}

std::string OidText(const ASN1_OBJECT* object) {
  std::string text;
  if (!ObjectToDottedText(object, text)) ThrowTspException(114, nullptr);
  return text;
}

}  // namespace

std::string TspBigInteger::ToHex() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes_.size() * 2);
  for (const unsigned char byte : bytes_) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string TspBigInteger::ToDec() const {
  // Unset and zero look the same here, so a zero value gives "" and not "0".
  if (bytes_.empty()) return std::string();
  platform::BignumPtr value(BN_bin2bn(bytes_.data(), static_cast<int>(bytes_.size()), nullptr));
  if (!value) throw std::bad_alloc();
  platform::OsslBuffer<char> text(BN_bn2dec(value.get()));
  if (!text) throw std::bad_alloc();
  return std::string(text.get());
}

void TspBigInteger::Assign(const ASN1_INTEGER* integer) {
  bytes_.clear();
  if (integer == nullptr || ASN1_STRING_length(integer) == 0) return;
  platform::BignumPtr value(ASN1_INTEGER_to_BN(integer, nullptr));
  if (!value) ThrowTspException(114, nullptr);
  // The count is that of the magnitude: the content bytes 00 80 become the single byte 80, and
  // zero becomes no bytes. The limit applies to this count, so 512 bytes pass and 513 throw.
  const int count = BN_num_bytes(value.get());
  if (count < 0 || static_cast<std::size_t>(count) > kMaxBytes) ThrowTspException(103, nullptr);
  bytes_.resize(static_cast<std::size_t>(count));
  if (count > 0) BN_bn2bin(value.get(), bytes_.data());
}

TimeStampToken::TimeStampToken()
    : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TimeStampToken")) {}

// Delegates so that logger_ exists; the assignment does not copy it, and each token keeps its own.
TimeStampToken::TimeStampToken(const TimeStampToken& other) : TimeStampToken() { *this = other; }

TimeStampToken& TimeStampToken::operator=(const TimeStampToken& other) {
  if (this == &other) return *this;
  // Copying the certificate duplicates OpenSSL objects and can throw; the token's other fields are
  // still the old ones then.
  tsaCertificate_ = other.tsaCertificate_;
  token_ = other.token_;
  version_ = other.version_;
  serialNumber_ = other.serialNumber_;
  nonce_ = other.nonce_;
  policy_ = other.policy_;
  time_ = other.time_;
  timeText_ = other.timeText_;
  imprint_ = other.imprint_;
  accuracy_ = other.accuracy_;
  return *this;
}

TimeStampToken::~TimeStampToken() = default;

void TimeStampToken::Clear() {
  token_.clear();
  version_ = 0;
  serialNumber_.Clear();
  nonce_.Clear();
  policy_.clear();
  time_ = 0;
  timeText_.clear();
  imprint_ = TspMessageImprint();
  tsaCertificate_.Clear();
  accuracy_ = TspAccuracy();
}

void TimeStampToken::Decode(const std::vector<unsigned char>& data) {
  // Must precede the cast, because long has only 32 bits on some platforms.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) ThrowTspException(102, L"nSize>INT_MAX");
  Decode(data.data(), static_cast<long>(data.size()));
}

void TimeStampToken::Decode(const unsigned char* data, long size) {
  // The old content goes even when the arguments are then refused. For the same reason data must
  // not point into this token's own bytes, such as those from GetTokenBytes.
  Clear();
  if (data == nullptr) ThrowTspException(102, L"pData=NULL");
  if (size < 0 || size > INT_MAX) ThrowTspException(102, L"nSize<0");
  Parse(data, size);
  // Stored last: a token whose decoding failed has no bytes and exports nothing.
  token_.assign(data, data + size);
}

void TimeStampToken::Parse(const unsigned char* data, long size) {
  const unsigned char* cursor = data;
  platform::CmsContentInfoPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, size));
  if (!cms) {
    // The OpenSSL error queue belongs to the thread; entries left there would turn up in the log
    // of a later, unrelated failure.
    ERR_clear_error();
    ThrowTspException(119, nullptr);
  }
  // Only a SignedData over a TSTInfo is a token (RFC 3161, 2.4.2).
  const ASN1_OBJECT* contentType = CMS_get0_eContentType(cms.get());
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || contentType == nullptr ||
      OBJ_obj2nid(contentType) != NID_id_smime_ct_TSTInfo) {
    ERR_clear_error();
    ThrowTspException(114, L"eContentType");
  }
  platform::TsTstInfoPtr info(QOR_TS_CmsToTstInfo(cms.get()));
  if (!info) {
    ERR_clear_error();
    ThrowTspException(114, nullptr);
  }

  version_ = static_cast<std::int32_t>(TS_TST_INFO_get_version(info.get()));
  serialNumber_.Assign(TS_TST_INFO_get_serial(info.get()));
  nonce_.Assign(TS_TST_INFO_get_nonce(info.get()));

  if (const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(info.get()); policy != nullptr) {
    policy_ = OidText(policy);
  }

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  if (imprint == nullptr) ThrowTspException(114, L"messageImprint");
  const ASN1_OCTET_STRING* hashed = TS_MSG_IMPRINT_get_msg(imprint);
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
  if (hashed == nullptr || algorithm == nullptr) ThrowTspException(114, L"messageImprint");
  const unsigned char* hashBytes = ASN1_STRING_get0_data(hashed);
  // Copied because the bytes belong to info, which is freed when Parse returns.
  imprint_.hashedMessage.assign(hashBytes, hashBytes + ASN1_STRING_length(hashed));
  const ASN1_OBJECT* algorithmOid = nullptr;
  X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
  imprint_.algorithm = TspHash::GetHashAlgFromOid(OidText(algorithmOid).c_str());

  const ASN1_GENERALIZEDTIME* genTime = TS_TST_INFO_get_time(info.get());
  if (genTime == nullptr || ASN1_STRING_length(genTime) == 0) ThrowTspException(114, L"genTime");
  timeText_ = StringText(genTime);
  time_ = GenTimeSeconds(timeText_);

  if (TS_ACCURACY* accuracy = TS_TST_INFO_get_accuracy(info.get()); accuracy != nullptr) {
    // Tells an accuracy whose parts are all absent from a token without any accuracy.
    accuracy_.present = 1;
    accuracy_.seconds = AsnIntegerToOptionalUInt32(TS_ACCURACY_get_seconds(accuracy));
    accuracy_.millis = AsnIntegerToOptionalUInt16(TS_ACCURACY_get_millis(accuracy));
    accuracy_.micros = AsnIntegerToOptionalUInt16(TS_ACCURACY_get_micros(accuracy));
  }

  // This stack holds its own references, while the SignerInfos are lent by cms. A null stack
  // counts as -1 entries, so a token without certificates skips the block and leaves
  // tsaCertificate_ empty.
  platform::X509StackPtr certificates(CMS_get1_certs(cms.get()));
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (sk_X509_num(certificates.get()) > 0 && sk_CMS_SignerInfo_num(signers) > 0) {
    // Only the first SignerInfo is used to find the certificate.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    if (signer == nullptr) ThrowTspException(114, nullptr);
    X509* match = nullptr;
    // Yields a certificate already bound to the signer, or null; the loop searches only in the
    // second case.
    CMS_SignerInfo_get0_algs(signer, nullptr, &match, nullptr, nullptr);
    for (int i = 0; match == nullptr && i < sk_X509_num(certificates.get()); ++i) {
      X509* candidate = sk_X509_value(certificates.get(), i);
      if (SignerIdMatchesCertificate(signer, candidate) == 0) match = candidate;
    }
    // With no match this passes null, and ImportX509 throws 102. That is how certificates without
    // the signer's among them make the decoding fail. The import duplicates match, so it outlives
    // the stack.
    tsaCertificate_.ImportX509(match);
  }
}

std::vector<unsigned char> TimeStampToken::Export(bool noAttributeCert) const {
  if (token_.empty()) ThrowTspException(107, nullptr);
  if (!noAttributeCert) return token_;
  const unsigned char* cursor = token_.data();
  // Parses the stored bytes anew, so token_ itself keeps the form in which it was received.
  platform::CmsContentInfoPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(token_.size())));
  if (!cms) ThrowTspException(119, nullptr);
  platform::CmsContentInfoPtr stripped(QOR_CMS_SignedData_RemoveAttributeCertificates(cms.get()));
  if (!stripped) ThrowTspException(113, nullptr);
  const int length = i2d_CMS_ContentInfo(stripped.get(), nullptr);
  // Returns an empty vector instead of throwing; VerifySignature tests for that.
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_CMS_ContentInfo(stripped.get(), &out) != length) ThrowTspException(113, nullptr);
  return der;
}

const TspCertificate* TimeStampToken::GetTsaCertificate() const {
  // The member exists in each token, so a non-empty subject text serves as the sign that a
  // certificate was carried. The pointer is valid only while the token lives, and the next Decode
  // or Clear changes what it shows.
  return tsaCertificate_.GetSubjectStringX500(0).empty() ? nullptr : &tsaCertificate_;
}

}  // namespace QORTsp2Lib
