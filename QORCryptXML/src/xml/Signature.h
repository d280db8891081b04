#pragma once

#include <cstdint>
#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"

class CallbackLogger;

namespace QORCrypt2Lib {
class ValidationDataStore;
}

namespace QORCryptXmlLib {

class VerifierXml;

// Form of a ds:Signature by the XAdES properties it carries (3 is never given).
enum XmlSignatureProfile {
  kProfileUnknown = 0,
  kProfileDSig = 1,
  kProfileXadesBasic = 2,
  kProfileXadesT = 4,
  kProfileXadesValidationValues = 5,
  kProfileXadesArchive = 6,
};

// Root of the objects of parsed ds:Signature elements.
class Signature : public CXmlNode {
 public:
  Signature() = default;
  explicit Signature(xmlNodePtr node);
  Signature(const Signature&) = default;
  Signature& operator=(const Signature&) = default;
  ~Signature() override;

  virtual std::unique_ptr<Signature> Clone() const = 0;
  virtual void ValidateSchema(xmlNodePtr node) = 0;
  virtual void VerifyWithValidationData(VerifierXml& verifier, QORCrypt2Lib::ValidationDataStore* store) = 0;
  virtual void Verify(VerifierXml& verifier) = 0;
  virtual int GetFlags() const = 0;
  virtual bool FindReferencedObject(xmlNodePtr node) const = 0;

  std::int64_t GetVerificationTime() const { return verificationTime_; }
  void SetVerificationTime(std::int64_t time) { verificationTime_ = time; }

  // None when the node is not a ds:Signature; otherwise the object of its form (mode 1
  // requires a DataObjectFormat for the XAdES forms).
  static std::unique_ptr<Signature> Create(xmlNodePtr node, int mode);

 private:
  std::int64_t verificationTime_ = 0;
};

// A ds:Signature whose form is not supported: every verification fails with 273.
class SignatureUnsupported : public Signature {
 public:
  explicit SignatureUnsupported(xmlNodePtr node);
  SignatureUnsupported(const SignatureUnsupported& other);
  ~SignatureUnsupported() override;

  std::unique_ptr<Signature> Clone() const override;
  void ValidateSchema(xmlNodePtr node) override;
  void VerifyWithValidationData(VerifierXml& verifier, QORCrypt2Lib::ValidationDataStore* store) override;
  void Verify(VerifierXml& verifier) override;
  int GetFlags() const override { return 0; }
  bool FindReferencedObject(xmlNodePtr) const override { return false; }

 private:
  std::unique_ptr<CallbackLogger> logger_;
};

// The form of a ds:Signature. Every property is looked for in the element's own subtree,
// so a following signature's properties never classify it.
int GetSignatureProfile(const CXmlNode& element, int mode);

// True for objects of the XAdES signature class.
bool IsSignatureXades(const Signature* signature);

}  // namespace QORCryptXmlLib
