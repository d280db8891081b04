#pragma once

// Certificate verification: time validity, an issuer's signature, or the whole path.
// These are the bodies of X509Certificate::Verify (both forms).

#include <cstdint>
#include <memory>

namespace QORCrypt2Lib {

class ValidationDataStore;
class X509Certificate;
class X509Chain;
class X509ChainPolicy;

// 0 time validity, 1 also the issuer's signature, 2 also the whole certification path.
enum VerifyOption : int { cptVerifyTime = 0, cptVerifyIssuer = 1, cptVerifyWholeChain = 2 };

// time 0 means now. chainOut (optional) receives the chain built for option 2, also
// when the verification fails afterwards.
void VerifyCertificate(const X509Certificate& certificate, int option, std::int64_t time,
                       const X509Certificate* issuer, X509ChainPolicy* policy,
                       std::unique_ptr<X509Chain>* chainOut);

// The same with supplied validation data and proof-of-existence times; time 0 is the
// instant 1970-01-01 00:00:00. The chain handed out refers to a policy copy that ends
// with the call: only its element queries, Clone and destruction may be used.
void VerifyCertificate(const X509Certificate& certificate, int option, std::int64_t time,
                       X509ChainPolicy* policy, ValidationDataStore* store, const X509Certificate* issuer,
                       std::unique_ptr<X509Chain>* chainOut);

}  // namespace QORCrypt2Lib
