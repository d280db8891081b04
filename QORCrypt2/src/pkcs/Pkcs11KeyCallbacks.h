#pragma once

#include <openssl/ec.h>
#include <openssl/rsa.h>

namespace QORCrypt2Lib {

// The token keys' OpenSSL callbacks. They never throw: a failure is logged, put on
// OpenSSL's error queue and kept in the key's exception holder, and OpenSSL's failure
// value is returned.
int RSAPrivateEncryptCallback(int length, const unsigned char* input, unsigned char* output, RSA* rsa,
                              int padding);
int RSAPrivateDecryptCallback(int length, const unsigned char* input, unsigned char* output, RSA* rsa,
                              int padding);
ECDSA_SIG* ECDSASignCallback(const unsigned char* digest, int length, const BIGNUM* inverseK, const BIGNUM* r,
                             EC_KEY* key);

}  // namespace QORCrypt2Lib
