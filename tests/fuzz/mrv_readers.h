#pragma once

// Shared by the first export family's fuzz targets: the library started once (and
// finalised at exit, as a host does, before the leak check), and a reader of every field
// of a time-stamp handle.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "MorvaneExt.h"

// libraryPath places the library's schemas/ folder (beside it); null leaves it unset.
inline bool StartLibraryOnce(const wchar_t* libraryPath = nullptr) {
  static const bool started = [libraryPath] {
    if (MrvInitializeLibrary(libraryPath) != MRV_OK) return false;
    std::atexit([] { MrvFinalizeLibrary(); });
    return true;
  }();
  return started;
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
