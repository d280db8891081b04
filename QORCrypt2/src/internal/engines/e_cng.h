#pragma once

// The library's "cng" OpenSSL engine: private keys of the key storage layer
// (platform/keystorage) as OpenSSL RSA and EC keys whose private operations run in that
// layer. Functions carry the mrv_ prefix so they never clash with libcrypto's symbols.

#include <openssl/engine.h>

namespace QORCrypt2Lib::CngEngine {

inline constexpr const char* kEngineId = "cng";
inline constexpr const char* kEngineName = "NCrypt ENGINE";
inline constexpr const char* kRsaMethodName = "NCrypt RSA method";

// Control commands.
inline constexpr int kCmdStoreName = 200;
inline constexpr int kCmdStoreFlags = 201;
inline constexpr int kCmdKeyType = 202;
inline constexpr int kCmdLookupMethod = 203;
inline constexpr int kCmdProviderName = 204;

// Function codes (shown as the function of an error record).
enum Function {
  kFnCtrl = 100,
  kFnCtxNew = 101,
  kFnCtxSetProvname = 102,
  kFnGetKey = 103,
  kFnGetPkey = 104,
  kFnGetProvInfo = 105,
  kFnInit = 106,
  kFnBind = 107,
  kFnLoadPrivkey = 108,
  kFnOpenStore = 109,
  kFnRsaPrivDec = 110,
  kFnRsaPrivEnc = 111,
  kFnCertGetFname = 112,
  kFnToAsc = 113,
  kFnToWide = 114,
  kFnRsaSign = 115,
  kFnPkeyRsaSign = 116,
  kFnEncodeDigestInfo = 117,  // reported as "pkey_rsa_sign" as well
  kFnEcdsaSign = 118,         // no text
  kFnEcdsaVerify = 119,       // no text
};

// Reason codes of the engine's own error library.
enum Reason {
  kRBindFailed = 100,
  kRCantFindCngContext = 101,
  kRDecodeError = 102,
  kRErrorGettingPssSaltLength = 103,
  kRUnsupportedPssSaltLength = 104,
  kRErrorSigningHash = 105,
  kRDecryptError = 106,
  kREngineNotInitialized = 107,
  kRMultiByteToWideCharError = 108,
  kRWideCharToMultiByteError = 109,
  kRErrorGettingPadding = 110,
  kRErrorGettingFriendlyName = 111,
  kRErrorGettingKeyProviderInfo = 112,
  kRErrorOpeningStore = 113,
  kRExportKeyError = 114,
  kROpenKeyError = 115,
  kROpenStorageProviderError = 116,
  kRTemporarilyUnsupportedKeyType = 117,
  kRUnsupportedKeyType = 118,
  kRUnsupportedAlgorithmNid = 119,
  kRUnsupportedPadding = 120,
  kRInvalidLookupMethod = 121,
  kRUnknownCommand = 122,
  kRErrorGettingDigest = 123,
  kRInvalidDigestLength = 124,
  kRDigestTooBigForRsaKey = 125,
  kRUnknownAlgorithmType = 126,
  kRAsn1ObjectNotKnownForMd = 127,
  kREcdsaSetSig = 128,        // no text
  kREcdsaNoKey = 129,         // no text
  kREcdsaVerifyFailed = 130,  // no text
};

}  // namespace QORCrypt2Lib::CngEngine

// Creates the engine, binds it and adds it to OpenSSL's engine list (the creation
// reference is released). Silent on failure.
void mrv_engine_load_cng();

// The error library number of the engine (taken on first use, then kept).
int mrv_cng_error_library();
