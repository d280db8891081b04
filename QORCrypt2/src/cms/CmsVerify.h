#pragma once

#include <openssl/cms.h>

#include <string>

#include "QORCrypt2/src/x509/X509Certificate.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

class SignedCms;
class X509ChainPolicy;

// 1 when the signer's signature value verifies over its signed attributes; 0 or less
// otherwise (OpenSSL's error queue says why).
int CmsSignerInfoVerify(CMS_SignerInfo* signer);

// The issuer of certificate for a check of its signature: a certificate of the
// SignedData whose name matches and whose key verifies it, else one of the chain
// policy's stores. False when none is found.
bool FindIssuerFor(const X509Certificate& certificate, const SignedCms& container,
                   const X509ChainPolicy* policy, X509Certificate& issuer);

// Digest of content with the digest of an OpenSSL NID, in blocks (any size).
qorstd::QORByteArray HashContent(const qorstd::QORByteArray& content, int digestNid);

// The failure of the last signature time stamp tried, thrown when none verified: a
// crypto-core failure as TimeStampException, a time-stamp failure as TspException, an
// OCSP failure as TimeStampOcspException.
class TimeStampFailureRecord {
 public:
  // Called inside a catch block: records the exception being handled.
  void Note();
  bool IsSet() const { return kind_ != kNone; }
  [[noreturn]] void Throw() const;

 private:
  enum Kind { kNone, kCrypt, kTsp, kOcsp };
  Kind kind_ = kNone;
  int code_ = 0;
  std::wstring message_;
};

}  // namespace QORCrypt2Lib
