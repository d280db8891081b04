/*
 * Answers questions about one parsed certificate: its serial number, names and algorithms as text,
 * its thumbprint, its kind, and whether it matches another certificate or a list of name entries.
 * The answers come from stored members such as signatureNid_ and qcStatements_, or from OpenSSL
 * calls on the handle x509_. Checks on a single certificate, such as IsCA and HasTwinId, treat a
 * null handle as no. MatchNameEntries, CheckTimeValidityThrow and VerifySignature report trouble
 * by exceptions with a numeric code.
 */
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/internal/TimeNow.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCrypt2/src/x509/X509CertificateLog.h"
#include "QORTsp2/src/TspUtils.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

namespace {

constexpr char kQcSscd[] = "0.4.0.1862.1.4";
constexpr char kQcCompliance[] = "0.4.0.1862.1.1";

[[noreturn]] void Fail(const std::string& record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

// A null number gives an empty string, while a failed conversion throws 109. OpenSSL allocates the
// text, so the owner frees it after the copy.
std::string BigNumText(const BIGNUM* number, char* (*convert)(const BIGNUM*), const char* failure) {
  if (number == nullptr) return std::string();
  char* text = convert(number);
  if (text == nullptr) Fail(failure, 109, L"");
  OpenSslBuffer owner(text);
  return std::string(text);
}

std::string LowerLongName(int nid) {
  const char* name = OBJ_nid2ln(nid);
  std::string lower = name != nullptr ? name : "";
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsAlphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Short name of the hash in RSASSA-PSS parameters (RFC 4055, 3.1); "" when absent.
std::string PssHashName(const X509* cert) {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, cert);
  if (algorithm == nullptr) return std::string();
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  if (type != V_ASN1_SEQUENCE || value == nullptr) return std::string();
  const ASN1_STRING* sequence = static_cast<const ASN1_STRING*>(value);
  const unsigned char* p = ASN1_STRING_get0_data(sequence);
  OpenSslGuard<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free> parameters(
      d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(sequence)));
  if (!parameters || parameters->hashAlgorithm == nullptr) return std::string();
  // The short name keeps OpenSSL's spelling, for example SHA256, whereas the names
  // GetSignatureHashAlgName cuts out itself are in lower case.
  const char* name = OBJ_nid2sn(OBJ_obj2nid(parameters->hashAlgorithm->algorithm));
  return name != nullptr ? name : std::string();
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

}  // namespace

std::string X509Certificate::GetSerialNumberStringDec() const {
  return BigNumText(serialNumber_, BN_bn2dec, "GetSerialNumberStringDec: BN_bn2dec() failed.");
}

std::string X509Certificate::GetSerialNumberStringHex() const {
  return BigNumText(serialNumber_, BN_bn2hex, "GetSerialNumberStringHex: BN_bn2hex() failed.");
}

std::wstring X509Certificate::GetSubjectString(unsigned long flags) const {
  if (x509_ == nullptr || GetSubjectRaw().empty()) return std::wstring();
  return X509NameToString(X509_get_subject_name(x509_), flags);
}

std::wstring X509Certificate::GetIssuerString(unsigned long flags) const {
  if (x509_ == nullptr || GetIssuerRaw().empty()) return std::wstring();
  return X509NameToString(X509_get_issuer_name(x509_), flags);
}

std::string X509Certificate::GetSignatureAlgName() const {
  const char* name = OBJ_nid2ln(signatureNid_);
  return name != nullptr ? name : std::string();
}

std::string X509Certificate::GetSignatureAlgOid() const {
  if (signatureNid_ == NID_undef) return std::string();
  return ObjectToDottedText(OBJ_nid2obj(signatureNid_));
}

std::string X509Certificate::GetSignatureKeyAlgName() const {
  const std::string name = LowerLongName(signatureNid_);
  if (name.find("rsaencryption") != std::string::npos) return "RSAEncryption";
  if (name.find("ecdsa") != std::string::npos) return "ECDSA";
  if (name.find("rsa") != std::string::npos && name.find("pss") != std::string::npos) return "RSAPSS";
  return name;
}

// Finds the digest by where "with" stands relative to the key part. In sha256withrsaencryption,
// "with" is at 6 and the key part at 10, so the first 6 characters, sha256, are returned. In
// ecdsa-with-sha384 the key part is at 0 and "with" at 6, so reading starts at 10, skips the
// hyphen and gives sha384. The PSS algorithm name holds no digest, which is why that case reads
// the certificate's parameters.
std::string X509Certificate::GetSignatureHashAlgName() const {
  const std::string name = LowerLongName(signatureNid_);
  std::size_t keyPart = name.find("rsaencryption");
  if (keyPart == std::string::npos) keyPart = name.find("ecdsa");
  if (keyPart == std::string::npos) {
    return signatureNid_ == NID_rsassaPss && x509_ != nullptr ? PssHashName(x509_) : std::string();
  }
  const std::size_t with = name.find("with");
  if (with == std::string::npos) return std::string();
  if (with < keyPart && with != 0) {
    // "sha256withrsaencryption": the digest stands before "with".
    return name.substr(0, IsAlphanumeric(name[with - 1]) ? with : with - 1);
  }
  // "ecdsa-with-sha384": the digest follows "with".
  if (with >= name.size() - 4) return std::string();
  std::size_t start = with + 4;
  if (!IsAlphanumeric(name[start])) ++start;
  return name.substr(start);
}

qorstd::QORByteArray X509Certificate::GetThumbprint() const {
  CryptHash hash(CryptHash::cptHashSha1);
  hash.UpdateBytes(Export());
  qorstd::QORByteArray digest;
  hash.Final(digest);
  return digest;
}

std::string X509Certificate::GetThumbprintString() const {
  const qorstd::QORByteArray digest = GetThumbprint();
  return QORTsp2Lib::BytesToHex(digest.data(), digest.size(), 0, nullptr);
}

// Seconds left until notAfter_, negative once it has passed: an hour after expiry gives -3600.
double X509Certificate::GetTimeToExpiration() const {
  return std::difftime(static_cast<std::time_t>(notAfter_), static_cast<std::time_t>(GetTimeNow()));
}

// X509_check_ca has several positive results, not just the one for the basicConstraints CA flag; a
// self-signed version 1 certificate, for one, also counts as a CA here.
bool X509Certificate::IsCA() const { return x509_ != nullptr && X509_check_ca(x509_) > 0; }

// Asks OpenSSL whether the certificate could have issued itself, which compares names and key
// identifiers but verifies no signature.
bool X509Certificate::IsSelfSigned() const {
  return x509_ != nullptr && X509_check_issued(x509_, x509_) == X509_V_OK;
}

bool X509Certificate::HasQcSSCD() const {
  if (x509_ == nullptr) {
    QORLog::LogDebug() << "HasQcSSCD - m_pX509 == NULL.";
    return false;
  }
  const QcStatement wanted(kQcSscd);
  return std::find(qcStatements_.begin(), qcStatements_.end(), wanted) != qcStatements_.end();
}

bool X509Certificate::HasQualifiedQcStatement() const {
  if (x509_ == nullptr) {
    QORLog::LogDebug() << "HasQualifiedQcStatement - m_pX509 == NULL.";
    return false;
  }
  const QcStatement wanted(kQcCompliance);
  return std::find(qcStatements_.begin(), qcStatements_.end(), wanted) != qcStatements_.end();
}

bool X509Certificate::HasTwinId() const { return x509_ != nullptr && !twinId_.empty(); }

bool X509Certificate::IsIssuedByQor() const {
  return x509_ != nullptr && Contains(GetIssuerString(kNameFlags), L"Q.OR");
}

bool X509Certificate::IsQorCommercial() const {
  if (!IsIssuedByQor()) return false;
  const std::wstring issuer = GetIssuerString(kNameFlags);
  // With the first letter left out, both Standard and standard match.
  return Contains(issuer, L"tandard") || Contains(issuer, L"Public");
}

// Objects without a handle are equal to nothing, not even to themselves, so searching a list for
// an empty certificate finds no match.
bool X509Certificate::operator==(const X509Certificate& other) const {
  return x509_ != nullptr && other.x509_ != nullptr && X509_cmp(x509_, other.x509_) == 0;
}

// The first case that fits this certificate decides what the other must have: twin id plus
// qualified statement, then qualified, then twin id, then commercial issuer, then none. Each later
// test relies on the earlier ones having failed. The result can change when the two are swapped:
// if this one is only qualified and the other is qualified with a twin id, the answer is true, but
// the other way round it is false.
bool X509Certificate::IsOfSameKind(const X509Certificate& other) const {
  const bool twinA = HasTwinId();
  const bool qualifiedA = HasQualifiedQcStatement();
  const bool twinB = other.HasTwinId();
  const bool qualifiedB = other.HasQualifiedQcStatement();
  if (twinA && qualifiedA) return twinB && qualifiedB;
  if (qualifiedA) return qualifiedB;
  if (twinA) return twinB && !qualifiedB;
  if (IsQorCommercial()) return other.IsQorCommercial();
  return !twinB && !qualifiedB;
}

bool X509Certificate::Compare(int mode, const X509Certificate& other) const {
  if (x509_ == nullptr || other.x509_ == nullptr) return false;
  switch (mode) {
    case cptCompareSubject:
      return X509_subject_name_cmp(x509_, other.x509_) == 0;
    case cptCompareIssuer:
      return X509_issuer_name_cmp(x509_, other.x509_) == 0;
    case cptCompareIssuerAndSerial:
      return X509_issuer_and_serial_cmp(x509_, other.x509_) == 0;
    case cptCompareKind:
      return IsOfSameKind(other);
    case cptCompareTwinId:
      // Both ids must be present; otherwise two certificates without one would compare as equal.
      return HasTwinId() && other.HasTwinId() && twinId_ == other.twinId_;
    default:
      return false;
  }
}

// Lists the entries of the issuer or subject name as pairs of identifier and UTF-8 value and looks
// up each wanted pair among them. Order and further entries in the name do not matter. An empty
// wanted list gives true, but a name that cannot be decoded throws 101 first.
bool X509Certificate::MatchNameEntries(const qorstd::QORVector<std::pair<std::string, std::string>>& entries,
                                       int which) const {
  const qorstd::QORByteArray* der = which == cptNameIssuer    ? &GetIssuerRaw()
                                    : which == cptNameSubject ? &GetSubjectRaw()
                                                              : nullptr;
  const unsigned char* p = der != nullptr ? der->GetData() : nullptr;
  X509NameOwner name(p != nullptr ? d2i_X509_NAME(nullptr, &p, static_cast<long>(der->size())) : nullptr);
  if (!name) ThrowCryptException(101, L"x509Name == NULL.");

  qorstd::QORVector<std::pair<std::string, std::string>> present;
  for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
    if (entry == nullptr) ThrowCryptException(101, L"pSubjectEntry == NULL.");
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (object == nullptr || value == nullptr)
      ThrowCryptException(101, L"!pSubjectEntryOID || !pSubjectEntryValue");
    char oid[1024];
    if (OBJ_obj2txt(oid, sizeof(oid), object, 1) == 0) {
      ThrowCryptException(101, L"OBJ_obj2txt(pcOID, iOIDSize, pSubjectEntryOID, 1) == 0");
    }
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    // Taken over before the check so that the buffer is freed when it throws. Zero length counts
    // as a failure too, so one empty value in the name makes the whole call throw.
    OpenSslBuffer owner(utf8);
    if (length <= 0 || utf8 == nullptr) {
      ThrowCryptException(101, L"ASN1_STRING_to_UTF8(&pucValueUTF8, pSubjectEntryValue) == 0");
    }
    present.emplace_back(oid,
                         std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)));
  }
  return std::all_of(entries.begin(), entries.end(), [&present](const auto& wanted) {
    return std::find(present.begin(), present.end(), wanted) != present.end();
  });
}

// Accepts times from notBefore up to, but not including, notAfter, because equality is reported as
// -1 for both. With limits 1000 and 2000, the times 1000 and 1999 pass, while 2000 fails as
// expired.
void X509Certificate::CheckTimeValidityThrow(const X509* cert, std::int64_t time) {
  if (cert == nullptr) Fail("CheckTimeValidityThrow: cert is NULL.", 102, L"cert=NULL");
  // X509_cmp_time falls back to the current time only for a null pointer, so a time of 0 is
  // checked as 1970.
  std::time_t at = static_cast<std::time_t>(time);
  // X509_cmp_time: -1 earlier or equal, 1 later, 0 when the time cannot be read. An
  // unreadable time is never taken as satisfied.
  const int notBefore = X509_cmp_time(X509_get0_notBefore(cert), &at);
  if (notBefore == 0) Fail("Verify: Certificate validity period cannot be read.", 118, L"");
  if (notBefore == 1) Fail("Verify: Certificate is not yet valid.", 118, L"");
  const int notAfter = X509_cmp_time(X509_get0_notAfter(cert), &at);
  if (notAfter == 0) Fail("Verify: Certificate validity period cannot be read.", 118, L"");
  if (notAfter == -1) Fail("Verify: Certificate has expired.", 118, L"");
}

// With releaseKey the key is freed here on success and failure alike; otherwise the caller keeps
// it. Only the signature is checked, not names or dates.
void X509Certificate::VerifySignature(EVP_PKEY* issuerKey, bool releaseKey) const {
  if (issuerKey == nullptr) Fail("Verify: X509_get_pubkey() failed.", 109, L"");
  EvpPkeyOwner owner(releaseKey ? issuerKey : nullptr);
  // A certificate without a handle takes the result 0 and fails with 119. X509_verify can also
  // return a negative value, so only 1 counts as success.
  const int result = x509_ != nullptr ? X509_verify(x509_, issuerKey) : 0;
  owner.reset();
  if (result != 1) Fail(GetOpenSslErrorsText("Verify: X509_verify() failed."), 119, L"");
}

}  // namespace QORCrypt2Lib
