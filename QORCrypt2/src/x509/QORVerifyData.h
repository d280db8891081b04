#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <vector>

namespace QORCrypt2Lib {

// What the OpenSSL hooks record during one solving run (ex-data slot 0 of the store
// context): the CRLs OpenSSL used per path depth and the errors met while checking
// CRLs, per depth, in the order they occurred. All CRL pointers are borrowed.
struct QORVerifyData {
  STACK_OF(X509_CRL) * crls = nullptr;
  std::map<std::int32_t, std::vector<X509_CRL*>> crlsUsed;
  std::map<std::int32_t, std::vector<std::int32_t>> crlErrors;
};

// The ex-data slot of the store context that holds the record.
constexpr int kVerifyDataSlot = 0;

}  // namespace QORCrypt2Lib
