// A signed PDF from outside bytes as the signing API reads it: open, list the signatures
// with their kinds and levels, verify each (at a time, and with proof-of-existence data it
// added itself), load the security store's validation data. Only this system's exceptions
// may come out; a level outside 0 to 4, or a profile list that does not match it, traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "pades/PadesLibrary.h"
#include "pades/SignatureTypeDetector.h"
#include "pades/SignedPades.h"
#include "pdfcore/DecodeBudget.h"

using namespace QORPades2Lib;

namespace {

template <typename Call>
void Tolerate(Call call) {
  try {
    call();
  } catch (const qorstd::QORException&) {
  }
}

void CheckKind(const Signature& signature) {
  const int kinds = IsSignatureDocTimeStamp(&signature) + IsSignaturePadesBES(&signature) +
                    IsSignaturePadesBasic(&signature) + IsSignatureUnsupported(&signature);
  if (kinds != 1 || IsSignatureError(&signature) || signature.GetTypeName() == nullptr) __builtin_trap();
  if (const auto* bes = dynamic_cast<const SignaturePadesBES*>(&signature)) {
    if (bes->GetLevel() > 4 || bes->GetProfiles() != SignatureTypeDetector::ProfilesOf(bes->GetLevel()))
      __builtin_trap();
  }
}

}  // namespace

// The library runs for the whole process and stops at its end, so that its start-up
// objects are not reported as leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoding budget of the PDF core's targets: a full document budget under the
  // sanitizers takes longer than the timeout.
  QORPDFCoreLib::DecodeBudget::SetDocumentDefault(4u << 20);
  if (InitializeLibrary(1) != 1) return 1;
  std::atexit([] { FinalizeLibrary(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SignedPades document;
  try {
    document.Open(std::vector<unsigned char>(data, data + size));
  } catch (const qorstd::QORException&) {
    return 0;
  }
  Tolerate([&] {
    QORCrypt2Lib::VerifierCades cades;
    cades.SetVerifyOption(QORCrypt2Lib::VerifierCms::cptVerifyNone);
    const PadesVerifier verifier{&cades, true};
    QORCrypt2Lib::ValidationDataStore store;
    for (const auto& signature : document.GetSignatures()) {
      CheckKind(*signature);
      std::int64_t time = 0;
      Tolerate([&] { signature->Verify(verifier, time); });
      Tolerate([&] { signature->AddValidationData(&store, 1700000000, 15); });
      Tolerate([&] { signature->Verify(verifier, &store, time); });
    }
  });
  Tolerate([&] { document.LoadAllValidationData(); });
  Tolerate([&] { (void)document.GetValidationDataAddedAfterLastSignature(); });
  return 0;
}
