#pragma once

// Documents signed through SignedPades for the tests of listing, levels and validation data.
#include <string>
#include <vector>

#include "PadesTestSupport.h"
#include "pades/SignedPades.h"
#include "tests/QORCrypt2/cms_tsa_support.h"

namespace padestest {

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string ToText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Opens bytes, signs with signer and writes the result out.
inline std::string SignThrough(const std::string& input, QORPades2Lib::SignerPades& signer) {
  QORPades2Lib::SignedPades document;
  document.Repair = true;
  document.Open(ToBytes(input));
  document.Sign(&signer);
  Bytes out;
  return ToText(document.WriteBuffer(out));
}

// PAdES-BES with the RSA end entity; with a client, also a signature time stamp.
inline std::string Bes(const std::string& input, QORTsp2Lib::TspClient* tsa = nullptr) {
  BesSetup setup(CadesSigner(cmstest::LoadSigner("ee-rsa")));
  setup.cades.SetTspClient(tsa);
  setup.bes.AddTimeStamp = tsa != nullptr;
  return SignThrough(input, setup.bes);
}

// PAdES-Basic (adbe.pkcs7.detached) with the EC end entity.
inline std::string Basic(const std::string& input) {
  SignerCades cades = CadesSigner(cmstest::LoadSigner("ee-ec"));
  PDFSignerSig pdfSigner(QORPDFCoreLib::cptPadesBasicDetached);
  pdfSigner.SetAppearance(PDFSigAppInvisible());
  QORPades2Lib::SignerPadesBasic basic;
  basic.Signer = &cades;
  basic.PdfSigner = &pdfSigner;
  return SignThrough(input, basic);
}

inline std::string DocTimeStamp(const std::string& input, QORTsp2Lib::TspClient& tsa) {
  QORPDFCoreLib::PDFSignerDocTS pdfSigner;
  QORPades2Lib::SignerDocTimeStamp stamp;
  stamp.Tsp = &tsa;
  stamp.PdfSigner = &pdfSigner;
  return SignThrough(input, stamp);
}

}  // namespace padestest
