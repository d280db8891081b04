/*
 * Wraps an OpenSSL CRL handle and keeps selected fields parsed from it, so that callers can read
 * times, issuer and CRL number without touching the handle. Construction and import both go
 * through ParseCrl, which fills the fields after the handle is in place. The object owns one
 * reference to the handle and its own CRL number, and the destructor releases both. Revocation
 * lookups query the handle directly and not the cached fields.
 */
#include "QORCrypt2/src/x509/X509Crl.h"

#include <openssl/x509v3.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/Asn1Time.h"
#include "QORCrypt2/src/x509/DerEncode.h"
#include "QORCrypt2/src/x509/X509Certificate.h"

namespace QORCrypt2Lib {

// The action settles who owns the caller's pointer. Duplicating or adding a reference leaves the
// caller's own reference alone, while taking ownership consumes it, even when parsing fails,
// because the catch block frees the handle. An unknown action throws before the pointer is
// adopted.
X509Crl::X509Crl(X509_CRL* crl, Action action) {
  if (crl == nullptr) ThrowCryptException(102, L"pCrl=NULL");
  switch (action) {
    case cptActionDuplicate:
      crl_ = X509_CRL_dup(crl);
      if (crl_ == nullptr) ThrowCryptException(104, L"");
      break;
    case cptActionTakeOwnership:
      crl_ = crl;
      break;
    case cptActionAddReference:
      if (X509_CRL_up_ref(crl) != 1) ThrowCryptException(101, L"");
      crl_ = crl;
      break;
    default:
      ThrowCryptException(102, L"X509Crl::X509Crl: unknown action");
  }
  try {
    ParseCrl(crl_);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the CRL number and the handle must
    // be released here.
    ClearFields();
    X509_CRL_free(crl_);
    crl_ = nullptr;
    throw;
  }
}

X509Crl::X509Crl(const void* der, int size) {
  try {
    Import(der, size);
  } catch (...) {
    // No destructor runs for a failed constructor.
    ClearFields();
    X509_CRL_free(crl_);
    crl_ = nullptr;
    throw;
  }
}

X509Crl::X509Crl(const X509Crl& other)
    : version_(other.version_),
      thisUpdate_(other.thisUpdate_),
      nextUpdate_(other.nextUpdate_),
      signatureNid_(other.signatureNid_),
      issuerName_(other.issuerName_),
      issuerRaw_(other.issuerRaw_),
      authorityKeyIdentifier_(other.authorityKeyIdentifier_) {
  if (other.crl_ != nullptr) {
    crl_ = X509_CRL_dup(other.crl_);
    if (crl_ == nullptr) ThrowCryptException(104, L"");
  }
  if (other.crlNumber_ != nullptr) {
    crlNumber_ = BN_dup(other.crlNumber_);
    if (crlNumber_ == nullptr) {
      // The handle copied just above has no other owner yet, and the destructor will not run after
      // this throw.
      X509_CRL_free(crl_);
      ThrowCryptException(104, L"");
    }
  }
}

X509Crl::X509Crl(X509Crl&& other) noexcept { Swap(other); }

// Taking the argument by value means that a copy is made, and may throw, before this noexcept body
// starts. The old contents leave with the parameter and are freed by its destructor, which also
// makes self-assignment work.
X509Crl& X509Crl::operator=(X509Crl other) noexcept {
  Swap(other);
  return *this;
}

X509Crl::~X509Crl() {
  BN_free(crlNumber_);
  X509_CRL_free(crl_);
}

void X509Crl::Swap(X509Crl& other) noexcept {
  std::swap(crl_, other.crl_);
  std::swap(version_, other.version_);
  std::swap(thisUpdate_, other.thisUpdate_);
  std::swap(nextUpdate_, other.nextUpdate_);
  std::swap(signatureNid_, other.signatureNid_);
  issuerName_.Swap(other.issuerName_);
  issuerRaw_.swap(other.issuerRaw_);
  authorityKeyIdentifier_.swap(other.authorityKeyIdentifier_);
  std::swap(crlNumber_, other.crlNumber_);
}

// Resets the parsed fields but leaves the handle to the caller. Setting the number to null after
// freeing it allows repeated calls, as happens when Import fails inside the constructor.
void X509Crl::ClearFields() {
  BN_free(crlNumber_);
  crlNumber_ = nullptr;
  version_ = 0;
  thisUpdate_ = 0;
  nextUpdate_ = 0;
  signatureNid_ = 0;
  issuerRaw_.clear();
  authorityKeyIdentifier_.clear();
  issuerName_.Clear();
}

void X509Crl::Import(const void* data, int size) {
  if (data == nullptr) ThrowCryptException(102, L"pCrl=NULL");
  if (size <= 0) ThrowCryptException(102, L"nSize<=0");
  // Arguments are checked before this point, so a null pointer or a bad size leaves the present
  // contents intact.
  ClearFields();
  // The decoder advances the pointer it is given, hence the local copy.
  const auto* p = static_cast<const unsigned char*>(data);
  X509_CRL* decoded = d2i_X509_CRL(nullptr, &p, size);
  // The old handle is replaced before the result is tested, so undecodable data leaves the object
  // empty and not paired with a stale CRL.
  X509_CRL_free(crl_);
  crl_ = decoded;
  if (crl_ == nullptr) ThrowCryptException(109, L"");
  ParseCrl(crl_);
}

// Expects fields that have just been cleared or never set: the CRL number is assigned without
// freeing an earlier one, and a missing extension leaves its field as it was.
void X509Crl::ParseCrl(const X509_CRL* crl) {
  if (crl == nullptr) ThrowCryptException(102, L"pCrl=NULL");
  version_ = X509_CRL_get_version(crl);
  if (!Asn1TimeToSeconds(X509_CRL_get0_lastUpdate(crl), thisUpdate_)) ThrowCryptException(109, L"");
  if (!Asn1TimeToSeconds(X509_CRL_get0_nextUpdate(crl), nextUpdate_)) ThrowCryptException(109, L"");
  signatureNid_ = X509_CRL_get_signature_nid(crl);
  if (signatureNid_ == NID_undef) ThrowCryptException(113, L"");

  const X509_NAME* issuer = X509_CRL_get_issuer(crl);
  if (issuer == nullptr) ThrowCryptException(109, L"pIssuerName=NULL");
  issuerName_ = X509Name(issuer);
  if (!EncodeDer(issuer, i2d_X509_NAME, issuerRaw_)) ThrowCryptException(109, L"");

  // The search starts at -1 to include the first extension, so index 0 is a valid hit. The key
  // identifier is optional within the extension, and without it the field stays empty.
  const int akiIndex = X509_CRL_get_ext_by_NID(crl, NID_authority_key_identifier, -1);
  if (akiIndex >= 0) {
    AuthorityKeyIdOwner identifier(
        static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(X509_CRL_get_ext(crl, akiIndex))));
    if (identifier && identifier->keyid != nullptr) {
      const unsigned char* bytes = ASN1_STRING_get0_data(identifier->keyid);
      authorityKeyIdentifier_.assign(bytes, bytes + ASN1_STRING_length(identifier->keyid));
    }
  }

  int critical = 0;
  AsnIntegerOwner number(
      static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr)));
  if (number) {
    crlNumber_ = ASN1_INTEGER_to_BN(number.get(), nullptr);
    if (crlNumber_ == nullptr) ThrowCryptException(109, L"Parsing CRL number failed.");
  }
}

qorstd::QORByteArray X509Crl::Export() const {
  qorstd::QORByteArray der;
  if (crl_ != nullptr && !EncodeDer(crl_, i2d_X509_CRL, der)) ThrowCryptException(108, L"");
  return der;
}

bool X509Crl::operator==(const X509Crl& other) const {
  // X509_CRL_match returns 0 for equal CRLs. An object without a handle equals nothing, not even
  // itself.
  return crl_ != nullptr && other.crl_ != nullptr && X509_CRL_match(crl_, other.crl_) == 0;
}

std::string X509Crl::GetCrlNumberStringDec() const {
  if (crlNumber_ == nullptr) return std::string();
  char* text = BN_bn2dec(crlNumber_);
  if (text == nullptr) ThrowCryptException(109, L"BN_bn2dec() failed");
  // BN_bn2dec allocates the text, and the owner frees it after the returned string has been built,
  // or if building it throws.
  OpenSslBuffer owner(text);
  return std::string(text);
}

std::wstring X509Crl::GetIssuerString() const {
  if (crl_ == nullptr || issuerRaw_.empty()) return std::wstring();
  return X509NameToString(X509_CRL_get_issuer(crl_), X509Certificate::kNameFlags);
}

bool X509Crl::IsRevoked(const X509Certificate& certificate) const {
  if (certificate.GetX509() == nullptr) ThrowCryptException(102, L"cert.GetX509()=NULL");
  if (crl_ == nullptr) return false;
  X509_REVOKED* revoked = nullptr;
  // The lookup goes by the certificate's issuer and serial number. An object without a handle has
  // already reported the certificate as not listed.
  return X509_CRL_get0_by_cert(crl_, &revoked, certificate.GetX509()) > 0;
}

// The entry is written only once nothing more can throw here, so a false result or an exception
// leaves the caller's values untouched. The revoked record still belongs to the CRL and must not
// be freed, whereas the decoded reason is a separate object with its own owner.
bool X509Crl::FindRevoked(const X509Certificate& certificate, X509CrlEntry& entry) const {
  if (certificate.GetX509() == nullptr) ThrowCryptException(102, L"cert.GetX509()=NULL");
  if (crl_ == nullptr) return false;
  X509_REVOKED* revoked = nullptr;
  if (X509_CRL_get0_by_cert(crl_, &revoked, certificate.GetX509()) == 0) return false;
  if (revoked == nullptr) ThrowCryptException(102, L"pRevoked=NULL");
  std::int64_t revocationTime = 0;
  if (!Asn1TimeToSeconds(X509_REVOKED_get0_revocationDate(revoked), revocationTime)) {
    ThrowCryptException(109, L"pTime=NULL");
  }
  int critical = 0;
  AsnEnumeratedOwner reason(
      static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(revoked, NID_crl_reason, &critical, nullptr)));
  entry.revocationTime = revocationTime;
  // A reason of -1 stands for no decoded reason code, which keeps it distinct from the real code
  // 0.
  entry.reason = reason ? static_cast<std::int32_t>(ASN1_ENUMERATED_get(reason.get())) : -1;
  return true;
}

// The returned pointer carries an extra reference that the caller must release with X509_CRL_free.
// An empty object yields null.
X509_CRL* X509Crl::GetX509CrlRef() const {
  if (crl_ != nullptr) X509_CRL_up_ref(crl_);
  return crl_;
}

}  // namespace QORCrypt2Lib
