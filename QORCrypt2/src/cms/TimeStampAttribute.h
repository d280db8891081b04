#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCrypt2Lib {

class X509ChainPolicy;

// A time-stamp attribute (signature time stamp, archive time stamp v2 or v3) with its
// decoded RFC 3161 token.
class TimeStampAttribute : public X509Attribute {
 public:
  // Factory type numbers; any other number makes a signature time stamp.
  enum Kind : std::int32_t {
    cptSignatureTimeStamp = 0,
    cptArchiveTimeStampV2 = 1,
    cptArchiveTimeStampV3 = 2
  };

  static constexpr const char* kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";
  static constexpr const char* kArchiveTimeStampV2Oid = "1.2.840.113549.1.9.16.2.48";
  static constexpr const char* kArchiveTimeStampV3Oid = "0.4.0.1733.2.4";

  TimeStampAttribute();
  // Holds a duplicate of attribute (remembered as the source) and parses it.
  explicit TimeStampAttribute(X509_ATTRIBUTE* attribute);
  TimeStampAttribute(const TimeStampAttribute& other);
  TimeStampAttribute& operator=(const TimeStampAttribute& other);
  ~TimeStampAttribute() override;

  void Clear() override;
  void Decode(const qorstd::QORByteArray& der) override;
  bool IsSignedAttribute() const override { return false; }
  void Parse(X509_ATTRIBUTE* attribute) override;

  // Adds certificate and revocation data for the authority inside the token's own signer
  // (unless it has both value attributes) and writes the token back over the source.
  virtual void AddValidationData(const X509ChainPolicy* policy, const std::int64_t* verifyTime,
                                 bool refsOnly);
  // Replaces the value of the source attribute, in place inside the decoded structure.
  void SetValue(const qorstd::QORByteArray& der);
  const QORTsp2Lib::TspTimeStamp& GetTimeStamp() const { return m_TimeStamp; }

  static std::unique_ptr<TimeStampAttribute> CreateFromTimeStamp(std::int32_t type,
                                                                 const QORTsp2Lib::TspTimeStamp& token);
  // -1, 0 or 1 as the first token's time is earlier than, equal to or later than the
  // second's; null arguments: 102. Order lists with std::stable_sort over it.
  static int CompareByTime(const TimeStampAttribute* first, const TimeStampAttribute* second);
  static bool EarlierThan(const TimeStampAttribute& first, const TimeStampAttribute& second) {
    return CompareByTime(&first, &second) < 0;
  }

 private:
  std::unique_ptr<CallbackLogger> m_pLogger;
  QORTsp2Lib::TspTimeStamp m_TimeStamp;
};

}  // namespace QORCrypt2Lib
