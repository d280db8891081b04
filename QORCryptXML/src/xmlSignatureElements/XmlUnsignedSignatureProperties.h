#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/Signature.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlRenewedDigests.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesArchiveTimeStamp.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"
#include "foundation/qorstd/QORVector.h"

class CallbackLogger;

namespace QORCrypt2Lib {
class ValidationDataStore;
class VerifierCades;
}  // namespace QORCrypt2Lib

namespace QORTsp2Lib {
class TspClient;
}

namespace QORCryptXmlLib {

class SignerXades;
class VerifierXml;

// UnsignedSignatureProperties: time stamps, validation data and references,
// counter-signatures and renewed digests of one signature.
class XmlUnsignedSignatureProperties : public CXmlNode {
 public:
  XmlUnsignedSignatureProperties();
  // Copies share the counter-signature objects.
  XmlUnsignedSignatureProperties(const XmlUnsignedSignatureProperties& other);
  XmlUnsignedSignatureProperties& operator=(const XmlUnsignedSignatureProperties& other);
  ~XmlUnsignedSignatureProperties() override;

  void Clear();
  // Reads every known child in document order; unknown children are skipped.
  void Parse(xmlNodePtr node, XmlParser parser);

  // Writes UnsignedSignatureProperties under UnsignedProperties when the flags ask for
  // unsigned properties, and a SignatureTimeStamp from the signer's client at level 4
  // (its Id drawn from the signer's Id database).
  void Add(xmlNodePtr unsignedProperties, SignerXades& signer);
  // Stamps the signature's SignatureValue into its UnsignedSignatureProperties.
  void AddTimeStamp(const CXmlNode& signature, const CXmlString& signatureValueId, const CXmlString& newId,
                    QORTsp2Lib::TspClient* client);

  // Chooses the earliest valid signature time stamp (its time into *time). False when
  // there is none to verify; with stamps but none valid, throws the last failure as a
  // TspException, TimeStampOcspException or TimeStampException that refers to the
  // failed stamp with the latest time.
  bool VerifyTimestamps(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier,
                        std::int64_t* time);
  // The same with each token judged at its proof-of-existence time in the store; a valid
  // token's own time is recorded there.
  bool VerifyTimestamps(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier,
                        QORCrypt2Lib::ValidationDataStore* store, std::int64_t* time);
  // Counter-signatures (when the verifier asks for them), then the renewed digests.
  void VerifyCounterSignatures(const CXmlNode& signature, VerifierXml& verifier);
  // Renewed digests against the document, or against precomputed values for a split verifier.
  void VerifyRenewedDigests(const CXmlNode& signature, const VerifierXml& verifier);
  // Verifies the XAdES 1.4.1 archive time stamps, newest first, each at its proof-of-
  // existence time in the store; a verified one gives proof of existence to the properties
  // before it (older stamps included) and its time goes into *time. A failure becomes the
  // stamp's status and error and the loop goes on.
  // A split verifier compares with the stamps' precomputed digests.
  void VerifyArchiveTimeStamps(const CXmlNode& signature, const VerifierXml& verifier,
                               QORCrypt2Lib::ValidationDataStore* store, std::int64_t* time);

  const qorstd::QORVector<XmlXadesTimeStamp>& GetSignatureTimeStamps() const { return signatureTimeStamps_; }
  qorstd::QORVector<XmlXadesTimeStamp>& GetSignatureTimeStamps() { return signatureTimeStamps_; }
  const qorstd::QORVector<XmlXadesTimeStamp>& GetSigAndRefsTimeStamps() const {
    return sigAndRefsTimeStamps_;
  }
  const qorstd::QORVector<XmlXadesTimeStamp>& GetRefsOnlyTimeStamps() const { return refsOnlyTimeStamps_; }
  const qorstd::QORVector<XmlXadesArchiveTimeStamp>& GetArchiveTimeStamps132() const { return archive132_; }
  const qorstd::QORVector<XmlXadesArchiveTimeStamp>& GetArchiveTimeStamps141() const { return archive141_; }
  qorstd::QORVector<XmlXadesArchiveTimeStamp>& GetArchiveTimeStamps141() { return archive141_; }
  const qorstd::QORVector<XmlCompleteCertificateRefs>& GetCompleteCertificateRefs() const {
    return completeCertificateRefs_;
  }
  const qorstd::QORVector<XmlCompleteRevocationRefs>& GetCompleteRevocationRefs() const {
    return completeRevocationRefs_;
  }
  const qorstd::QORVector<XmlCertificateValues>& GetCertificateValues() const { return certificateValues_; }
  const qorstd::QORVector<XmlRevocationValues>& GetRevocationValues() const { return revocationValues_; }
  const qorstd::QORVector<std::shared_ptr<Signature>>& GetCounterSignatures() const {
    return counterSignatures_;
  }
  const qorstd::QORVector<XmlValidationData>& GetTimeStampValidationData() const { return validationData_; }
  const qorstd::QORVector<XmlRenewedDigests>& GetRenewedDigests() const { return renewedDigests_; }
  qorstd::QORVector<XmlRenewedDigests>& GetRenewedDigests() { return renewedDigests_; }
  // Index of the signature time stamp chosen by VerifyTimestamps; -1 when none.
  int GetChosenTimeStampIndex() const { return chosenIndex_; }

 private:
  qorstd::QORVector<XmlXadesTimeStamp> signatureTimeStamps_;
  qorstd::QORVector<XmlXadesTimeStamp> sigAndRefsTimeStamps_;
  qorstd::QORVector<XmlXadesTimeStamp> refsOnlyTimeStamps_;
  qorstd::QORVector<XmlXadesArchiveTimeStamp> archive132_;
  qorstd::QORVector<XmlXadesArchiveTimeStamp> archive141_;
  qorstd::QORVector<XmlCompleteCertificateRefs> completeCertificateRefs_;
  qorstd::QORVector<XmlCompleteRevocationRefs> completeRevocationRefs_;
  qorstd::QORVector<XmlCertificateValues> certificateValues_;
  qorstd::QORVector<XmlRevocationValues> revocationValues_;
  qorstd::QORVector<std::shared_ptr<Signature>> counterSignatures_;
  qorstd::QORVector<XmlValidationData> validationData_;
  qorstd::QORVector<XmlRenewedDigests> renewedDigests_;
  // Runs verify on each signature time stamp and chooses as VerifyTimestamps says.
  bool ChooseTimestamp(const std::function<std::int64_t(XmlXadesTimeStamp&)>& verify, std::int64_t* time);

  int chosenIndex_ = -1;
  std::unique_ptr<CallbackLogger> logger_;
};

}  // namespace QORCryptXmlLib
