#pragma once

#include <cstdint>
#include <string>

#include "foundation/qorstd/QORVector.h"

namespace QOROcsp2Lib {
class OcspResponse;
}

namespace QORCrypt2Lib {

class X509Certificate;
class X509Crl;
class X509Store;
class CrlClient;
class OcspClient;

// A waiting time added to the check time before revocation data counts as fresh.
struct CautionPeriod {
  std::int32_t Seconds = 0;
  std::int32_t Minutes = 0;
  std::int32_t Hours = 0;
  std::int32_t Days = 0;

  bool IsSet() const { return Seconds != 0 || Minutes != 0 || Hours != 0 || Days != 0; }
  // ((Days * 24 + Hours) * 60 + Minutes) * 60 + Seconds, taken as an unsigned 32-bit count.
  std::uint32_t GetLength() const;
};

// The caution period of one certificate, keyed by its lower-case SHA-1 thumbprint text.
class CautionPeriodIssuer {
 public:
  CautionPeriodIssuer() = default;
  CautionPeriodIssuer(std::string issuer, const CautionPeriod& period)
      : Issuer(std::move(issuer)), Period(period) {}

  std::string GetIssuer() const { return Issuer; }

  std::string Issuer;
  CautionPeriod Period;
};

// Which certificates of the path get revocation data.
enum RevocationOption : std::int32_t {
  revOptionNone = 0,
  revOptionEndCertificate = 1,
  revOptionNotSelfSigned = 2,
  revOptionAll = 3,
  revOptionNotInTrustStore = 4,
};

// Where revocation data comes from.
enum RevocationMode : std::int32_t {
  revCrl = 0,
  revOcsp = 1,
  revOcspOrCrl = 2,
};

// The rules of one certification-path validation. A plain value: fields are public.
// Stores, clients and callbacks are borrowed and must outlive every chain built with it.
class X509ChainPolicy {
 public:
  enum ChainBuildFlags : std::uint32_t {
    cptChainBuildOnline = 1,
    cptChainBuildSuppliedValData = 6,  // bit 2 or bit 4
    cptChainBuildPartialChain = 8,
  };

  using ChainSelectionCallbackType = bool (*)(const qorstd::QORVector<X509Certificate>& candidate,
                                              void* userData);
  using VerifyCertCrlCallbackType = void (*)(const X509Certificate& certificate, const X509Crl& crl,
                                             std::int64_t checkTime, const CautionPeriod& cautionPeriod);
  using VerifyCertOcspResponseCallbackType = void (*)(const X509Certificate& certificate,
                                                      const QOROcsp2Lib::OcspResponse& response,
                                                      std::int64_t checkTime,
                                                      const CautionPeriod& cautionPeriod);

  X509ChainPolicy();
  X509ChainPolicy(const X509ChainPolicy& other) = default;
  X509ChainPolicy& operator=(const X509ChainPolicy& other) = default;
  virtual ~X509ChainPolicy();

  virtual void Reset();
  virtual void SetTrustStore(X509Store* store) { TrustStore = store; }
  virtual X509Store* GetTrustStore() const { return TrustStore; }
  virtual void SetExtraStore(X509Store* store) { ExtraStore = store; }
  virtual X509Store* GetExtraStore() const { return ExtraStore; }

  // Values above 9 are ignored.
  void SetPurpose(std::uint32_t purpose);
  std::uint32_t GetChainBuildMode() const { return ChainBuildMode; }
  // The first entry whose key equals keyText exactly; else DefaultCautionPeriod.
  CautionPeriod GetCautionPeriod(const std::string& keyText) const;

  std::int32_t RevocationOption = revOptionNotSelfSigned;
  std::int32_t RevocationMode = revCrl;
  std::uint32_t ChainBuildMode = 5;
  bool NoCheckTimeValidity = false;
  bool CheckRevocationThisUpdate = false;
  bool ForceGetCrlAfterTimeUsage = false;
  bool PreferCrl = false;
  X509Store* TrustStore = nullptr;
  X509Store* ExtraStore = nullptr;
  QORCrypt2Lib::CrlClient* CrlClient = nullptr;
  QORCrypt2Lib::OcspClient* OcspClient = nullptr;
  CautionPeriod DefaultCautionPeriod;
  qorstd::QORVector<CautionPeriodIssuer> CautionPeriodIssuers;
  std::int32_t Purpose = 4;
  qorstd::QORVector<std::string> PolicyOids;
  std::int32_t MaxDepth = -1;
  std::int32_t OcspMaxAge = -1;
  VerifyCertCrlCallbackType VerifyCertCrlCallback = nullptr;
  VerifyCertOcspResponseCallbackType VerifyCertOcspResponseCallback = nullptr;
  bool CheckPolicy = false;
  bool RequireExplicitPolicy = false;
  bool InhibitPolicyMapping = false;
  bool InhibitAnyPolicy = false;
  ChainSelectionCallbackType ChainSelectionCallback = nullptr;
  void* ChainSelectionUserData = nullptr;
};

}  // namespace QORCrypt2Lib
