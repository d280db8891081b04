// The memory store loaded from outside bytes: PEM text or PKCS#12 data (with no password,
// an empty one or "x"), then searched and emptied again.
//
// Input: one selector byte (bit 0: PKCS#12, bits 1-2: password choice), then the data.
#include <cstddef>
#include <cstdint>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "tests/fuzz/exact_input.h"

namespace {

void UseStore(QORCrypt2Lib::X509MemoryStore& store) {
  auto certificates = store.GetCertificates();
  for (QORCrypt2Lib::X509Certificate& cert : certificates) {
    QORCrypt2Lib::X509Certificate found;
    (void)store.FindCertificate(cert.GetSubjectName(), found);
    (void)store.FindIssuer(cert, found);
    QORCrypt2Lib::X509Certificate withKey(cert);
    if (store.FindPrivateKey(withKey, true) && withKey.GetPrivateKey() != nullptr) {
      (void)store.FindCertificate(*withKey.GetPrivateKey(), found);
    }
  }
  for (const QORCrypt2Lib::X509Certificate& cert : certificates) (void)store.RemoveCertificate(cert);
  store.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  try {
    if ((selector & 1) == 0) {
      const fuzzing::ExactInput pem = fuzzing::ExactText(data, size);  // ends at its first NUL
      QORCrypt2Lib::X509MemoryStore store(pem.Chars());
      UseStore(store);
    } else {
      static const wchar_t* const kPasswords[] = {nullptr, L"", L"x", L"\u00e9"};
      QORCrypt2Lib::X509MemoryStore store(data, static_cast<int>(size), kPasswords[(selector >> 1) & 3]);
      UseStore(store);
    }
  } catch (const QORCrypt2Lib::CryptException&) {
  }
  return 0;
}
