// Decodes arbitrary bytes as a time-stamp token, then reads every field and exports it.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspTimeStamp.h"

// The token is decoded in place and read through its getters, then a copy is exported; a library
// exception at one step skips the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QORTsp2Lib::TspTimeStamp stamp;
  try {
    stamp.Decode(data, static_cast<int>(size));
    (void)stamp.GetSerialNumberHex();
    (void)stamp.GetNonceHex();
    (void)stamp.GetToken().GetSerialNumber().ToDec();
    if (const QORTsp2Lib::TspCertificate* tsa = stamp.GetTsaCertificate(); tsa != nullptr) {
      (void)tsa->GetSignatureHashAlgName();
      (void)tsa->ExportPEM();
    }
    // Exporting the copy shows whether copying kept all that an export needs.
    QORTsp2Lib::TspTimeStamp copy(stamp);
    (void)copy.Export(true);
  } catch (const qorstd::QORException&) {
  }
  // OpenSSL's error queue outlives the call, so it is emptied between inputs.
  ERR_clear_error();
  return 0;
}
