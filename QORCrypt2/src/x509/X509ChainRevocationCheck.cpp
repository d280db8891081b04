/*
 * Decides whether a CRL or an OCSP response lets a certificate pass the revocation check at a
 * given time. Both methods work in the same order: they compare the issue time with the
 * certificate's validity period, look at the revocation status, then test whether the data is
 * recent enough for the check time plus the caution period. A normal return means acceptance, and
 * a failed test ends in an error code. Policy flags choose the freshness test and have no effect
 * on the earlier steps.
 */
#include "QORCrypt2/src/x509/ChainTime.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainLog.h"
#include "QOROcsp2/src/OcspException.h"
#include "foundation/qorstd/Convert.h"

namespace QORCrypt2Lib {

namespace {

const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

std::wstring Time(std::int64_t time) { return FormatChainTime(time); }

// The check time with the caution period added (as an unsigned 32-bit count).
std::int64_t WithCaution(std::int64_t time, const CautionPeriod* period) {
  // A null or unset period leaves the time unchanged. Otherwise the length is widened to 64 bits
  // before the addition, so a time of 1000 with a length of 300 gives 1300.
  return period != nullptr && period->IsSet() ? time + static_cast<std::int64_t>(period->GetLength()) : time;
}

}  // namespace

void X509Chain::VerifyCertCrl(const X509Certificate& certificate, const X509Crl& crl, std::int64_t checkTime,
                              const CautionPeriod* cautionPeriod) {
  // The guard keeps the CRL number from being converted to decimal and then to wide text when
  // debug logging is off.
  if (logger_->IsDebugEnabled()) {
    const std::wstring number = qorstd::ConvertStringToWide(crl.GetCrlNumberStringDec(), "char");
    CHAIN_DEBUG(L"VerifyCertCrl(VerifyTime:%ls Certificate:%ls CRLNumber:%ls CRLIssuer:%ls)",
                Time(checkTime).c_str(), certificate.GetSubjectString(X509Certificate::kNameFlags).c_str(),
                number.c_str(), crl.GetIssuerString().c_str());
  }
  const std::int64_t thisUpdate = crl.GetThisUpdate();
  const std::int64_t nextUpdate = crl.GetNextUpdate();
  if (thisUpdate < certificate.GetNotBefore()) {
    CHAIN_FAIL(504, L"", L"VerifyCertCrl: CRL is not time valid, CRL(ThisUpdate:%ls) < Cert(NotBefore:%ls)",
               Time(thisUpdate).c_str(), Time(certificate.GetNotBefore()).c_str());
  }
  CHAIN_DEBUG(L"Checking CRL time validity ...");
  CHAIN_DEBUG(L"CRL(ThisUpdate:%ls, NextUpdate:%ls)", Time(thisUpdate).c_str(), Time(nextUpdate).c_str());
  // The lower bound is exclusive and the upper one inclusive. With a validity period of 100 to
  // 200, a ThisUpdate of 101 or 200 passes, while 100 or 201 fails with 147. Values below 100 have
  // already failed above with 504.
  if (!(certificate.GetNotBefore() < thisUpdate && thisUpdate <= certificate.GetNotAfter())) {
    CHAIN_DEBUG(L"CRL is not time valid, Cert(NotBefore:%ls, NotAfter:%ls) <- CRL(ThisUpdate:%ls)",
                Time(certificate.GetNotBefore()).c_str(), Time(certificate.GetNotAfter()).c_str(),
                Time(thisUpdate).c_str());
    CHAIN_FAIL(147, L"", L"VerifyCertCrl: Incomplete automatic verification. CRL not time valid.");
  }
  if (crl.IsRevoked(certificate)) {
    CHAIN_DEBUG(L"Certificate is identified in a CRL.");
    X509CrlEntry entry;
    if (!crl.FindRevoked(certificate, entry)) return;
    CHAIN_DEBUG(L"RevocationTime=%ls", Time(entry.revocationTime).c_str());
    // A revocation later than the check time does not count against the certificate, and this
    // return also skips the freshness test. With a check time of 1000, an entry dated 1001 is
    // accepted and one dated 1000 is refused.
    if (entry.revocationTime > checkTime) return;
    CHAIN_FAIL(149, L"", L"VerifyCertCrl: CRL certificate status revoked.");
  }
  CHAIN_DEBUG(L"Certificate is not identified in a CRL.");
  // This flag switches off only the freshness test; the validity period and the revocation status
  // have been checked by now.
  if (policy_->NoCheckTimeValidity) return;
  // A NextUpdate of 0 leaves nothing to compare with, so the CRL is accepted unless the policy
  // measures against ThisUpdate.
  if (!policy_->CheckRevocationThisUpdate && nextUpdate == 0) return;
  if (cautionPeriod != nullptr && cautionPeriod->IsSet()) {
    CHAIN_DEBUG(L"VerifyCertCrl: CautionPeriod=Days:%d Hours:%d Minutes:%d Seconds:%d", cautionPeriod->Days,
                cautionPeriod->Hours, cautionPeriod->Minutes, cautionPeriod->Seconds);
  }
  const std::int64_t cautionTime = WithCaution(checkTime, cautionPeriod);
  CHAIN_DEBUG(L"VerifyCertCrl: CheckRevocationThisUpdate=%ls, CheckTime=%ls",
              Bool(policy_->CheckRevocationThisUpdate), Time(cautionTime).c_str());
  // Measuring against ThisUpdate is the stricter mode, because the CRL must then be issued no
  // earlier than the check time plus caution. With ThisUpdate 400, NextUpdate 1000 and a time of
  // 900, the NextUpdate mode passes and the ThisUpdate mode fails.
  const std::int64_t reference = policy_->CheckRevocationThisUpdate ? thisUpdate : nextUpdate;
  if (cautionTime <= reference) return;
  if (policy_->CheckRevocationThisUpdate) {
    CHAIN_DEBUG(L"CRL is not time valid, CheckTime:%ls > CRL(ThisUpdate:%ls)", Time(cautionTime).c_str(),
                Time(thisUpdate).c_str());
  } else {
    CHAIN_DEBUG(L"CRL is not time valid, CheckTime:%ls > CRL(NextUpdate:%ls)", Time(cautionTime).c_str(),
                Time(nextUpdate).c_str());
  }
  CHAIN_ERROR(L"VerifyCertCrl: Incomplete verification (waiting for a new CRL).");
  // Code 151 means that the awaited moment is still ahead, so a later retry may succeed; 147 means
  // it has passed. With NextUpdate 1000, a present time of 950 gives 151 and 1050 gives 147.
  // Without a NextUpdate, the check time plus caution is the awaited moment.
  const std::int64_t awaited = nextUpdate != 0 ? nextUpdate : cautionTime;
  ThrowCryptException(awaited > GetValidationTimeNow() ? 151 : 147, L"");
}

void X509Chain::VerifyCertOcspResponse(const X509Certificate& certificate,
                                       const QOROcsp2Lib::OcspResponse& response, std::int64_t checkTime,
                                       const CautionPeriod* cautionPeriod) {
  CHAIN_DEBUG(
      L"VerifyCertOcspResponse(VerifyTime:%ls Certificate:%ls OCSPProducedAt:%ls OCSPResponderName:%ls)",
      Time(checkTime).c_str(), certificate.GetSubjectString(X509Certificate::kNameFlags).c_str(),
      Time(response.GetProducedAt()).c_str(), response.GetResponderName().c_str());
  const auto& singles = response.GetSingleResponses();
  if (singles.empty()) {
    CHAIN_FAIL(102, L"ocsp.GetSingleResponses() is empty",
               L"VerifyCertOcspResponse: No single response found.");
  }
  // The checks below read one entry only, so the response must hold exactly one single response.
  if (singles.size() > 1) {
    CHAIN_FAIL(101, L"ocsp.GetSingleResponses().GetSize()>1",
               L"VerifyCertOcspResponse: Single responses occurs more than once.");
  }
  if (response.GetProducedAt() < certificate.GetNotBefore()) {
    CHAIN_ERROR(
        L"VerifyCertOcspResponse: OCSP response is not time valid, OCSP(ProducedAt:%ls) < "
        L"Cert(NotBefore:%ls)",
        Time(response.GetProducedAt()).c_str(), Time(certificate.GetNotBefore()).c_str());
    // This failure is raised as an OCSP exception, unlike the final one in this method, which goes
    // through ThrowCryptException.
    QOROcsp2Lib::ThrowOcspException(138, nullptr);
  }
  const QOROcsp2Lib::OcspSingleResponse& single = singles.front();
  const std::int64_t thisUpdate = single.GetThisUpdate();
  const std::int64_t nextUpdate = single.GetNextUpdate();
  CHAIN_DEBUG(L"Checking OCSP time validity ...");
  CHAIN_DEBUG(L"OCSP(ThisUpdate:%ls, NextUpdate:%ls)", Time(thisUpdate).c_str(), Time(nextUpdate).c_str());
  if (!(certificate.GetNotBefore() < thisUpdate && thisUpdate <= certificate.GetNotAfter())) {
    CHAIN_DEBUG(L"OCSP response is not time valid, Cert(NotBefore:%ls, NotAfter:%ls) <- OCSP(ThisUpdate:%ls)",
                Time(certificate.GetNotBefore()).c_str(), Time(certificate.GetNotAfter()).c_str(),
                Time(thisUpdate).c_str());
    CHAIN_FAIL(147, L"",
               L"VerifyCertOcspResponse: Incomplete automatic verification. OCSP response not time valid.");
  }
  const std::int32_t status = single.GetCertificateStatus();
  // Only 0 (good) and 1 (revoked) are conclusive. Any other status fails with 147 before a
  // freshness rule can accept the response.
  if (status != 0 && status != 1) {
    CHAIN_DEBUG(L"CertificateStatus:Unknown");
    CHAIN_FAIL(
        147, L"",
        L"VerifyCertOcspResponse: Incomplete automatic verification. OCSP certificate status unknown.");
  }
  if (status == 1) {
    CHAIN_DEBUG(L"CertificateStatus:Revoked");
    CHAIN_DEBUG(L"RevocationTime=%ls", Time(single.GetRevocationTime()).c_str());
    if (single.GetRevocationTime() > checkTime) return;
    CHAIN_FAIL(149, L"", L"VerifyCertOcspResponse: OCSP certificate status revoked.");
  }
  CHAIN_DEBUG(L"CertificateStatus:Good");
  if (policy_->NoCheckTimeValidity) return;
  // A positive maximum age replaces the rest of the method: NextUpdate, the caution period and
  // CheckRevocationThisUpdate are then ignored. With a check time of 10000 and an age of 600, a
  // ThisUpdate of 9400 passes and 9399 fails.
  if (policy_->OcspMaxAge > 0) {
    const std::int64_t oldest = checkTime - policy_->OcspMaxAge;
    if (thisUpdate < oldest) {
      CHAIN_DEBUG(L"OCSP response is not time valid, OCSP(ThisUpdate:%ls) < CheckTime:%ls",
                  Time(thisUpdate).c_str(), Time(oldest).c_str());
      CHAIN_FAIL(147, L"", L"VerifyCertOcspResponse: Incomplete verification (OCSP response is not fresh).");
    }
    return;
  }
  if (!policy_->CheckRevocationThisUpdate && nextUpdate == 0) return;
  if (cautionPeriod != nullptr && cautionPeriod->IsSet()) {
    CHAIN_DEBUG(L"VerifyCertOcspResponse: CautionPeriod=Days:%d Hours:%d Minutes:%d Seconds:%d",
                cautionPeriod->Days, cautionPeriod->Hours, cautionPeriod->Minutes, cautionPeriod->Seconds);
  }
  const std::int64_t cautionTime = WithCaution(checkTime, cautionPeriod);
  CHAIN_DEBUG(L"VerifyCertOcspResponse: CheckRevocationThisUpdate=%ls, CheckTime=%ls",
              Bool(policy_->CheckRevocationThisUpdate), Time(cautionTime).c_str());
  // From here the rule matches the CRL one: a time equal to the reference still passes, and only a
  // later one leads to the waiting error.
  const std::int64_t reference = policy_->CheckRevocationThisUpdate ? thisUpdate : nextUpdate;
  if (cautionTime <= reference) return;
  if (policy_->CheckRevocationThisUpdate) {
    CHAIN_DEBUG(L"OCSP response is not time valid, CheckTime:%ls > OCSP(ThisUpdate:%ls)",
                Time(cautionTime).c_str(), Time(thisUpdate).c_str());
  } else {
    CHAIN_DEBUG(L"OCSP response is not time valid, CheckTime:%ls > OCSP(NextUpdate:%ls)",
                Time(cautionTime).c_str(), Time(nextUpdate).c_str());
  }
  CHAIN_ERROR(L"VerifyCertOcspResponse: Incomplete verification (waiting for a new OCSP response).");
  const std::int64_t awaited = nextUpdate != 0 ? nextUpdate : cautionTime;
  ThrowCryptException(awaited > GetValidationTimeNow() ? 151 : 147, L"");
}

}  // namespace QORCrypt2Lib
