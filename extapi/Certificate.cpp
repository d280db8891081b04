/*
 * Wraps one certificate around a library handle and reads its fields through MorvaneLib. Load
 * fills the handle, the PEM text and the SHA-1 digest; the getters here then query the handle,
 * except the thumbprint, which comes from the stored digest. Each object owns its handle: Clear
 * and the destructor free it, and copying loads the PEM again instead of sharing. Library failures
 * leave through Check as thrown integers, save in IsTimeValid.
 */
#include "extapi/Certificate.h"

#include "QORTsp2/src/TspUtils.h"
#include "extapi/MorvaneLib.h"
#include "extapi/ResultCodes.h"
#include "extapi/TextHelpers.h"

namespace MrvxApi {
namespace {

constexpr char kDateFormat[] = "%d.%m.%Y";
constexpr std::uint32_t kCommonName = 6, kEmail = 7, kGivenName = 9, kSurname = 10;

void Check(std::int32_t rc) {
  if (rc != kOk) throw rc;
}

MorvaneLib& Lib() { return MorvaneLib::Instance(); }

}  // namespace

std::string FirstCertificateBody(const std::string& pem) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::string body = pem;
  // Without a begin line the whole text stays, and without an end line the block runs to the end
  // of the text. A body of "AB", line break, "CD" between the two lines comes out as "ABCD".
  if (const auto begin = pem.find(kBegin); begin != std::string::npos) {
    const auto from = begin + kBegin.size();
    const auto end = pem.find(kEnd, from);
    body = pem.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  // Line breaks go, so LF and CRLF copies of one certificate give the same body and thus the same
  // digest in Load.
  return EraseAll(EraseAll(body, "\n"), "\r");
}

Certificate::Certificate(const Certificate& other) { *this = other; }

Certificate& Certificate::operator=(const Certificate& other) {
  // Clear would wipe the source on self-assignment.
  if (this == &other) return *this;
  Clear();
  if (other.handle_ != nullptr) {
    // Loading the PEM again gives the copy its own handle. Copying the pointer would make both
    // destructors free the same one.
    Load(other.pemText_.c_str(), other.supportsSha256_);
  } else {
    pemText_ = other.pemText_;
    sha1Digest_ = other.sha1Digest_;
    supportsSha256_ = other.supportsSha256_;
  }
  return *this;
}

Certificate::~Certificate() { Lib().FreeCertificate(handle_); }

void Certificate::Clear() {
  Lib().FreeCertificate(handle_);
  handle_ = nullptr;
  pemText_.clear();
  sha1Digest_.clear();
  supportsSha256_ = 0;
}

void Certificate::Load(const char* text, std::int32_t supportsSha256) {
  // Clear runs first, so the old handle is freed before a new one is written, and after a failed
  // Load the previous certificate is gone. For the same reason text must not point into this
  // object's own pemText_.
  Clear();
  if (text == nullptr) throw kInvalidArgument;
  Check(Lib().LoadCertificatePem(text, &handle_));
  pemText_ = text;
  supportsSha256_ = supportsSha256;
  // The digest of the first certificate block: a chain or "Bag Attributes" text around it
  // must not change the thumbprint.
  Check(Lib().ComputeHash(FirstCertificateBody(pemText_), MRV_HASH_SHA1, sha1Digest_));
}

std::string Certificate::GetSerialNumberDec() const {
  std::string out;
  Check(Lib().GetSerialNumDec(handle_, out));
  return out;
}

std::string Certificate::GetSerialNumberHex() const {
  std::string out;
  Check(Lib().GetSerialNumHex(handle_, out));
  return out;
}

std::wstring Certificate::GetCommonName() const {
  std::wstring out;
  Check(Lib().GetSubjectName(handle_, kCommonName, out));
  return out;
}

std::wstring Certificate::GetSubject() const {
  std::wstring out;
  Check(Lib().GetSubjectStrX500(handle_, out));
  return out;
}

std::wstring Certificate::GetIssuer() const {
  std::wstring out;
  Check(Lib().GetIssuerStrX500(handle_, out));
  return out;
}

std::wstring Certificate::GetNotBefore() const {
  std::wstring out;
  Check(Lib().GetNotBefore(handle_, kDateFormat, out));
  return out;
}

std::wstring Certificate::GetNotAfter() const {
  std::wstring out;
  Check(Lib().GetNotAfter(handle_, kDateFormat, out));
  return out;
}

std::string Certificate::GetDaysToExpiration() const {
  std::string out;
  Check(Lib().GetDaysToExpiration(handle_, out));
  return out;
}

// Goes from the Base64 digest kept by Load to bytes and then to hex: 20 SHA-1 bytes give 40
// digits. The handle is not used.
std::string Certificate::GetThumbprint() const {
  std::vector<std::uint8_t> digest;
  Check(Lib().Base64Decode(sha1Digest_, digest));
  return ToUpperCopy(QORTsp2Lib::BytesToHex(digest.data(), digest.size(), 0, nullptr));
}

SubjectAltNames Certificate::GetSubjectAltNames() const {
  SubjectAltNames names;
  Check(Lib().GetSubjectAltNames(handle_, MRV_ALTNAME_EMAIL, names.email));
  Check(Lib().GetSubjectAltNames(handle_, MRV_ALTNAME_DNS, names.dns));
  Check(Lib().GetSubjectAltNames(handle_, MRV_ALTNAME_IP, names.ipAddress));
  Check(Lib().GetSubjectAltNames(handle_, MRV_ALTNAME_OTHER, names.otherName));
  return names;
}

PersonName Certificate::GetPersonName() const {
  PersonName name;
  Check(Lib().GetSubjectName(handle_, kGivenName, name.givenName));
  Check(Lib().GetSubjectName(handle_, kSurname, name.surname));
  Check(Lib().GetSubjectName(handle_, kEmail, name.email));
  return name;
}

// Any code other than kOk gives false, a library failure included.
bool Certificate::IsTimeValid() const { return Lib().VerifyCertificateTimeValidity(handle_) == kOk; }

bool Certificate::HasSigningKeyUsage() const {
  std::int32_t bits = 0;
  Check(Lib().GetKeyUsage(handle_, bits));
  // One bit of the mask is enough, and 0 passes as well: 0x40 counts for signing only, 0x20 for
  // encryption only, and 0 or 0x60 for both.
  return bits == 0 || (bits & 0xC0) != 0;
}

bool Certificate::HasEncryptionKeyUsage() const {
  std::int32_t bits = 0;
  Check(Lib().GetKeyUsage(handle_, bits));
  return bits == 0 || (bits & 0x30) != 0;
}

bool Certificate::IsQualified() const {
  std::int32_t flag = 0;
  Check(Lib().IsQualifiedCertificate(handle_, flag));
  return flag != 0;
}

bool Certificate::IsQualifiedOnQscd() const {
  std::int32_t flag = 0;
  Check(Lib().IsQualifiedCertificateOnQscd(handle_, flag));
  return flag != 0;
}

bool Certificate::IsQualifiedTwin() const {
  std::int32_t flag = 0;
  Check(Lib().IsQorTwinsCertificate(handle_, flag));
  // Needs both marks; the second library call is made only when the first flag is set.
  return flag != 0 && IsQualified();
}

}  // namespace MrvxApi
