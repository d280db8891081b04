/*
 * Keeps its own copy of an X.509 certificate with the fields read from it, and exports or prints
 * them. ImportX509 clears the object, duplicates the certificate and runs ParseX509, which fills
 * the fields and names and turns a failed step into a log line and an exception. The certificate
 * and its fields must change together, since the subject text needs both; Clear and CopyFrom see
 * to that. Without a certificate the exports and texts are empty.
 */
#include "QORTsp2/src/TspCertificate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "QORTsp2/src/CertificateFields.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspLogging.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_x509cer.h"
#include "opensslext/qor_x509name.h"

namespace QORTsp2Lib {

namespace {

// For the texts of the QOR_X509 functions, which are released with free() and not with
// OPENSSL_free().
struct CFree {
  void operator()(char* p) const noexcept { std::free(p); }
};

// The cast matters: isalnum is undefined for a negative char.
bool IsLetterOrDigit(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

TspCertificate::TspCertificate()
    : logger_(std::make_unique<CallbackLogger>(TspLogging(), L"TspCertificate")) {}

// Delegates so that logger_ exists before CopyFrom can fail; CopyFrom leaves the logger alone.
TspCertificate::TspCertificate(const TspCertificate& other) : TspCertificate() { CopyFrom(other); }

TspCertificate& TspCertificate::operator=(const TspCertificate& other) {
  CopyFrom(other);
  return *this;
}

TspCertificate::~TspCertificate() = default;

void TspCertificate::CopyFrom(const TspCertificate& other) {
  if (this == &other) return;
  // Every copy is made before the old content goes, so nothing leaks or dangles.
  platform::X509Ptr certificate;
  if (other.certificate_) {
    certificate.reset(X509_dup(other.certificate_.get()));
    if (!certificate) throw std::bad_alloc();
  }
  std::unique_ptr<TspKey> publicKey;
  if (other.publicKey_) {
    // This reference is released at the end of the block, so the new TspKey has to hold its own.
    const platform::EvpPkeyPtr key(other.publicKey_->GetPKey());
    publicKey = CreateTspKey(key.get());
  }
  CertificateFields fields(other.fields_);
  TspName subject(other.subject_);
  TspName issuer(other.issuer_);
  certificate_ = std::move(certificate);
  publicKey_ = std::move(publicKey);
  fields_ = std::move(fields);
  subject_ = std::move(subject);
  issuer_ = std::move(issuer);
}

void TspCertificate::Clear() {
  certificate_.reset();
  publicKey_.reset();
  fields_ = CertificateFields();
  subject_.Clear();
  issuer_.Clear();
}

void TspCertificate::ImportX509(const X509* certificate) {
  if (certificate == nullptr) {
    logger_->LogError(L"ImportX509: pCert is NULL");
    ThrowTspException(102, L"pCert=NULL");
  }
  // The argument must not be the certificate this object owns, because Clear frees that one before
  // it could be duplicated.
  Clear();
  certificate_.reset(X509_dup(certificate));
  if (!certificate_) {
    logger_->LogError(L"Import: X509_dup() failed.");
    ThrowTspException(114, nullptr);
  }
  // When this throws, the object is not rolled back: it keeps the certificate and the fields read
  // up to the failed step.
  ParseX509();
}

void TspCertificate::ParseX509() {
  if (!certificate_) {
    logger_->LogError(L"ParseX509: pCert is NULL.");
    ThrowTspException(102, L"pCert=NULL");
  }
  const CertificateStep failed = ReadCertificateFields(certificate_.get(), fields_);
  // This class lists the purposes from the extension's end to its start.
  std::reverse(fields_.extendedKeyUsage.begin(), fields_.extendedKeyUsage.end());
  // Relies on the enumerators standing in reading order. A failure at kSerialNumber lies before
  // the names and leaves them empty; one at kSubjectKeyIdentifier lies after them, so they are
  // still set. A new step has to be put at its place in that order.
  const bool namesRead = failed == CertificateStep::kNone || failed > CertificateStep::kIssuerDer;
  if (namesRead) {
    subject_ = TspName(X509_get_subject_name(certificate_.get()));
    issuer_ = TspName(X509_get_issuer_name(certificate_.get()));
  }
  struct Failure {
    CertificateStep step;
    const wchar_t* line;
    int code;
  };
  static const Failure kFailures[] = {
      {CertificateStep::kNotBefore, L"ParseX509: Parsing notBefore failed.", 114},
      {CertificateStep::kNotAfter, L"ParseX509: Parsing notAfter failed.", 114},
      {CertificateStep::kSerialNumber, L"ParseX509: Parsing serial number failed.", 114},
      {CertificateStep::kSignatureAlgorithm, L"ParseX509: Parsing signature algorithm failed.", 112},
      {CertificateStep::kSubject, L"ParseX509: Parsing subject DN failed.", 114},
      {CertificateStep::kSubjectDer, L"ParseX509: Parsing subject raw data failed.", 114},
      {CertificateStep::kIssuer, L"ParseX509: Parsing issuer DN failed.", 114},
      {CertificateStep::kIssuerDer, L"ParseX509: Parsing issuer raw data failed.", 114},
      {CertificateStep::kSubjectKeyIdentifier, L"ParseX509: Parsing subject key identifier failed.", 114},
      {CertificateStep::kCertificatePolicies, L"ParseX509: Parsing certificate policies failed.", 114},
      {CertificateStep::kExtendedKeyUsage, L"ParseX509: Parsing extended key usage failed.", 114},
  };
  // kNone has no row, so a successful reading runs through the loop and returns. A step added to
  // CertificateStep needs a row here, or its failure would pass as success.
  for (const Failure& failure : kFailures) {
    if (failure.step != failed) continue;
    logger_->LogError(failure.line);
    ThrowTspException(failure.code, nullptr);
  }
}

std::vector<unsigned char> TspCertificate::Export() const {
  if (!certificate_) return {};
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself and leaves der at its start, so no
  // separate measuring call or cursor is needed.
  const int length = i2d_X509(certificate_.get(), &der);
  platform::OsslBuffer<unsigned char> owner(der);
  if (length <= 0) {
    logger_->LogError(L"Export: i2d_X509() failed.");
    ThrowTspException(113, nullptr);
  }
  return std::vector<unsigned char>(der, der + length);
}

std::string TspCertificate::ExportPEM() const {
  if (!certificate_) return std::string();
  char* pem = nullptr;
  if (QOR_X509Cer_Int2PEM(certificate_.get(), &pem) != 0 || pem == nullptr) {
    // The function may have set pem before it failed; free() accepts null as well.
    std::free(pem);
    logger_->LogError(L"ExportPEM: QOR_X509Cer_Int2PEM() failed.");
    ThrowTspException(128, nullptr);
  }
  // Owns pem before the string is built, so it is freed even if that allocation throws.
  std::unique_ptr<char, CFree> owner(pem);
  return std::string(pem);
}

std::wstring TspCertificate::GetSubjectStringX500(unsigned long flags) const {
  // An empty subjectDer means the subject was not read or could not be encoded; GetTsaCertificate
  // takes the empty text as "no certificate".
  if (fields_.subjectDer.empty() || !certificate_) return std::wstring();
  std::unique_ptr<char, CFree> text(
      QOR_X509Name_Print(X509_get_subject_name(certificate_.get()), "UTF-8", flags));
  if (!text) {
    logger_->LogError(L"GetSubjectStringX500: QOR_X509Name_Print() failed.");
    ThrowTspException(114, nullptr);
  }
  return qorstd::ConvertToWide(text.get(), "UTF-8");
}

std::string TspCertificate::GetSerialNumberDec() const {
  if (!fields_.serialNumber) return std::string();
  platform::OsslBuffer<char> text(BN_bn2dec(fields_.serialNumber.get()));
  if (!text) throw std::bad_alloc();
  return std::string(text.get());
}

// Cuts the digest out of OpenSSL's long name, in lower case. "sha256WithRSAEncryption" has "with"
// at 6 and the key at 10, so the part before gives "sha256". "ecdsa-with-SHA256" has the key at 0
// and "with" at 6, so the part after, "-sha256", loses its separator and gives "sha256". A name
// without either key word or without "with", such as "rsassaPss", gives "".
std::string TspCertificate::GetSignatureHashAlgName() const {
  const char* longName = OBJ_nid2ln(fields_.signatureAlgorithm);
  if (longName == nullptr) return std::string();
  std::string name(longName);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t key = name.find("rsaencryption");
  if (key == std::string::npos) key = name.find("ecdsa");
  if (key == std::string::npos) return std::string();
  const std::size_t with = name.find("with");
  if (with == std::string::npos) return std::string();
  // The test for 0 keeps before non-empty, as back() requires.
  if (with < key && with != 0) {
    std::string before = name.substr(0, with);
    if (!IsLetterOrDigit(before.back())) before.pop_back();
    return before;
  }
  // Likewise ensures that after has a first character to look at.
  if (with + 4 < name.size()) {
    std::string after = name.substr(with + 4);
    if (!IsLetterOrDigit(after.front())) after.erase(0, 1);
    return after;
  }
  return std::string();
}

}  // namespace QORTsp2Lib
