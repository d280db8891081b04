/*
 * Loads, copies, exports and releases one OpenSSL certificate together with an optional private
 * key. PEM, DER or a ready X509 ends up in x509_, and ParseX509 then fills the decoded fields from
 * it; copying takes the fields over without a new parse. The exports encode x509_ or the attached
 * key, not the decoded fields. Each object owns one reference to x509_, its own serial number and
 * its own key clone, so Clear, Swap, the copy constructor and the destructor must agree on these
 * three.
 */
#include "QORCrypt2/src/x509/X509Certificate.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/DerEncode.h"
#include "QORCrypt2/src/x509/X509CertificateLog.h"
#include "opensslext/qor_x509cer.h"

namespace QORCrypt2Lib {

namespace {

// For buffers of the PEM writer, which are released with free and not with OPENSSL_free.
struct CFree {
  void operator()(void* p) const { std::free(p); }
};

// The record goes to the log, while the exception carries the number and the wide detail text.
[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

}  // namespace

// An empty certificate: Export and ExportPEM then give empty results, but ExportPublicKeyInfo
// throws 101.
X509Certificate::X509Certificate() = default;

X509Certificate::X509Certificate(X509* cert, Action action) {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::X509Certificate");
  if (cert == nullptr) Fail("X509Certificate: pCert is NULL.", 102, L"pCert=NULL");
  TakeCertificate(cert, action);
}

X509Certificate::X509Certificate(const X509* cert) {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::X509Certificate");
  if (cert == nullptr) Fail("X509Certificate: pCert is NULL.", 102, L"pCert=NULL");
  // A reference, not a copy: an X509 is not changed once parsed, and a copy would decode its
  // public key again through the provider decoders, the dearest step of a small signature.
  TakeCertificate(const_cast<X509*>(cert), cptActionAddReference);
}

// A failed constructor runs no destructor: what the import built is released here.
X509Certificate::X509Certificate(const char* pem) {
  try {
    // x509_ and serialNumber_ are raw pointers, so no member destructor would free them if this
    // throws.
    ImportPEM(pem);
  } catch (...) {
    X509Certificate::Clear();
    throw;
  }
}

X509Certificate::X509Certificate(const void* der, int size) {
  try {
    // Import is virtual, but during construction the call reaches this class's version, not an
    // override.
    Import(der, size);
  } catch (...) {
    X509Certificate::Clear();
    throw;
  }
}

// Sets x509_ without freeing an earlier value, so it may run only on an object that holds none, as
// in the constructors above.
void X509Certificate::TakeCertificate(X509* cert, Action action) {
  switch (action) {
    case cptActionDuplicate:
      x509_ = X509_dup(cert);
      if (x509_ == nullptr) Fail("X509Certificate: X509_dup() failed.", 104, L"");
      break;
    case cptActionTakeOwnership:
      x509_ = cert;
      break;
    case cptActionAddReference:
      // The reference is counted before the pointer is stored; on failure x509_ stays null and
      // nothing has to be given back.
      if (X509_up_ref(cert) != 1) Fail("X509Certificate: X509_up_ref() failed.", 101, L"");
      x509_ = cert;
      break;
    default:
      // Here cert has not been touched and still belongs to the caller.
      Fail("X509Certificate: Unexpected action.", 102, L"Unexpected action");
  }
  // After a failed parse, Clear drops the copy of action 0 or the added reference of action 2, and
  // the caller's own reference stays valid.
  try {
    ParseX509(x509_);
  } catch (...) {
    // For action 1 this frees the caller's object, which the constructor took over.
    X509Certificate::Clear();
    throw;
  }
}

// The four deferred names are left out of the list on purpose: they start unfilled and are decoded
// from the new x509_ on first use. A new eagerly decoded field must be added here, in Clear and in
// Swap.
X509Certificate::X509Certificate(const X509Certificate& other, bool duplicate)
    : version_(other.version_),
      notBefore_(other.notBefore_),
      notAfter_(other.notAfter_),
      signatureNid_(other.signatureNid_),
      subjectKeyIdentifier_(other.subjectKeyIdentifier_),
      authorityKeyIdentifier_(other.authorityKeyIdentifier_),
      twinId_(other.twinId_),
      interconnection_(other.interconnection_),
      keyUsage_(other.keyUsage_),
      keyUsageCritical_(other.keyUsageCritical_),
      extendedKeyUsage_(other.extendedKeyUsage_),
      extendedKeyUsageCritical_(other.extendedKeyUsageCritical_),
      subjectAltName_(other.subjectAltName_),
      qcStatements_(other.qcStatements_),
      certificatePolicies_(other.certificatePolicies_),
      ocspUrl_(other.ocspUrl_),
      comment_(other.comment_),
      keyLength_(other.keyLength_) {
  try {
    if (other.x509_ != nullptr) {
      if (duplicate) {
        x509_ = X509_dup(other.x509_);
        if (x509_ == nullptr) ThrowCryptException(104, L"");
      } else {
        X509_up_ref(other.x509_);
        x509_ = other.x509_;
      }
    }
    if (other.serialNumber_ != nullptr) {
      serialNumber_ = BN_dup(other.serialNumber_);
      if (serialNumber_ == nullptr) ThrowCryptException(104, L"");
    }
    // A key object without an EVP_PKEY is not cloned; the copy then has no key at all.
    if (other.privateKey_ && other.privateKey_->GetEvpPKey() != nullptr)
      privateKey_ = other.privateKey_->Clone();
  } catch (...) {
    // Both pointers start as null, and both free functions accept null, so this works whichever
    // step threw.
    X509_free(x509_);
    BN_free(serialNumber_);
    throw;
  }
}

// Swapping with a freshly initialised object leaves other as an empty certificate.
X509Certificate::X509Certificate(X509Certificate&& other) noexcept { Swap(other); }

// The argument is copied or moved before the body runs, so a failing copy leaves this object
// unchanged. The old content is released when other goes out of scope.
X509Certificate& X509Certificate::operator=(X509Certificate other) noexcept {
  Swap(other);
  return *this;
}

X509Certificate::~X509Certificate() {
  X509_free(x509_);
  BN_free(serialNumber_);
}

// Returns to the state of the default constructor. A load needs this first, because parsing ORs
// bits into keyUsage_ and appends to the lists: without it a second import would add its policies
// to those of the first. The pointers are set to null so that the destructor does not free them
// again.
void X509Certificate::Clear() {
  X509_free(x509_);
  x509_ = nullptr;
  privateKey_.reset();
  BN_free(serialNumber_);
  serialNumber_ = nullptr;
  version_ = 0;
  notBefore_ = 0;
  notAfter_ = 0;
  signatureNid_ = 0;
  keyUsage_ = 0;
  keyLength_ = 0;
  keyUsageCritical_ = false;
  extendedKeyUsageCritical_ = false;
  // Without these resets the getters would go on returning the previous certificate's names.
  subjectName_.Reset();
  issuerName_.Reset();
  subjectRaw_.Reset();
  issuerRaw_.Reset();
  subjectKeyIdentifier_.clear();
  authorityKeyIdentifier_.clear();
  twinId_.clear();
  extendedKeyUsage_.clear();
  qcStatements_.clear();
  certificatePolicies_.clear();
  ocspUrl_.clear();
  comment_.clear();
  subjectAltName_.Clear();
  interconnection_ = Interconnection();
}

// Owners are exchanged without touching reference counts. A field missing here would stay behind
// and describe the other certificate.
void X509Certificate::Swap(X509Certificate& other) noexcept {
  if (this == &other) return;
  std::swap(x509_, other.x509_);
  privateKey_.swap(other.privateKey_);
  std::swap(version_, other.version_);
  std::swap(notBefore_, other.notBefore_);
  std::swap(notAfter_, other.notAfter_);
  std::swap(serialNumber_, other.serialNumber_);
  std::swap(signatureNid_, other.signatureNid_);
  subjectName_.SwapValue(other.subjectName_);
  issuerName_.SwapValue(other.issuerName_);
  subjectRaw_.SwapValue(other.subjectRaw_);
  issuerRaw_.SwapValue(other.issuerRaw_);
  subjectKeyIdentifier_.swap(other.subjectKeyIdentifier_);
  authorityKeyIdentifier_.swap(other.authorityKeyIdentifier_);
  twinId_.swap(other.twinId_);
  std::swap(interconnection_, other.interconnection_);
  std::swap(keyUsage_, other.keyUsage_);
  std::swap(keyUsageCritical_, other.keyUsageCritical_);
  extendedKeyUsage_.swap(other.extendedKeyUsage_);
  std::swap(extendedKeyUsageCritical_, other.extendedKeyUsageCritical_);
  subjectAltName_.Swap(other.subjectAltName_);
  qcStatements_.swap(other.qcStatements_);
  certificatePolicies_.swap(other.certificatePolicies_);
  ocspUrl_.swap(other.ocspUrl_);
  comment_.swap(other.comment_);
  std::swap(keyLength_, other.keyLength_);
}

// Bad arguments are refused before Clear and leave the loaded certificate in place; a decoding
// failure comes after it and leaves the object empty, without its private key too.
void X509Certificate::Import(const void* data, int size) {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::Import");
  if (data == nullptr) Fail("Import: pCert is NULL", 102, L"pCert=NULL");
  if (size < 1) Fail("Import: Invalid nSize", 102, L"nSize<=0");
  Clear();
  // d2i_X509 moves the pointer it is given past the certificate, so it gets a local one.
  const auto* p = static_cast<const unsigned char*>(data);
  x509_ = d2i_X509(nullptr, &p, size);
  if (x509_ == nullptr) Fail("Import: d2i_X509() failed.", 109, L"");
  ParseX509(x509_);
}

// Unlike Import, this decodes before Clear, so unreadable text leaves the previous certificate and
// key as they were.
void X509Certificate::ImportPEM(const char* text) {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::ImportPEM");
  if (text == nullptr) Fail("ImportPEM: pCert is NULL", 102, L"pszCert=NULL");
  if (text[0] == '\0') Fail("ImportPEM: Invalid pszCert", 102, L"nCertSize=0");
  // The certificate the PEM reader decoded is kept: encoding it to DER and decoding that
  // again would pass its public key through the provider decoders twice.
  X509* parsed = nullptr;
  if (QOR_X509Cer_PEM2DER(text, nullptr, nullptr, &parsed) != 0 || parsed == nullptr) {
    // A certificate may have been returned along with an error code; X509_free accepts null.
    X509_free(parsed);
    Fail("ImportPEM: QOR_X509Cer_PEM2DER() failed.", 111, L"");
  }
  Clear();
  // The reader's reference passes to x509_, so parsed must not be freed after this.
  x509_ = parsed;
  ParseX509(x509_);
}

qorstd::QORByteArray X509Certificate::Export() const {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::Export");
  qorstd::QORByteArray der;
  if (x509_ != nullptr && !EncodeDer(x509_, i2d_X509, der)) Fail("Export: i2d_X509() failed.", 108, L"");
  return der;
}

std::string X509Certificate::ExportPEM() const {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::ExportPEM");
  if (x509_ == nullptr) return std::string();
  char* pem = nullptr;
  if (QOR_X509Cer_Int2PEM(x509_, &pem) != 0 || pem == nullptr) {
    std::free(pem);
    Fail("ExportPEM: QOR_X509Cer_Int2PEM() failed.", 110, L"");
  }
  // Frees the buffer once the string is built, and also if building it throws.
  std::unique_ptr<char, CFree> owner(pem);
  return std::string(pem);
}

qorstd::QORByteArray X509Certificate::ExportPrivateKey() const {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::ExportPrivateKey");
  if (x509_ == nullptr || !privateKey_ || privateKey_->GetEvpPKey() == nullptr) return qorstd::QORByteArray();
  EVP_PKEY* key = privateKey_->GetEvpPKey();
  if (X509_check_private_key(x509_, key) <= 0) {
    // A mismatch is an ordinary answer here; its entries must not stay in OpenSSL's error queue
    // for a later call to find.
    ERR_clear_error();
    return qorstd::QORByteArray();
  }
  // The first call, with a null output, measures; the second writes. It advances p by the length,
  // so for 1192 bytes p ends 1192 past der.data().
  const int length = i2d_PrivateKey(key, nullptr);
  if (length < 1) Fail("Export: i2d_PrivateKey() failed.", 108, L"");
  qorstd::QORByteArray der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  if (i2d_PrivateKey(key, &p) != length) {
    // Wipes the key bytes already written before the throw releases the array.
    OPENSSL_cleanse(der.data(), der.size());
    Fail("Export: i2d_PrivateKey() failed.", 108, L"");
  }
  return der;
}

qorstd::QORByteArray X509Certificate::ExportPublicKeyInfo() const {
  CERT_SCOPE("QORCrypt2Lib::X509Certificate::ExportPublicKeyInfo");
  EvpPkeyOwner key(x509_ != nullptr ? X509_get_pubkey(x509_) : nullptr);
  if (!key) Fail("ExportPublicKeyInfo: X509_get_pubkey failed", 101, L"X509_get_pubkey failed");
  // A null output pointer makes the i2d functions allocate the buffer, which owner frees below.
  unsigned char* encoded = nullptr;
  int length = -1;
  switch (EVP_PKEY_id(key.get())) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA2: {
      RsaOwner rsa(EVP_PKEY_get1_RSA(key.get()));
      if (!rsa) Fail("ExportPublicKeyInfo: EVP_PKEY_get1_RSA failed", 101, L"EVP_PKEY_get1_RSA failed");
      length = i2d_RSA_PUBKEY(rsa.get(), &encoded);
      if (length < 0) Fail("ExportPublicKeyInfo: i2d_RSA_PUBKEY failed", 101, L"i2d_RSA_PUBKEY failed");
      break;
    }
    case EVP_PKEY_EC: {
      EcKeyOwner ec(EVP_PKEY_get1_EC_KEY(key.get()));
      if (!ec) Fail("ExportPublicKeyInfo: EVP_PKEY_get1_EC_KEY failed", 101, L"EVP_PKEY_get1_EC_KEY failed");
      length = i2d_EC_PUBKEY(ec.get(), &encoded);
      if (length < 0) Fail("ExportPublicKeyInfo: i2d_EC_PUBKEY failed", 101, L"i2d_EC_PUBKEY failed");
      break;
    }
    default:
      Fail("ExportPublicKeyInfo: unsupported key type", 180,
           L"Exporting PublicKeyInfo is only supported for RSA and ECC");
  }
  OpenSslBuffer owner(encoded);
  return qorstd::QORByteArray(encoded, encoded + length);
}

std::unique_ptr<CryptKey> X509Certificate::GetPublicKey() const {
  if (x509_ == nullptr) return nullptr;
  EvpPkeyOwner key(X509_get_pubkey(x509_));
  return CryptKey::CreateFromPKey(key.get());
}

// Whether the key fits the certificate is not checked here; HasPrivateKey and ExportPrivateKey
// check it when asked.
void X509Certificate::SetPrivateKey(const CryptKey* key) {
  // Cloned before the attached key goes: key may be that very key.
  std::unique_ptr<CryptKey> clone;
  try {
    if (key != nullptr) clone = key->Clone();
  } catch (...) {
    // A failed clone leaves no key attached, not the old one.
    privateKey_.reset();
    throw;
  }
  privateKey_ = std::move(clone);
}

// True only for a key that matches the certificate, so GetPrivateKey can return a key while this
// is false.
bool X509Certificate::HasPrivateKey() const {
  if (x509_ == nullptr || !privateKey_ || privateKey_->GetEvpPKey() == nullptr) return false;
  const bool matches = X509_check_private_key(x509_, privateKey_->GetEvpPKey()) > 0;
  if (!matches) ERR_clear_error();
  return matches;
}

X509* X509Certificate::GetX509Ref() const {
  if (x509_ != nullptr) X509_up_ref(x509_);
  return x509_;
}

}  // namespace QORCrypt2Lib
