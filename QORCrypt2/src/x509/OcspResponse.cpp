/*
 * Decodes an OCSP response into plain fields and verifies it. Decode keeps the raw bytes and
 * passes the decoded object to Parse, which copies out the status, the responder name and one
 * OcspSingleResponse per answer. Verify relies on a prior Decode: it rebuilds the basic response
 * from the kept bytes, checks signature and signer through OpenSSL, and then the time window of
 * each parsed answer. Failures are mostly logged first and then thrown with a numeric code.
 */
#include "QORCrypt2/src/x509/OcspResponse.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <utility>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/x509/Asn1Time.h"
#include "QORCrypt2/src/x509/X509Name.h"
#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "foundation/logging/CallbackLogger.h"

namespace QOROcsp2Lib {

namespace {

using OcspResponseOwner = QORCrypt2Lib::OpenSslGuard<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicOwner = QORCrypt2Lib::OpenSslGuard<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using StoreOwner = QORCrypt2Lib::OpenSslGuard<X509_STORE, X509_STORE_free>;

[[noreturn]] void Fail(const wchar_t* loggerName, const wchar_t* record, int code, const wchar_t* message) {
  CallbackLogger logger(OcspLogging(), loggerName);
  logger.LogError(record);
  ThrowOcspException(code, message);
}

// For failures where OpenSSL has queued its own errors: the queue is logged along with the record
// before the exception leaves.
[[noreturn]] void FailWithQueue(const wchar_t* loggerName, const char* record, int code,
                                const wchar_t* message) {
  CallbackLogger logger(OcspLogging(), loggerName);
  logger.LogOpenSslErrors(record);
  ThrowOcspException(code, message);
}

// Gives 0 for an absent time and -1 for one that cannot be converted. CheckValidity depends on the
// difference: a nextUpdate of 0 means no expiry, whereas -1 is taken as a moment just before 1970
// and so as long expired.
std::int64_t Seconds(const ASN1_GENERALIZEDTIME* time) {
  std::int64_t seconds = -1;
  if (time == nullptr) return 0;
  if (!QORCrypt2Lib::Asn1TimeToSeconds(time, seconds)) return -1;
  return seconds;
}

}  // namespace

// Keeps its own duplicate, so the caller's certificate may be freed at once. A failed duplication
// is reported with the same 102 as a null argument.
OcspCertificate::OcspCertificate(const X509* cert) {
  if (cert != nullptr) cert_ = X509_dup(cert);
  if (cert_ == nullptr) ThrowOcspException(102, L"pCert=NULL");
}

OcspCertificate::OcspCertificate(const OcspCertificate& other) {
  if (other.cert_ != nullptr) {
    cert_ = X509_dup(other.cert_);
    if (cert_ == nullptr) throw std::bad_alloc();
  }
}

// The parameter is already a copy, so anything that can throw has happened before the swap. The
// old certificate is freed with the parameter.
OcspCertificate& OcspCertificate::operator=(OcspCertificate other) noexcept {
  std::swap(cert_, other.cert_);
  return *this;
}

OcspCertificate::~OcspCertificate() { X509_free(cert_); }

// Copies everything it needs out of single, which stays owned by the basic response and may be
// gone soon after.
OcspSingleResponse::OcspSingleResponse(OCSP_SINGLERESP* single) {
  if (single == nullptr) Fail(L"OcspSingleResponse", L"Parse: pSingleResp=NULL", 102, L"pSingleResp=NULL");
  int reason = -1;
  ASN1_GENERALIZEDTIME* revoked = nullptr;
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpdate, &nextUpdate);
  if (status < 0) Fail(L"OcspSingleResponse", L"Parse: Error OCSP_single_get0_status", 137, L"nCertStatus<0");
  m_nCertStatus = status;
  m_dtThisUpdate = Seconds(thisUpdate);
  m_dtNextUpdate = Seconds(nextUpdate);
  // OpenSSL supplies a revocation time only for a revoked certificate; for the other states this
  // becomes 0.
  m_dtRevocationTime = Seconds(revoked);
  // A revoked answer with reason 1 keeps 1. A revoked answer without a reason, or any other
  // status, gives -1.
  m_nRevocationReason = (status == V_OCSP_CERTSTATUS_REVOKED && reason >= 0) ? reason : -1;

  ASN1_INTEGER* serial = nullptr;
  if (OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial,
                        const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single))) != 1 ||
      serial == nullptr) {
    Fail(L"OcspSingleResponse", L"Parse: Error OCSP_id_get0_info", 137, nullptr);
  }
  // The only owned resource, and allocated last: a throwing constructor does not run its
  // destructor, so a later failure would leak the number.
  serialNumber_ = ASN1_INTEGER_to_BN(serial, nullptr);
  if (serialNumber_ == nullptr) {
    Fail(L"OcspSingleResponse", L"Parse: Parsing certificate serial number failed.", 137,
         L"ASN1_INTEGER_to_BN() failed");
  }
}

OcspSingleResponse::OcspSingleResponse(const OcspSingleResponse& other)
    : m_dtThisUpdate(other.m_dtThisUpdate),
      m_dtNextUpdate(other.m_dtNextUpdate),
      m_dtRevocationTime(other.m_dtRevocationTime),
      m_nRevocationReason(other.m_nRevocationReason),
      m_nCertStatus(other.m_nCertStatus) {
  // An empty serial number stays empty; otherwise the digits are duplicated, since both objects
  // free theirs.
  if (other.serialNumber_ != nullptr) {
    serialNumber_ = BN_dup(other.serialNumber_);
    if (serialNumber_ == nullptr) throw std::bad_alloc();
  }
}

OcspSingleResponse& OcspSingleResponse::operator=(OcspSingleResponse other) noexcept {
  std::swap(m_dtThisUpdate, other.m_dtThisUpdate);
  std::swap(m_dtNextUpdate, other.m_dtNextUpdate);
  std::swap(m_dtRevocationTime, other.m_dtRevocationTime);
  std::swap(m_nRevocationReason, other.m_nRevocationReason);
  std::swap(m_nCertStatus, other.m_nCertStatus);
  std::swap(serialNumber_, other.serialNumber_);
  return *this;
}

OcspSingleResponse::~OcspSingleResponse() { BN_free(serialNumber_); }

// Serial numbers can be longer than 64 bits, hence text: bytes 0A 1B give "2587". An object
// without a number gives an empty string.
std::string OcspSingleResponse::GetCertificateSerialNumberDec() const {
  if (serialNumber_ == nullptr) return std::string();
  QORCrypt2Lib::OpenSslBuffer text(BN_bn2dec(serialNumber_));
  if (!text) {
    Fail(L"OcspSingleResponse", L"GetCertificateSerialNumberDec: BN_bn2dec() failed.", 101,
         L"BN_bn2dec() failed");
  }
  return std::string(static_cast<const char*>(text.get()));
}

// The leeway widens the window at both ends. With 300 seconds, a thisUpdate of 12:00:00 is
// accepted from 11:55:00 on, and a nextUpdate of 13:00:00 until just before 13:05:00. The -1 turns
// off OpenSSL's limit on the age of thisUpdate.
void OcspSingleResponse::CheckValidity(long leewaySeconds) const {
  if (m_dtThisUpdate == 0)
    Fail(L"OcspSingleResponse", L"CheckValidity: m_dtThisUpdate=0", 138, L"m_dtThisUpdate=0");
  QORCrypt2Lib::AsnGeneralizedTimeOwner thisUpdate(
      ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(m_dtThisUpdate)));
  if (!thisUpdate) Fail(L"OcspSingleResponse", L"CheckValidity: pThisUpdate=NULL", 101, L"pThisUpdate=NULL");
  // Stays null when the response names no next update, and OpenSSL then skips the expiry test.
  QORCrypt2Lib::AsnGeneralizedTimeOwner nextUpdate;
  if (m_dtNextUpdate != 0) {
    nextUpdate.reset(ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(m_dtNextUpdate)));
    if (!nextUpdate)
      Fail(L"OcspSingleResponse", L"CheckValidity: pNextUpdate=NULL", 101, L"pNextUpdate=NULL");
  }
  if (OCSP_check_validity(thisUpdate.get(), nextUpdate.get(), leewaySeconds, -1) != 1) {
    FailWithQueue(L"OcspSingleResponse", "CheckValidity: Error OCSP_check_validity", 138, nullptr);
  }
}

OcspResponse::~OcspResponse() = default;

void OcspResponse::Clear() {
  m_aResponse.clear();
  producedAt_ = 0;
  // 0 is also the value for "successful", so a cleared object is told apart by its empty
  // m_aResponse, which Verify checks separately.
  m_eStatus = 0;
  responderName_.clear();
  m_vSingleResponses.clear();
}

// The null and zero-size checks run before Clear, so they leave an earlier response in place. A
// later failure does not roll back: the new bytes, and whatever Parse had filled in, remain.
void OcspResponse::Decode(const unsigned char* data, std::size_t size) {
  if (data == nullptr) Fail(L"OcspResponse", L"Decode: pResponse=NULL", 107, nullptr);
  if (size == 0) Fail(L"OcspResponse", L"Decode: nSize=0", 113, nullptr);
  Clear();
  m_aResponse.assign(data, data + size);
  // d2i moves the pointer it is given, so it gets a separate cursor.
  const unsigned char* cursor = m_aResponse.data();
  OcspResponseOwner response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(m_aResponse.size())));
  if (!response) Fail(L"OcspResponse", L"Decode: Error d2i_OCSP_RESPONSE", 116, nullptr);
  Parse(response.get());
}

void OcspResponse::Parse(OCSP_RESPONSE* response) {
  m_eStatus = OCSP_response_status(response);
  // An error status carries no basic response, so Decode succeeds with no answers and the caller
  // has to look at m_eStatus.
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) return;
  OcspBasicOwner basic(OCSP_response_get1_basic(response));
  if (!basic) Fail(L"OcspResponse", L"Parse: Error OCSP_response_get1_basic", 116, nullptr);
  const ASN1_GENERALIZEDTIME* producedAt = OCSP_resp_get0_produced_at(basic.get());
  if (producedAt == nullptr) Fail(L"OcspResponse", L"Parse: Bad producedAt", 137, L"pProducedAt=NULL");
  producedAt_ = Seconds(producedAt);
  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  if (OCSP_resp_get0_id(basic.get(), &keyHash, &name) != 1) {
    Fail(L"OcspResponse", L"Parse: Bad responderId", 116, nullptr);
  }
  // A responder is identified by name or by key hash. In the second case the name stays empty.
  if (name != nullptr) responderName_ = QORCrypt2Lib::X509NameToString(name, 0);
  const int count = OCSP_resp_count(basic.get());
  for (int i = 0; i < count; ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
    if (single == nullptr) Fail(L"OcspResponse", L"Parse: Error OCSP_resp_get0", 137, nullptr);
    m_vSingleResponses.emplace_back(single);
  }
}

// Returns an empty vector only when no bytes are held. A response with an error status has no
// basic part and ends in 111.
std::vector<unsigned char> OcspResponse::GetBasicResponse() const {
  if (m_aResponse.empty()) return {};
  const unsigned char* cursor = m_aResponse.data();
  OcspResponseOwner response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(m_aResponse.size())));
  if (!response) Fail(L"OcspResponse", L"GetBasicResponse: Error d2i_OCSP_RESPONSE", 111, nullptr);
  OcspBasicOwner basic(OCSP_response_get1_basic(response.get()));
  if (!basic) Fail(L"OcspResponse", L"GetBasicResponse: Error OCSP_response_get1_basic", 111, nullptr);
  const int length = i2d_OCSP_BASICRESP(basic.get(), nullptr);
  if (length <= 0)
    Fail(L"OcspResponse", L"GetBasicResponse: Error i2d_OCSP_BASICRESP(nLen<=0)", 110, nullptr);
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  // The buffer was sized by the first call, so a different length now is treated as an error.
  if (i2d_OCSP_BASICRESP(basic.get(), &out) != length) {
    Fail(L"OcspResponse", L"GetBasicResponse: Error i2d_OCSP_BASICRESP", 110, nullptr);
  }
  return der;
}

std::string OcspResponse::GetStatusString() const {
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
    // Covers 4 as well, which the protocol leaves unused.
    default:
      return "(UNKNOWN)";
  }
}

// Throws on the first failed check and returns normally when all pass. A status other than
// successful gives 115 before anything else is looked at.
void OcspResponse::Verify(const std::vector<OcspCertificate>* trusted, bool skipTimeCheck) const {
  if (m_eStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    Fail(L"OcspResponse", L"Verify: m_eStatus!=ocspRespStatusSuccessful", 115, nullptr);
  }
  if (m_aResponse.empty()) Fail(L"OcspResponse", L"Verify: m_aResponse is empty", 107, nullptr);
  if (m_vSingleResponses.empty()) Fail(L"OcspResponse", L"Verify: m_vSingleResponses is empty", 107, nullptr);

  StoreOwner store;
  unsigned long flags = 0;
  if (trusted != nullptr && !trusted->empty()) {
    store.reset(X509_STORE_new());
    if (!store)
      FailWithQueue(L"OcspResponse", "Verify: Error X509_STORE_new", 101, L"pCACertsX509Store=NULL");
    for (const OcspCertificate& certificate : *trusted) {
      if (certificate.GetX509() == nullptr) {
        Fail(L"OcspResponse", L"Verify: CA certificate is NULL.", 101, L"pCACertX509=NULL");
      }
      // Emptied first so that the error peeked at below can only come from this add.
      ERR_clear_error();
      if (X509_STORE_add_cert(store.get(), certificate.GetX509()) != 1) {
        // A certificate already in the store is not a failure.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
          ERR_clear_error();
          continue;
        }
        FailWithQueue(L"OcspResponse", "Verify: Error X509_STORE_add_cert", 101, nullptr);
      }
    }
  } else {
    // With no trusted certificates OpenSSL still checks the signature against the signer's
    // certificate, but does not build or check that certificate's chain.
    flags = OCSP_NOVERIFY;
  }

  const std::vector<unsigned char> der = GetBasicResponse();
  if (der.empty()) Fail(L"OcspResponse", L"Verify: GetBasicResponse() is empty", 101, nullptr);
  const unsigned char* cursor = der.data();
  OcspBasicOwner basic(d2i_OCSP_BASICRESP(nullptr, &cursor, static_cast<long>(der.size())));
  if (!basic) Fail(L"OcspResponse", L"Verify: Error d2i_OCSP_BASICRESP", 111, nullptr);
  ERR_clear_error();
  // No extra certificates are passed, so the signer's certificate has to be inside the response
  // itself; if it is not found there, the result is 118.
  if (OCSP_basic_verify(basic.get(), nullptr, store.get(), flags) != 1) {
    // Read before FailWithQueue logs the queue. 117 means the signature does not match; other
    // causes, such as an untrusted chain, give 118.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    FailWithQueue(L"OcspResponse", "Verify: Error OCSP_basic_verify",
                  reason == OCSP_R_SIGNATURE_FAILURE ? 117 : 118, nullptr);
  }
  if (!skipTimeCheck) {
    // One answer outside its window, with five minutes of clock difference allowed, fails the
    // whole response with 138.
    for (const OcspSingleResponse& single : m_vSingleResponses) single.CheckValidity(300);
  }
}

}  // namespace QOROcsp2Lib
