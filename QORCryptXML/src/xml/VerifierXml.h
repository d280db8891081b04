#pragma once

#include <xmlsec/xmldsig.h>

#include <memory>
#include <vector>

#include "QORCryptXML/src/xml/CXmlString.h"

namespace QORCrypt2Lib {
class VerifierCades;
}

namespace QORCryptXmlLib {

// The XAdES form a verification asks for.
enum cptxXadesType : int {
  cptxXadesTypeDefault = 0,
  cptxXadesTypeBES = 2,
  cptxXadesTypeT = 4,
};

// What a caller of the signature verifications supplies: the requested form, the CAdES
// verification parameters (borrowed) and whether certificates are checked.
class VerifierXml {
 public:
  explicit VerifierXml(QORCrypt2Lib::VerifierCades* verifierCades = nullptr)
      : verifierCades_(verifierCades) {}
  VerifierXml(const VerifierXml&) = default;
  VerifierXml& operator=(const VerifierXml&) = default;
  virtual ~VerifierXml();

  virtual std::unique_ptr<VerifierXml> Clone() const;
  virtual bool GetVerifyCounterSignatures() const { return m_verifyCounterSignatures; }
  // Called with the fully set up engine context just before the engine verifies.
  virtual void PrepareDSigCtx(xmlSecDSigCtxPtr context);

  QORCrypt2Lib::VerifierCades* GetVerifierCades() const { return verifierCades_; }
  void SetVerifierCades(QORCrypt2Lib::VerifierCades* verifierCades) { verifierCades_ = verifierCades; }

  int m_xadesType = cptxXadesTypeDefault;
  bool m_bSkipCertificateVerification = false;
  bool m_verifyCounterSignatures = false;

 private:
  QORCrypt2Lib::VerifierCades* verifierCades_;
};

// One reference digested beforehand, as a split verification compares it.
struct SplitReference {
  CXmlString Id;
  CXmlString Uri;
  CXmlString Type;
  std::vector<CXmlString> Transforms;  // Transform algorithms, in order
  CXmlString DigestMethod;
  CXmlString DigestValue;
};

// Switches the engine to split verification: the SignedInfo references are compared
// with the records given here instead of being digested.
class VerifierXmlSplit : public VerifierXml {
 public:
  using VerifierXml::VerifierXml;

  std::unique_ptr<VerifierXml> Clone() const override;
  // Sets the split flag and hands the engine a list of these records (the engine owns it).
  void PrepareDSigCtx(xmlSecDSigCtxPtr context) override;

  std::vector<SplitReference> m_references;
};

}  // namespace QORCryptXmlLib
