/*
 * Decodes a DER OCSP response into plain fields and verifies it against certificates the caller
 * trusts. Decode() stores the bytes, then Parse() and ParseResponder() copy out the status, times,
 * responder identity and single responses. No OpenSSL response object is kept: GetBasicResponse(),
 * and Verify() through it, decode the stored bytes again, so bytes and fields must stem from the
 * same Decode(). Failures found here are logged first and then thrown with a numeric code.
 */
#include "QOROcsp2/src/OcspResponse.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "QORTsp2/src/CertificateFields.h"
#include "foundation/qorstd/Convert.h"
#include "opensslext/qor_x509name.h"
#include "platform/common/OsslPtr.h"

namespace QOROcsp2Lib {

namespace {

// Deleter for text that has to go back to the C library's free() and not to OPENSSL_free(), which
// OsslBuffer is for.
struct CFree {
  void operator()(char* p) const noexcept { std::free(p); }
};

// Absent or unreadable: 0 or -1, as for the single responses.
std::int64_t Seconds(const ASN1_GENERALIZEDTIME* time) {
  std::int64_t seconds = -1;
  if (!QORTsp2Lib::Asn1TimeToSeconds(time, seconds)) return -1;
  return seconds;
}

// Serves the debug log in Verify(), so a failed conversion gives "" and does not throw.
std::string SerialDecimal(const X509* certificate) {
  platform::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  platform::OsslBuffer<char> text(serial ? BN_bn2dec(serial.get()) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

std::string OneLineSubject(const X509* certificate) {
  // With a null buffer X509_NAME_oneline allocates the text itself, so a long subject is not cut;
  // the caller has to free it.
  platform::OsslBuffer<char> text(X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

OcspResponse::OcspResponse() : logger_(std::make_unique<CallbackLogger>(OcspLogging(), L"OcspResponse")) {}

// Delegating first gives the copy its own logger_, which operator= leaves alone.
OcspResponse::OcspResponse(const OcspResponse& other) : OcspResponse() { *this = other; }

OcspResponse& OcspResponse::operator=(const OcspResponse& other) {
  if (this == &other) return *this;
  // The certificate is copied into a local before any member changes, so if that copy throws, this
  // object is still as it was.
  std::unique_ptr<OcspCertificate> certificate;
  if (other.responderCertificate_)
    certificate = std::make_unique<OcspCertificate>(*other.responderCertificate_);
  m_vSingleResponses = other.m_vSingleResponses;
  responderCertificate_ = std::move(certificate);
  m_aResponse = other.m_aResponse;
  producedAt_ = other.producedAt_;
  signatureAlgorithm_ = other.signatureAlgorithm_;
  m_eStatus = other.m_eStatus;
  responderName_ = other.responderName_;
  responderKeyHash_ = other.responderKeyHash_;
  return *this;
}

OcspResponse::~OcspResponse() = default;

// Resets to the state of a new object, where m_eStatus is 0, the same value as "successful". An
// empty object is therefore told apart by its missing bytes, not by its status. A new data member
// has to be reset here and copied in operator=.
void OcspResponse::Clear() {
  m_aResponse.clear();
  producedAt_ = 0;
  signatureAlgorithm_ = 0;
  m_eStatus = 0;
  responderName_.clear();
  responderKeyHash_.clear();
  m_vSingleResponses.clear();
  responderCertificate_.reset();
}

// The argument checks come before Clear(), so a null pointer or zero size leaves the previous
// response in place. data must not point into this object's own m_aResponse, which Clear() empties
// before the copy is made.
void OcspResponse::Decode(const unsigned char* data, std::size_t size) {
  if (data == nullptr) {
    logger_->LogError(L"Decode: pResponse=NULL");
    ThrowOcspException(107, nullptr);
  }
  if (size == 0) {
    logger_->LogError(L"Decode: nSize=0");
    ThrowOcspException(113, nullptr);
  }
  Clear();
  m_aResponse.assign(data, data + size);
  // d2i moves the pointer it is given past what it has read, so it gets a separate cursor.
  const unsigned char* cursor = m_aResponse.data();
  // d2i takes a long: a larger buffer cannot be one response.
  platform::OcspResponsePtr response(size > static_cast<std::size_t>(LONG_MAX)
                                         ? nullptr
                                         : d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(size)));
  if (!response) {
    // The failure is reported by the exception; entries left in OpenSSL's per-thread error queue
    // could be mistaken for those of a later call.
    ERR_clear_error();
    logger_->LogError(L"Decode: Error d2i_OCSP_RESPONSE");
    ThrowOcspException(116, nullptr);
  }
  Parse(response.get());
}

void OcspResponse::Decode(const std::vector<unsigned char>& data) {
  // data() of an empty vector may be null, which would be reported as 107. A non-null placeholder
  // lets the size check answer with 113.
  static const unsigned char kNothing = 0;
  Decode(data.empty() ? &kNothing : data.data(), data.size());
}

// Fills the fields in order and throws at the first bad one, so those set earlier keep their
// values after a failure. It relies on Decode() having called Clear(), because names and single
// responses are appended.
void OcspResponse::Parse(OCSP_RESPONSE* response) {
  if (response == nullptr) {
    logger_->LogError(L"Parse: pResp is NULL");
    ThrowOcspException(102, L"pResp=NULL");
  }
  m_eStatus = OCSP_response_status(response);
  // An unsuccessful response, such as "trylater", carries no basic response, so the other fields
  // stay as Clear() left them.
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) return;
  // get1 returns a reference of our own, released by basic. The get0 results below are borrowed
  // from it and must not be used after it is gone.
  platform::OcspBasicRespPtr basic(OCSP_response_get1_basic(response));
  if (!basic) {
    ERR_clear_error();
    logger_->LogError(L"Parse: Error OCSP_response_get1_basic");
    ThrowOcspException(116, nullptr);
  }
  const ASN1_GENERALIZEDTIME* producedAt = OCSP_resp_get0_produced_at(basic.get());
  if (producedAt == nullptr) {
    logger_->LogError(L"Parse: Bad producedAt");
    ThrowOcspException(137, L"pProducedAt=NULL");
  }
  producedAt_ = Seconds(producedAt);
  const X509_ALGOR* algorithm = OCSP_resp_get0_tbs_sigalg(basic.get());
  if (algorithm == nullptr) {
    logger_->LogError(L"Parse: Bad signatureAlgorithm");
    ThrowOcspException(137, L"pSigAlg=NULL");
  }
  const ASN1_OBJECT* algorithmOid = nullptr;
  X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
  // OBJ_obj2nid gives 0 (NID_undef) for an OID that OpenSSL does not know, so an unknown algorithm
  // is refused here with 109.
  signatureAlgorithm_ = OBJ_obj2nid(algorithmOid);
  if (signatureAlgorithm_ == 0) {
    logger_->LogError(L"Parse: Parsing signature algorithm failed.");
    ThrowOcspException(109, nullptr);
  }
  ParseResponder(basic.get());
  const int count = OCSP_resp_count(basic.get());
  for (int i = 0; i < count; ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
    if (single == nullptr) {
      logger_->LogError(L"Parse: Error OCSP_resp_get0");
      ThrowOcspException(137, nullptr);
    }
    // The constructor throws on an unreadable entry, which ends the whole decode and does not
    // merely skip that entry.
    m_vSingleResponses.emplace_back(single);
  }
}

// A responder is identified either by name or by key hash, so one of the two pointers is set. The
// matching certificate is then looked for among those the response carries. Finding none is no
// error: responderCertificate_ stays null.
void OcspResponse::ParseResponder(OCSP_BASICRESP* basic) {
  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  if (OCSP_resp_get0_id(basic, &keyHash, &name) != 1) {
    logger_->LogError(L"Parse: Bad responderId");
    ThrowOcspException(116, nullptr);
  }
  const STACK_OF(X509)* certificates = OCSP_resp_get0_certs(basic);
  const X509* responder = nullptr;
  if (name != nullptr) {
    std::unique_ptr<char, CFree> text(QOR_X509Name_Print(name, "UTF-8", 0));
    if (!text) {
      logger_->LogError(L"Parse: Error printing responder name");
      ThrowOcspException(137, nullptr);
    }
    responderName_ += qorstd::ConvertToWide(text.get(), "UTF-8");
    // The response may carry no certificates at all; the search then simply finds nothing. The
    // casts serve a signature without const.
    responder = X509_find_by_subject(const_cast<STACK_OF(X509)*>(certificates), const_cast<X509_NAME*>(name));
  } else if (keyHash != nullptr) {
    unsigned char* der = nullptr;
    // The stored value is the whole encoding and not just the hash: for 20 bytes of hash it is 22
    // bytes, 04 14 and then the hash.
    const int length = i2d_ASN1_OCTET_STRING(keyHash, &der);
    platform::OsslBuffer<unsigned char> owner(der);
    if (length <= 0 || der == nullptr) {
      logger_->LogError(L"Parse: Error parsing OCSP response by key");
      ThrowOcspException(137, nullptr);
    }
    responderKeyHash_.assign(der, der + length);
    // This check must stay ahead of the loop, where memcmp reads 20 bytes from keyHash whatever
    // its real length.
    if (ASN1_STRING_length(keyHash) != kResponderKeyHashSize) {
      logger_->LogError(L"Parse: Incorrect length of responder's key hash");
      ThrowOcspException(137, nullptr);
    }
    // sk_X509_num gives -1 for a null stack, so the loop does not run when there are no
    // certificates.
    for (int i = 0; responder == nullptr && i < sk_X509_num(certificates); ++i) {
      const X509* candidate = sk_X509_value(certificates, i);
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int digestLength = 0;
      // X509_pubkey_digest hashes the key bits without the surrounding algorithm identifier, which
      // is how a KeyHash is formed.
      if (X509_pubkey_digest(candidate, EVP_sha1(), digest, &digestLength) == 1 &&
          digestLength == kResponderKeyHashSize &&
          std::memcmp(digest, ASN1_STRING_get0_data(keyHash), kResponderKeyHashSize) == 0) {
        responder = candidate;
      }
    }
  }
  if (responder != nullptr) responderCertificate_ = std::make_unique<OcspCertificate>(responder);
}

// Decodes the outer response, takes out the inner one and encodes that alone. A response with an
// unsuccessful status decodes at the first step but has nothing inside, so it ends in 111.
std::vector<unsigned char> OcspResponse::GetBasicResponse() const {
  if (m_aResponse.empty()) return {};
  const unsigned char* cursor = m_aResponse.data();
  platform::OcspResponsePtr response(
      d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(m_aResponse.size())));
  if (!response) {
    ERR_clear_error();
    logger_->LogError(L"GetBasicResponse: Error d2i_OCSP_RESPONSE");
    ThrowOcspException(111, nullptr);
  }
  platform::OcspBasicRespPtr basic(OCSP_response_get1_basic(response.get()));
  if (!basic) {
    ERR_clear_error();
    logger_->LogError(L"GetBasicResponse: Error OCSP_response_get1_basic");
    ThrowOcspException(111, nullptr);
  }
  // The first call only measures; the second writes into a buffer of that size.
  const int length = i2d_OCSP_BASICRESP(basic.get(), nullptr);
  if (length <= 0) {
    logger_->LogError(L"GetBasicResponse: Error i2d_OCSP_BASICRESP(nLen<=0)");
    ThrowOcspException(110, nullptr);
  }
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  // i2d moves the pointer forward as it writes, so it works on a copy of der.data().
  unsigned char* out = der.data();
  if (i2d_OCSP_BASICRESP(basic.get(), &out) != length) {
    logger_->LogError(L"GetBasicResponse: Error i2d_OCSP_BASICRESP");
    ThrowOcspException(110, nullptr);
  }
  return der;
}

std::string OcspResponse::GetStatusString() const {
  // The value 4 is not assigned in the protocol and falls to the default. An empty object has
  // status 0 and so reads "successful".
  switch (m_eStatus) {
    case 0:
      return "successful";
    case 1:
      return "malformedrequest";
    case 2:
      return "internalerror";
    case 3:
      return "trylater";
    case 5:
      return "sigrequired";
    case 6:
      return "unauthorized";
    default:
      return "(UNKNOWN)";
  }
}

// Runs from cheap to costly: state checks, trust store, signature and chain, and last the times.
// Returning normally is the sign of success.
void OcspResponse::Verify(const std::vector<OcspCertificate>* trusted, bool skipTimeCheck,
                          const std::vector<OcspCertificate>* untrusted) const {
  logger_->LogDebug(L"Verify OCSP response...");
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    logger_->LogError(L"Verify: m_eStatus!=ocspRespStatusSuccessful");
    ThrowOcspException(115, nullptr);
  }
  // Status 0 is also the default, so a response that was never decoded passes the check above and
  // is caught here.
  if (m_aResponse.empty()) {
    logger_->LogError(L"Verify: m_aResponse is empty");
    ThrowOcspException(107, nullptr);
  }
  if (m_vSingleResponses.empty()) {
    logger_->LogError(L"Verify: m_vSingleResponses is empty");
    ThrowOcspException(107, nullptr);
  }
  // Without trusted certificates only the signature could be checked, with whatever
  // key the response carries: that proves nothing about who signed it.
  if (trusted == nullptr || trusted->empty()) {
    logger_->LogError(L"Verify: no trusted certificates");
    ThrowOcspException(118, L"pCACerts is empty");
  }

  // The store holds just what the caller passes; the system's default trust locations are not
  // loaded into it.
  platform::X509StorePtr store(X509_STORE_new());
  if (!store) {
    logger_->LogOpenSslErrors("Verify: Error X509_STORE_new");
    ThrowOcspException(101, L"pCACertsX509Store=NULL");
  }
  for (const OcspCertificate& certificate : *trusted) {
    X509* x509 = certificate.GetX509();
    if (x509 == nullptr) {
      logger_->LogError(L"Verify: CA certificate is NULL.");
      ThrowOcspException(101, L"pCACertX509=NULL");
    }
    // Keeps the text conversions from running when debug logging is off.
    if (logger_->IsDebugEnabled()) {
      logger_->LogDebugF(L"certificate CA: SN=%ls '%ls'",
                         qorstd::ConvertToWide(SerialDecimal(x509).c_str(), "char").c_str(),
                         qorstd::ConvertToWide(OneLineSubject(x509).c_str(), "char").c_str());
    }
    // Clears older errors, so that the reason read after a failed add belongs to this certificate.
    ERR_clear_error();
    if (X509_STORE_add_cert(store.get(), x509) != 1) {
      // A certificate already in the store is not a failure.
      if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
        continue;
      }
      logger_->LogOpenSslErrors("Verify: Error X509_STORE_add_cert");
      ThrowOcspException(101, nullptr);
    }
  }

  const std::vector<unsigned char> der = GetBasicResponse();
  if (der.empty()) {
    logger_->LogError(L"Verify: GetBasicResponse() is empty");
    ThrowOcspException(101, nullptr);
  }
  const unsigned char* cursor = der.data();
  platform::OcspBasicRespPtr basic(d2i_OCSP_BASICRESP(nullptr, &cursor, static_cast<long>(der.size())));
  if (!basic) {
    ERR_clear_error();
    logger_->LogError(L"Verify: Error d2i_OCSP_BASICRESP");
    ThrowOcspException(111, nullptr);
  }
  platform::X509StackPtr intermediates;
  if (untrusted != nullptr && !untrusted->empty()) {
    intermediates.reset(sk_X509_new_null());
    if (!intermediates) {
      logger_->LogOpenSslErrors("Verify: Error sk_X509_new_null");
      ThrowOcspException(101, nullptr);
    }
    for (const OcspCertificate& certificate : *untrusted) {
      X509* x509 = certificate.GetX509();
      // A missing certificate is skipped here but is an error in the trusted list: these merely
      // help to build the chain and grant no trust.
      if (x509 == nullptr) continue;
      // The flag gives the stack its own reference, so releasing the stack leaves the caller's
      // certificate valid.
      if (X509_add_cert(intermediates.get(), x509, X509_ADD_FLAG_UP_REF) != 1) {
        logger_->LogOpenSslErrors("Verify: Error X509_add_cert");
        ThrowOcspException(101, nullptr);
      }
    }
  }
  ERR_clear_error();
  // Flags of 0 leave the signature, chain and responder checks switched on. The result may be 0 or
  // negative on failure, so anything but 1 is refused.
  if (OCSP_basic_verify(basic.get(), intermediates.get(), store.get(), 0) != 1) {
    // The reason is taken before logging, which may empty the error queue.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    logger_->LogOpenSslErrors("Verify: Error OCSP_basic_verify");
    ThrowOcspException(reason == OCSP_R_SIGNATURE_FAILURE ? 117 : 118, nullptr);
  }
  if (!skipTimeCheck) {
    // The first entry out of time throws 138, so one stale entry fails the whole response.
    for (const OcspSingleResponse& single : m_vSingleResponses) single.CheckValidity(300);
  }
}

}  // namespace QOROcsp2Lib
