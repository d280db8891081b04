// Loads arbitrary bytes as a certificate through the first export family (DER, then PEM
// text) and reads every property an export offers.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

#include "MorvaneExt.h"
#include "tests/fuzz/exact_input.h"
#include "tests/fuzz/mrv_readers.h"

namespace {

// Calls the getters one after another on a loaded certificate, which stays the caller's to free.
// Values are discarded; the calls themselves are the test. The output pointers are shared between
// calls, so each buffer is freed right after its MRV_OK, before the next call can overwrite the
// pointer.
void ReadEverything(MrvCertificateHandle* certificate) {
  int32_t value = 0;
  int64_t time = 0;
  double seconds = 0;
  uint32_t count = 0;
  char* text = nullptr;
  int32_t length = 0;
  wchar_t* wide = nullptr;
  MrvGetCertificateVersion(certificate, &value);
  MrvGetCertificateNotBefore(certificate, &time);
  MrvGetCertificateNotAfter(certificate, &time);
  MrvGetCertificateTimeToExpiration(certificate, &seconds);
  MrvGetCertificateKeyUsage(certificate, &value);
  MrvVerifyCertificateTimeValidity(certificate);
  MrvIsQualifiedCertificate(certificate, &value);
  MrvIsQualifiedCertificateOnQscd(certificate, &value);
  MrvIsQorTwinsCertificate(certificate, &value);
  // The same handle on both sides makes the comparisons read one object through two arguments.
  MrvCompareCertificate(certificate, certificate, &value);
  MrvCompareCertificateIssuerAndSerial(certificate, certificate, &value);
  for (auto get : {MrvGetCertificateSerialNumDec, MrvGetCertificateSerialNumHex,
                   MrvGetCertificateSignatureAlgName, MrvGetCertificateHashAlgName}) {
    if (get(certificate, &text) == MRV_OK) MrvFreeBuffer(text);
  }
  for (auto get : {MrvGetCertificateIssuer, MrvGetCertificateSubject}) {
    if (get(certificate, &text, &length) == MRV_OK) MrvFreeBuffer(text);
  }
  for (auto get : {MrvGetCertificateIssuerStrX500, MrvGetCertificateSubjectStrX500}) {
    if (get(certificate, &wide) == MRV_OK) MrvFreeBuffer(wide);
  }
  for (uint32_t attribute = 0; attribute <= 11; ++attribute) {
    if (MrvGetCertificateSubjectName(certificate, attribute, &wide) == MRV_OK) MrvFreeBuffer(wide);
    if (MrvGetCertificateIssuerName(certificate, attribute, &wide) == MRV_OK) MrvFreeBuffer(wide);
  }
  for (uint32_t type = 0; type <= 6; ++type) {
    // On failure the count may be left from an earlier type, so the type is skipped.
    if (MrvGetCertificateSubjectAltNameCount(certificate, type, &count) != MRV_OK) continue;
    // The bound is inclusive, so the index equal to the count is requested too: a count of 2 tries
    // 0, 1 and 2, and a count of 0 still tries 0. The cap of 64 keeps a certificate with very many
    // names from slowing the run; a count of 100 stops after index 63.
    for (uint32_t index = 0; index <= count && index < 64; ++index)
      if (MrvGetCertificateSubjectAltName(certificate, type, static_cast<int32_t>(index), &wide) == MRV_OK)
        MrvFreeBuffer(wide);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartLibraryOnce() || size > kMaxFuzzInput) return 0;
  MrvCertificateHandle* certificate = nullptr;
  if (MrvLoadCertificateDer(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &certificate) ==
      MRV_OK) {
    ReadEverything(certificate);
    MrvFreeCertificate(certificate);
  }
  // The PEM reading runs whether or not the DER one loaded. The handle variable is reused, and a
  // value left from the DER pass is never read unless this load succeeds and sets it.
  const fuzzing::ExactInput text = fuzzing::ExactText(data, size);
  if (MrvLoadCertificatePem(text.Chars(), &certificate) == MRV_OK) {
    ReadEverything(certificate);
    MrvFreeCertificate(certificate);
  }
  // OpenSSL's error queue belongs to the thread and outlives this call, so it is emptied before
  // the next input.
  ERR_clear_error();
  return 0;
}
