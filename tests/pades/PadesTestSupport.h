/*
 * Builds CAdES signers over the fixture chain and pairs them with an invisible PDF signer, so a
 * test can sign the plain input without further setup. Signers from CadesSigner are handed the
 * address of one static store, for both trust and extra certificates. The remaining helpers hash
 * data and turn a thrown PAdES error into a number that tests can compare.
 */
#pragma once

// Shared by the PAdES signing tests: signers over the fixture PKI and helpers for the
// values found in /Contents.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "doc_support.h"
#include "pades/PDFSignatureAppearance.h"
#include "pades/PDFSigner.h"
#include "pades/PadesException.h"
#include "pades/SignerPades.h"
#include "tests/support/DerPrefix.h"
#include "tests/support/Fixtures.h"

namespace padestest {

using Bytes = std::vector<unsigned char>;
using mrvtest::DerPrefix;
using QORCrypt2Lib::SignerCades;
using QORPDFCoreLib::PDFSigAppInvisible;
using QORPDFCoreLib::PDFSignerSig;

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  out.resize(size);
  return out;
}

// The exception's own number comes back for a PadesException, -1 when the call returns normally
// and -2 for any other exception, so a missing error and a foreign one stay distinct.
template <typename Call>
inline int PadesCode(Call call) {
  try {
    call();
  } catch (const QORPades2Lib::PadesException& exception) {
    return exception.GetErrorNumber();
  } catch (...) {
    return -2;
  }
  return -1;
}

// The test chain (intermediate and root) from which signers take their paths.
inline QORCrypt2Lib::X509MemoryStore& ChainStore() {
  static QORCrypt2Lib::X509MemoryStore store(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  return store;
}

inline SignerCades CadesSigner(const QORCrypt2Lib::X509Certificate& certificate, std::int32_t hash = 3) {
  SignerCades signer(certificate);
  signer.SetTrustStore(&ChainStore());
  signer.SetExtraStore(&ChainStore());
  signer.SetIncludeCertificates(QORCrypt2Lib::SignerCms::cptIncludeChainWithoutRoot);
  signer.SetHashAlgorithm(hash);
  return signer;
}

// A PAdES-BES signer with its invisible PDF signer.
struct BesSetup {
  // bes is given the addresses of cades and pdfSigner, so the setup must stay alive and in place
  // until signing is done.
  explicit BesSetup(const SignerCades& signer) : cades(signer), pdfSigner(QORPDFCoreLib::cptPadesBes) {
    pdfSigner.SetAppearance(PDFSigAppInvisible());
    bes.Signer = &cades;
    bes.PdfSigner = &pdfSigner;
  }
  SignerCades cades;
  PDFSignerSig pdfSigner;
  QORPades2Lib::SignerPadesBES bes;
};

inline std::string Input() {
  static const std::string input =
      doctest::Qpdf("--object-streams=disable", doctest::SamplePdf(), "plain.pdf");
  return input;
}

}  // namespace padestest
