/*
 * Turns one OpenSSL SingleResponse into plain values that outlive it, and checks its validity
 * period. The constructor copies the status, times, hashes and serial number out of borrowed
 * pointers, so a constructed object has a status and a serial number. CheckValidity() later
 * rebuilds ASN.1 times from the stored seconds and lets OpenSSL compare them with the clock.
 */
#include "QOROcsp2/src/OcspSingleResponse.h"

#include <new>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "QORTsp2/src/CertificateFields.h"

namespace QOROcsp2Lib {

namespace {

// Absent: 0; a text that cannot be read: -1.
std::int64_t Seconds(const ASN1_GENERALIZEDTIME* time) {
  // Null is handled here because Asn1TimeToSeconds() returns false for it too, and absent has to
  // stay distinct from unreadable.
  if (time == nullptr) return 0;
  std::int64_t seconds = -1;
  if (!QORTsp2Lib::Asn1TimeToSeconds(time, seconds)) return -1;
  return seconds;
}

// Returns the contents without tag and length, so a SHA-1 hash gives 20 bytes.
std::vector<unsigned char> Bytes(const ASN1_OCTET_STRING* value) {
  if (value == nullptr) return {};
  const unsigned char* data = ASN1_STRING_get0_data(value);
  return std::vector<unsigned char>(data, data + ASN1_STRING_length(value));
}

}  // namespace

OcspSingleResponse::OcspSingleResponse(OCSP_SINGLERESP* single)
    : logger_(std::make_unique<CallbackLogger>(OcspLogging(), L"OcspSingleResponse")) {
  if (single == nullptr) {
    logger_->LogError(L"Parse: pSingleResp=NULL");
    ThrowOcspException(102, L"pSingleResp=NULL");
  }
  int reason = -1;
  // The pointers start as null because OpenSSL leaves the revocation time unset for a certificate
  // that is not revoked; Seconds() then gives 0.
  ASN1_GENERALIZEDTIME* revoked = nullptr;
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpdate, &nextUpdate);
  if (status < 0) {
    logger_->LogError(L"Parse: Error OCSP_single_get0_status");
    ThrowOcspException(137, L"nCertStatus<0");
  }
  m_nCertStatus = status;
  m_dtThisUpdate = Seconds(thisUpdate);
  m_dtNextUpdate = Seconds(nextUpdate);
  m_dtRevocationTime = Seconds(revoked);
  // Revoked with reason 1 stores 1; revoked without a reason, or not revoked at all, stores -1.
  // Reason 0 is a real value, hence the >= 0.
  m_nRevocationReason = (status == V_OCSP_CERTSTATUS_REVOKED && reason >= 0) ? reason : -1;

  ASN1_OCTET_STRING* nameHash = nullptr;
  ASN1_OCTET_STRING* keyHash = nullptr;
  ASN1_INTEGER* serial = nullptr;
  // The null argument skips the hash algorithm, so it is not recorded beside the two hashes. The
  // cast is needed because the function takes a non-const CertID although it is used here for
  // reading.
  if (OCSP_id_get0_info(&nameHash, nullptr, &keyHash, &serial,
                        const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single))) != 1 ||
      serial == nullptr) {
    logger_->LogError(L"Parse: Error OCSP_id_get0_info");
    ThrowOcspException(137, nullptr);
  }
  serialNumber_.reset(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!serialNumber_) {
    logger_->LogError(L"Parse: Parsing certificate serial number failed.");
    ThrowOcspException(137, L"ASN1_INTEGER_to_BN() failed");
  }
  issuerNameHash_ = Bytes(nameHash);
  issuerKeyHash_ = Bytes(keyHash);
}

OcspSingleResponse::OcspSingleResponse(const OcspSingleResponse& other)
    : logger_(std::make_unique<CallbackLogger>(OcspLogging(), L"OcspSingleResponse")) {
  *this = other;
}

OcspSingleResponse& OcspSingleResponse::operator=(const OcspSingleResponse& other) {
  if (this == &other) return *this;
  // The serial number is duplicated first, so running out of memory there leaves this object
  // unchanged. logger_ is not assigned: each object keeps its own.
  platform::BignumPtr serial;
  if (other.serialNumber_) {
    serial.reset(BN_dup(other.serialNumber_.get()));
    if (!serial) throw std::bad_alloc();
  }
  serialNumber_ = std::move(serial);
  m_dtThisUpdate = other.m_dtThisUpdate;
  m_dtNextUpdate = other.m_dtNextUpdate;
  m_dtRevocationTime = other.m_dtRevocationTime;
  m_nRevocationReason = other.m_nRevocationReason;
  m_nCertStatus = other.m_nCertStatus;
  issuerNameHash_ = other.issuerNameHash_;
  issuerKeyHash_ = other.issuerKeyHash_;
  return *this;
}

OcspSingleResponse::~OcspSingleResponse() = default;

std::string OcspSingleResponse::GetCertificateSerialNumberDec() const {
  if (!serialNumber_) return std::string();
  // BN_bn2dec allocates the text with OpenSSL's allocator, so OsslBuffer frees it after the copy
  // is made.
  platform::OsslBuffer<char> text(BN_bn2dec(serialNumber_.get()));
  if (!text) {
    logger_->LogError(L"GetCertificateSerialNumberDec: BN_bn2dec() failed.");
    ThrowOcspException(101, L"BN_bn2dec() failed");
  }
  return std::string(text.get());
}

void OcspSingleResponse::CheckValidity(long leewaySeconds) const {
  // An unreadable thisUpdate (-1) is no more a valid time than a missing one.
  if (m_dtThisUpdate <= 0) {
    logger_->LogError(L"CheckValidity: m_dtThisUpdate=0");
    ThrowOcspException(138, L"m_dtThisUpdate=0");
  }
  platform::Asn1GeneralizedTimePtr thisUpdate(
      ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(m_dtThisUpdate)));
  if (!thisUpdate) {
    logger_->LogError(L"CheckValidity: pThisUpdate=NULL");
    ThrowOcspException(101, L"pThisUpdate=NULL");
  }
  platform::Asn1GeneralizedTimePtr nextUpdate;
  // 0 means absent, and OpenSSL then checks thisUpdate alone. An unreadable nextUpdate (-1) is not
  // taken for absent: it either fails to convert or becomes a moment in 1969, long expired.
  if (m_dtNextUpdate != 0) {
    nextUpdate.reset(ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(m_dtNextUpdate)));
    if (!nextUpdate) {
      logger_->LogError(L"CheckValidity: pNextUpdate=NULL");
      ThrowOcspException(101, L"pNextUpdate=NULL");
    }
  }
  // With a leeway of 300 at 10:00, a thisUpdate of 10:04 passes and 10:06 fails; a nextUpdate of
  // 9:56 passes and 9:54 fails. The -1 sets no limit on the age of thisUpdate.
  if (OCSP_check_validity(thisUpdate.get(), nextUpdate.get(), leewaySeconds, -1) != 1) {
    logger_->LogOpenSslErrors("CheckValidity: Error OCSP_check_validity");
    ThrowOcspException(138, nullptr);
  }
}

}  // namespace QOROcsp2Lib
