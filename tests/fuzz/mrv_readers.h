#pragma once

// Shared by the first export family's fuzz targets: the library started once (and
// finalised at exit, as a host does, before the leak check), the Base64 text of bytes, the
// entry of the targets that open Base64 text, and a reader of every field of a time-stamp
// handle.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "MorvaneExt.h"
#include "tests/fuzz/exact_input.h"

// libraryPath places the library's schemas/ folder (beside it); null leaves it unset.
inline bool StartLibraryOnce(const wchar_t* libraryPath = nullptr) {
  static const bool started = [libraryPath] {
    if (MrvInitializeLibrary(libraryPath) != MRV_OK) return false;
    std::atexit([] { MrvFinalizeLibrary(); });
    return true;
  }();
  return started;
}

// Larger inputs are skipped: they only slow the search down.
constexpr size_t kMaxFuzzInput = size_t{1} << 20;
// Indexes past the count and below zero are asked as well: they must be refused cleanly.
// Lists are read up to kMaxListed entries.
constexpr int32_t kExtraIndexes = 2;
constexpr int32_t kMaxListed = 16;

// The Base64 text of bytes, as the family takes them ("" for none).
inline std::string Base64Text(const void* data, size_t size) {
  if (size == 0) return {};
  char* text = nullptr;
  if (MrvBase64Encode(static_cast<const unsigned char*>(data), static_cast<int32_t>(size), &text) != MRV_OK)
    std::abort();
  std::string copy(text);
  MrvFreeBuffer(text);
  return copy;
}

// Hands open() the bytes as the Base64 text of them, then the bytes taken for Base64 text.
template <typename Open>
int OpenAsBase64BothWays(const uint8_t* data, size_t size, const wchar_t* libraryPath, Open open) {
  if (!StartLibraryOnce(libraryPath) || size > kMaxFuzzInput) return 0;
  char* base64 = nullptr;
  if (MrvBase64Encode(data, static_cast<int32_t>(size), &base64) == MRV_OK) {
    open(base64);
    MrvFreeBuffer(base64);
  }
  const fuzzing::ExactInput text = fuzzing::ExactText(data, size);
  open(text.Chars());
  ERR_clear_error();
  return 0;
}

inline void ReadTimeStamp(MrvTimeStampHandle* timeStamp) {
  int32_t version = 0;
  int64_t time = 0;
  char* text = nullptr;
  int32_t length = 0;
  MrvGetTimeStampVersion(timeStamp, &version);
  MrvGetTimeStampTime(timeStamp, &time);
  for (auto get : {MrvGetTimeStampGeneralizedTime, MrvGetTimeStampPolicyOid, MrvGetTimeStampSerialNumHex,
                   MrvGetTimeStampNonceHex, MrvGetTimeStampCertificatePem}) {
    if (get(timeStamp, &text) == MRV_OK) MrvFreeBuffer(text);
  }
  if (MrvGetTimeStampCertificateDer(timeStamp, &text, &length) == MRV_OK) MrvFreeBuffer(text);
  MrvCertificateHandle* certificate = nullptr;
  if (MrvGetTimeStampCertificate(timeStamp, &certificate) != MRV_OK) return;
  // The TSA certificate handle stands on its own.
  if (MrvGetCertificateSubject(certificate, &text, &length) == MRV_OK) MrvFreeBuffer(text);
  if (MrvGetCertificateSerialNumHex(certificate, &text) == MRV_OK) MrvFreeBuffer(text);
  MrvGetCertificateNotAfter(certificate, &time);
  MrvFreeCertificate(certificate);
}
