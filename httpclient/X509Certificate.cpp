/*
 * Loads certificates from DER, PEM, PKCS#12 or an OpenSSL object, caches their main fields and
 * answers questions about them. The import paths meet in Parse, which fills the cached fields; the
 * certificate pointer is stored only after Parse has succeeded, so an object holds either a fully
 * read certificate or none. PEM text is first converted to DER and goes through the DER import.
 * Failures are thrown as numbered exceptions, and buffers and OpenSSL objects sit in owners
 * meanwhile so that a throw releases them.
 */
#include "httpclient/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "foundation/cutil/qor_time.h"
#include "foundation/qorstd/Convert.h"
#include "httpclient/HttpClientException.h"
#include "httpclient/HttpOwners.h"
#include "httpclient/KeyPasswords.h"
#include "httpclient/Utils.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509name.h"

namespace QORHttpClientLib {
namespace {

// Certificates hold either a UTCTime with a two-digit year or a GeneralizedTime with four digits.
// Converting first leaves one form to parse: "260102030405Z" becomes "20260102030405Z".
std::int64_t ReadTime(const ASN1_TIME* time) {
  std::unique_ptr<ASN1_GENERALIZEDTIME, platform::OsslDeleter<ASN1_GENERALIZEDTIME_free>> general(
      ASN1_TIME_to_generalizedtime(time, nullptr));
  if (!general) ThrowHttpClientException(111, L"");
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get())),
                         static_cast<std::size_t>(ASN1_STRING_length(general.get())));
  return QOR_Time_ParseAsn1Time(text.c_str());
}

// The first call only measures. The second writes and moves the pointer it is given, hence the
// separate cursor. Even an empty name encodes to two bytes, so a successful result is never empty.
std::vector<std::uint8_t> NameDer(const X509_NAME* name) {
  const int length = i2d_X509_NAME(name, nullptr);
  if (length <= 0) ThrowHttpClientException(111, L"");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509_NAME(name, &cursor) != length) ThrowHttpClientException(111, L"");
  return der;
}

// OpenSSL allocates the text, and the owner frees it after the copy. A serial number of 10 gives
// "10" with BN_bn2dec and "0A" with BN_bn2hex; a null number gives an empty string.
std::string BignumText(const BIGNUM* number, char* (*convert)(const BIGNUM*)) {
  if (number == nullptr) return {};
  OsslBuffer<char> text(convert(number));
  if (!text) ThrowHttpClientException(111, L"");
  return text.get();
}

}  // namespace

X509Certificate::X509Certificate(X509* certificate) {
  if (certificate == nullptr) ThrowHttpClientException(102, L"pCert=NULL");
  Import(certificate);
}

X509Certificate::X509Certificate(const char* pem) { ImportPEM(pem); }

X509Certificate::X509Certificate(const std::uint8_t* der, std::int32_t length) { Import(der, length); }

X509Certificate::X509Certificate(const X509Certificate& other) { *this = other; }

X509Certificate& X509Certificate::operator=(const X509Certificate& other) {
  // Without this test a self-assignment would lose the cached fields, as Clear below empties them
  // before they are copied.
  if (this == &other) return *this;
  // The OpenSSL duplicates are made before Clear, so when one of them fails this object keeps its
  // old content.
  X509Ptr certificate;
  BignumPtr serial;
  std::unique_ptr<HttpClientKey> key;
  if (other.certificate_ != nullptr) {
    certificate.reset(X509_dup(other.certificate_));
    if (!certificate) ThrowHttpClientException(111, L"");
  }
  if (other.serialNumber_ != nullptr) {
    serial.reset(BN_dup(other.serialNumber_));
    if (!serial) ThrowHttpClientException(104, L"");
  }
  if (other.key_) key = HttpClientKey::Create(other.key_->GetPKey());
  Clear();
  certificate_ = certificate.release();
  serialNumber_ = serial.release();
  key_ = std::move(key);
  version_ = other.version_;
  notBefore_ = other.notBefore_;
  notAfter_ = other.notAfter_;
  signatureAlgorithm_ = other.signatureAlgorithm_;
  subject_ = other.subject_;
  issuer_ = other.issuer_;
  subjectKeyId_ = other.subjectKeyId_;
  authorityKeyId_ = other.authorityKeyId_;
  extendedKeyUsages_ = other.extendedKeyUsages_;
  return *this;
}

X509Certificate::~X509Certificate() { Clear(); }

// An object without a certificate equals nothing, itself included. The private key plays no part
// in the comparison.
bool X509Certificate::operator==(const X509Certificate& other) const {
  return certificate_ != nullptr && other.certificate_ != nullptr &&
         X509_cmp(certificate_, other.certificate_) == 0;
}

// Also drops the private key, so each import starts without one. Pointers obtained earlier from
// GetX509 or GetPrivateKey must not be used afterwards.
void X509Certificate::Clear() {
  X509_free(certificate_);
  certificate_ = nullptr;
  key_.reset();
  BN_free(serialNumber_);
  serialNumber_ = nullptr;
  version_ = 0;
  notBefore_ = 0;
  notAfter_ = 0;
  signatureAlgorithm_ = 0;
  subject_.clear();
  issuer_.clear();
  subjectKeyId_.clear();
  authorityKeyId_.clear();
  extendedKeyUsages_.clear();
}

void X509Certificate::Import(const std::uint8_t* der, std::int32_t length) {
  if (der == nullptr) ThrowHttpClientException(102, L"pCert=NULL");
  if (length <= 0) ThrowHttpClientException(102, L"nSize<=0");
  // Bad arguments are refused before this point and leave the old content in place; data that
  // cannot be decoded leaves the object empty.
  Clear();
  const unsigned char* cursor = der;
  X509Ptr certificate(d2i_X509(nullptr, &cursor, length));
  if (!certificate) ThrowHttpClientException(111, L"");
  Parse(certificate.get());
  certificate_ = certificate.release();
}

void X509Certificate::Import(X509* certificate) {
  if (certificate == nullptr) ThrowHttpClientException(102, L"pCert=NULL");
  // Duplicated before Clear, so passing this object's own GetX509() works. The caller keeps
  // ownership of the argument.
  X509Ptr copy(X509_dup(certificate));
  Clear();
  if (!copy) ThrowHttpClientException(111, L"");
  Parse(copy.get());
  certificate_ = copy.release();
}

void X509Certificate::ImportPEM(const char* pem) {
  if (pem == nullptr) ThrowHttpClientException(102, L"pszCertPem=NULL");
  if (pem[0] == '\0') ThrowHttpClientException(102, L"nCertPemSize=0");
  unsigned char* der = nullptr;
  long length = 0;
  const int converted = QOR_X509Cer_PEM2DER(pem, &der, &length, nullptr);
  // Takes the buffer before the result is tested, so it is freed on the error path and also when
  // Import throws.
  CBuffer<unsigned char> derOwner(der);
  // The upper limit guards the cast below, since Import takes a 32-bit length.
  if (converted != 0 || der == nullptr || length <= 0 || length > INT_MAX) {
    Clear();
    ThrowHttpClientException(125, L"");
  }
  Import(der, static_cast<std::int32_t>(length));
}

void X509Certificate::ImportPKCS12(const std::uint8_t* data, std::int32_t size,
                                   const std::wstring& password) {
  if (data == nullptr) ThrowHttpClientException(102, L"pData=NULL");
  if (size <= 0) ThrowHttpClientException(102, L"nSize<=0");
  // Decoded before Clear: if this throws, the old content survives. An exception from ParsePkcs12,
  // which comes after Clear, leaves the object empty.
  Pkcs12Ptr container = DecodePkcs12(data, size);
  Clear();
  EvpPkeyPtr key;
  X509Ptr certificate;
  ParsePkcs12(container.get(), password, key, certificate);
  if (!certificate) ThrowHttpClientException(129, L"");
  std::unique_ptr<HttpClientKey> heldKey;
  // The key is optional, the certificate is not. Whether the two belong together is not tested
  // here; HasPrivateKey does that.
  if (key) {
    heldKey = HttpClientKey::Create(key.get());
    if (!heldKey) ThrowHttpClientException(112, L"");
  }
  Parse(certificate.get());
  certificate_ = certificate.release();
  // Stored last, so a failure in Parse cannot leave a key without its certificate.
  key_ = std::move(heldKey);
}

// Expects a cleared object: serialNumber_ is overwritten without being freed, and the key usages
// are appended to the list.
void X509Certificate::Parse(X509* certificate) {
  if (certificate == nullptr) ThrowHttpClientException(102, L"pCert=NULL");
  // A failure part-way leaves the object cleared.
  try {
    // The encoded number counts from zero, so an X.509 v3 certificate gives 2.
    version_ = static_cast<std::int32_t>(X509_get_version(certificate));
    notBefore_ = ReadTime(X509_get0_notBefore(certificate));
    notAfter_ = ReadTime(X509_get0_notAfter(certificate));
    serialNumber_ = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    if (serialNumber_ == nullptr) ThrowHttpClientException(111, L"");
    signatureAlgorithm_ = X509_get_signature_nid(certificate);
    if (signatureAlgorithm_ == 0) ThrowHttpClientException(109, L"");
    subject_ = NameDer(X509_get_subject_name(certificate));
    issuer_ = NameDer(X509_get_issuer_name(certificate));

    // A null result means the extension is absent, repeated or not decodable. The cached field
    // then stays empty and the import goes on; the two extensions below follow the same rule.
    std::unique_ptr<ASN1_OCTET_STRING, platform::OsslDeleter<ASN1_OCTET_STRING_free>> skid(
        static_cast<ASN1_OCTET_STRING*>(
            X509_get_ext_d2i(certificate, NID_subject_key_identifier, nullptr, nullptr)));
    if (skid) {
      const std::uint8_t* bytes = ASN1_STRING_get0_data(skid.get());
      subjectKeyId_.assign(bytes, bytes + ASN1_STRING_length(skid.get()));
    }
    std::unique_ptr<AUTHORITY_KEYID, platform::OsslDeleter<AUTHORITY_KEYID_free>> akid(
        static_cast<AUTHORITY_KEYID*>(
            X509_get_ext_d2i(certificate, NID_authority_key_identifier, nullptr, nullptr)));
    // The key identifier is optional inside this extension, which may name the issuer and serial
    // number instead.
    if (akid && akid->keyid != nullptr) {
      const std::uint8_t* bytes = ASN1_STRING_get0_data(akid->keyid);
      authorityKeyId_.assign(bytes, bytes + ASN1_STRING_length(akid->keyid));
    }
    std::unique_ptr<EXTENDED_KEY_USAGE, platform::OsslDeleter<EXTENDED_KEY_USAGE_free>> usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    if (usages) {
      for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        char text[128] = {0};
        // The last argument asks for dotted numbers rather than names, e.g. "1.3.6.1.5.5.7.3.2"
        // for client authentication. The returned length is that of the full text, so 128 or more
        // means it was cut and is refused.
        const int length = OBJ_obj2txt(text, sizeof(text), sk_ASN1_OBJECT_value(usages.get(), i), 1);
        if (length <= 0 || length >= static_cast<int>(sizeof(text))) ThrowHttpClientException(111, L"");
        extendedKeyUsages_.emplace_back(text);
      }
    }
  } catch (...) {
    // Needed for the constructors above all: when one throws, the destructor does not run, and the
    // raw serialNumber_ would leak.
    Clear();
    throw;
  }
}

std::vector<std::uint8_t> X509Certificate::Export() const {
  if (certificate_ == nullptr) return {};
  const int length = i2d_X509(certificate_, nullptr);
  if (length <= 0) ThrowHttpClientException(110, L"");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(certificate_, &cursor) != length) ThrowHttpClientException(110, L"");
  return der;
}

std::string X509Certificate::ExportPEM() const {
  if (certificate_ == nullptr) return {};
  char* pem = nullptr;
  const int result = QOR_X509Cer_Int2PEM(certificate_, &pem);
  // Owns the text from here on; the returned string is built before the owner frees it.
  CBuffer<char> owner(pem);
  if (result != 0 || pem == nullptr) ThrowHttpClientException(124, L"");
  return pem;
}

// Reports through exceptions: 131 outside the validity period, 132 for a signature that does not
// match. With flags 0 or 2 only the dates count and issuer may be null; with 1 or 3 an issuer
// holding a certificate is required.
void X509Certificate::Verify(std::uint32_t flags, const X509Certificate* issuer) const {
  if (certificate_ == nullptr) return;
  if (X509_cmp_current_time(X509_get0_notBefore(certificate_)) > 0 ||
      X509_cmp_current_time(X509_get0_notAfter(certificate_)) < 0)
    ThrowHttpClientException(131, L"");
  if ((flags & 1) == 0) return;
  if (issuer == nullptr || issuer->certificate_ == nullptr) ThrowHttpClientException(102, L"pIssuer=NULL");
  EvpPkeyPtr key(X509_get_pubkey(issuer->certificate_));
  if (!key) ThrowHttpClientException(111, L"");
  if (X509_verify(certificate_, key.get()) != 1) {
    // Empties OpenSSL's error queue so that later calls on this thread do not find this failure
    // there.
    ERR_clear_error();
    ThrowHttpClientException(132, L"");
  }
}

// For an object without a certificate the identifier is 0, which OpenSSL names "undefined".
std::string X509Certificate::GetSignatureAlgName() const {
  const char* name = OBJ_nid2ln(signatureAlgorithm_);
  return name != nullptr ? name : "";
}

// Cuts the hash out of OpenSSL's long name, in lower case. "sha256WithRSAEncryption" has "with" at
// 6, before the key part at 10, giving "sha256"; "ecdsa-with-SHA256" has it at 6, after the key
// part at 0, so the text from 11 on gives "sha256". Names without both parts, such as "rsassaPss",
// give an empty string.
std::string X509Certificate::GetSignatureHashAlgName() const {
  std::string name = GetSignatureAlgName();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t keyPart = name.find("rsaencryption");
  if (keyPart == std::string::npos) keyPart = name.find("ecdsa");
  if (keyPart == std::string::npos) return {};
  const std::size_t with = name.find("with");
  if (with == std::string::npos) return {};
  if (with < keyPart && with > 0) {
    std::size_t end = with;
    if (!std::isalnum(static_cast<unsigned char>(name[with - 1]))) --end;
    return name.substr(0, end);
  }
  std::size_t start = with + 4;
  if (start >= name.size()) return {};
  // Steps over one separator, which may be the last character; hence the second length test.
  if (!std::isalnum(static_cast<unsigned char>(name[start]))) ++start;
  return start < name.size() ? name.substr(start) : std::string();
}

std::string X509Certificate::GetSerialNumberStringDec() const { return BignumText(serialNumber_, BN_bn2dec); }

std::string X509Certificate::GetSerialNumberStringHex() const { return BignumText(serialNumber_, BN_bn2hex); }

// The cached DER only tells whether there is a name; the text itself is printed from the
// X509_NAME.
std::wstring X509Certificate::NameString(const std::vector<std::uint8_t>& der, const X509_NAME* name) const {
  if (der.empty() || certificate_ == nullptr) return {};
  CBuffer<char> text(QOR_X509Name_Print(name, "UTF-8", 0));
  if (!text) ThrowHttpClientException(111, L"");
  return qorstd::ConvertToWide(text.get(), "UTF-8");
}

std::wstring X509Certificate::GetSubjectString() const {
  // The argument is evaluated before NameString can test for a certificate, so the null check has
  // to be here.
  return NameString(subject_, certificate_ != nullptr ? X509_get_subject_name(certificate_) : nullptr);
}

std::wstring X509Certificate::GetIssuerString() const {
  return NameString(issuer_, certificate_ != nullptr ? X509_get_issuer_name(certificate_) : nullptr);
}

std::string X509Certificate::GetSubjectKeyIdHex() const {
  return Utils::ToHex(subjectKeyId_.data(), subjectKeyId_.size(), 1, nullptr);
}

std::string X509Certificate::GetAuthorityKeyIdHex() const {
  return Utils::ToHex(authorityKeyId_.data(), authorityKeyId_.size(), 1, nullptr);
}

// OpenSSL returns several positive values, so a self-signed version 1 certificate without
// extensions counts as a CA too.
bool X509Certificate::IsCA() const { return certificate_ != nullptr && X509_check_ca(certificate_) > 0; }

// Compares names, key identifiers and key usage, so a key usage without certificate signing gives
// false. The signature itself is checked by Verify.
bool X509Certificate::IsSelfSigned() const {
  return certificate_ != nullptr && X509_check_issued(certificate_, certificate_) == X509_V_OK;
}

bool X509Certificate::HasPrivateKey() const {
  if (certificate_ == nullptr || !key_ || key_->GetPKey() == nullptr) return false;
  const bool matches = X509_check_private_key(certificate_, key_->GetPKey()) > 0;
  // A mismatch leaves entries in OpenSSL's error queue, which are of no use to the caller.
  ERR_clear_error();
  return matches;
}

void X509Certificate::SetPrivateKey(const HttpClientKey* key) {
  // The new reference is taken first: setting the held key again keeps it alive.
  std::unique_ptr<HttpClientKey> incoming = key != nullptr ? HttpClientKey::Create(key->GetPKey()) : nullptr;
  key_ = std::move(incoming);
}

}  // namespace QORHttpClientLib
