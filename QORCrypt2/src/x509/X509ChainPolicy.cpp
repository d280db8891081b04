/*
 * Holds the defaults of a chain policy and its small calculations: the length of a caution period,
 * the range check of the purpose and the lookup of a period by certificate.
 */
#include "QORCrypt2/src/x509/X509ChainPolicy.h"

namespace QORCrypt2Lib {

// One day and two hours give (24 + 2) * 3600 = 93600. Signed overflow would be undefined, hence
// the unsigned copies.
std::uint32_t CautionPeriod::GetLength() const {
  // Computed in unsigned arithmetic: the sum wraps as the 32-bit count it is used as.
  const std::uint32_t days = static_cast<std::uint32_t>(Days);
  const std::uint32_t hours = static_cast<std::uint32_t>(Hours);
  const std::uint32_t minutes = static_cast<std::uint32_t>(Minutes);
  const std::uint32_t seconds = static_cast<std::uint32_t>(Seconds);
  return ((days * 24u + hours) * 60u + minutes) * 60u + seconds;
}

X509ChainPolicy::X509ChainPolicy() { X509ChainPolicy::Reset(); }

X509ChainPolicy::~X509ChainPolicy() = default;

// Repeats the member initialisers of the class, so a changed default must be changed in both
// places. Borrowed pointers are dropped, not freed.
void X509ChainPolicy::Reset() {
  RevocationOption = revOptionNotSelfSigned;
  RevocationMode = revCrl;
  ChainBuildMode = 5;
  NoCheckTimeValidity = false;
  CheckRevocationThisUpdate = false;
  ForceGetCrlAfterTimeUsage = false;
  PreferCrl = false;
  TrustStore = nullptr;
  ExtraStore = nullptr;
  CrlClient = nullptr;
  OcspClient = nullptr;
  DefaultCautionPeriod = CautionPeriod();
  CautionPeriodIssuers.clear();
  Purpose = 4;
  PolicyOids.clear();
  MaxDepth = -1;
  OcspMaxAge = -1;
  VerifyCertCrlCallback = nullptr;
  VerifyCertOcspResponseCallback = nullptr;
  CheckPolicy = false;
  RequireExplicitPolicy = false;
  InhibitPolicyMapping = false;
  InhibitAnyPolicy = false;
  ChainSelectionCallback = nullptr;
  ChainSelectionUserData = nullptr;
}

void X509ChainPolicy::SetPurpose(std::uint32_t purpose) {
  if (purpose <= 9) Purpose = static_cast<std::int32_t>(purpose);
}

// The comparison is case-sensitive, so a key stored in upper case would miss and yield the
// default.
CautionPeriod X509ChainPolicy::GetCautionPeriod(const std::string& keyText) const {
  for (const CautionPeriodIssuer& entry : CautionPeriodIssuers) {
    if (entry.Issuer == keyText) return entry.Period;
  }
  return DefaultCautionPeriod;
}

}  // namespace QORCrypt2Lib
