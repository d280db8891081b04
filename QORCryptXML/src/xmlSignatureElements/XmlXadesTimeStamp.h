#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "QORCrypt2/src/internal/QORExceptionWrapper.h"
#include "QORCryptXML/src/xml/CXmlNode.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlReference.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/qorstd/QORException.h"

class CallbackLogger;

namespace QORTsp2Lib {
class TspClient;
}

namespace QORCrypt2Lib {
class ExceptionHolder;
class TimeStampVerificationData;
class ValidationDataStore;
class VerifierCades;
class VerifierTimeStamp;
class X509Chain;
}  // namespace QORCrypt2Lib

namespace QORCryptXmlLib {

// Time-stamp and OCSP failures kept by the XML library: thrown again with their own type.
template <typename T>
using QORExceptionWrapper = QORCrypt2Lib::QORExceptionWrapper<T>;

// A failed time stamp of a signature, with the time-stamp element it concerns (0: none).
class TimeStampException : public XmlException {
 public:
  TimeStampException(std::intptr_t reference, std::int32_t code, const wchar_t* message);
  TimeStampException(const TimeStampException&) = default;
  TimeStampException& operator=(const TimeStampException&) = default;
  ~TimeStampException() override;
  qorstd::QORException* Clone() const override;
  [[noreturn]] void Throw() const override;
  std::intptr_t GetReference() const { return reference_; }

 private:
  std::intptr_t reference_ = 0;
};

// An OCSP failure of a signature's time stamps, with the time-stamp element it concerns
// (0: none). Clone and Throw are the OCSP exception's, so they give a plain
// OcspException; QORExceptionWrapper<TimeStampOcspException> rethrows the full type.
class TimeStampOcspException : public QOROcsp2Lib::OcspException {
 public:
  TimeStampOcspException(std::intptr_t reference, std::int32_t code, const wchar_t* message);
  TimeStampOcspException(const TimeStampOcspException&) = default;
  TimeStampOcspException& operator=(const TimeStampOcspException&) = default;
  ~TimeStampOcspException() override;
  std::intptr_t GetReference() const { return reference_; }

 private:
  std::intptr_t reference_ = 0;
};

// Inside a catch block: holds the exception being handled unless one is held already,
// the XML library's TimeStampOcspException in its wrapper, anything else as the crypto
// core's holder does.
void HoldFirstXmlException(QORCrypt2Lib::ExceptionHolder& holder);

// The XAdES time-stamp elements: an EncapsulatedTimeStamp token over canonicalised parts
// of the signature. This class itself stamps the SignatureValue (SignatureTimeStamp).
class XmlXadesTimeStamp : public CXmlNode {
 public:
  enum Status { kNotVerified = 0, kValid = 1, kInvalid = 3 };
  // Texts of the failures of one canonicalisation.
  struct CanonicalizationTexts {
    const wchar_t* contextFailed;
    const wchar_t* defaultMethodInfo;
    const wchar_t* createFailed;
    const wchar_t* methodUnreadable;
    const wchar_t* nodeSetFailed;
    const wchar_t* executeFailed;
  };

  XmlXadesTimeStamp();
  XmlXadesTimeStamp(const XmlXadesTimeStamp& other);
  // Copies everything but the kept error (token and chain as deep copies).
  XmlXadesTimeStamp& operator=(const XmlXadesTimeStamp& other);
  ~XmlXadesTimeStamp() override;

  void Clear();
  // Reads the first EncapsulatedTimeStamp; none leaves the object without a token. An
  // empty or non-Base64 value gives 111; undecodable DER the time-stamp library's code.
  void Parse(xmlNodePtr node, XmlParser parser);
  // Stamps the canonical SignatureValue of the signature through the client and appends
  // a SignatureTimeStamp to parent (default: the signature's own UnsignedSignatureProperties).
  // The document is untouched unless the stamp was obtained.
  void Add(const CXmlNode& signature, const CXmlString& signatureValueId, const CXmlString& newId,
           QORTsp2Lib::TspClient* client, xmlNodePtr parent);
  // The canonical form of the signature's SignatureValue, by this element's
  // CanonicalizationMethod (Canonical XML 1.0 without one).
  std::vector<unsigned char> GetCanonicalizedSignatureValueNode(const CXmlNode& signature) const;
  // Verifies the token over the canonical SignatureValue at the verifier's time; keeps the
  // token's time and the TSA path. A failure of the data comes before the verifier's.
  void Verify(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier);
  // The same with the proofs of existence of the store, at the data's verification time;
  // the TSA path goes into the data, also when the verification fails.
  virtual void Verify(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier,
                      QORCrypt2Lib::TimeStampVerificationData* data,
                      QORCrypt2Lib::ValidationDataStore* store);

  const std::vector<unsigned char>& GetTokenBytes() const { return tokenBytes_; }
  std::int64_t GetTime() const { return time_; }
  const QORTsp2Lib::TspTimeStamp* GetTimeStamp() const { return token_.get(); }
  const QORCrypt2Lib::X509Chain* GetChain() const { return chain_.get(); }
  int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  const qorstd::QORException* GetError() const { return error_.get(); }
  void SetError(const qorstd::QORException* error);
  std::int64_t GetVerificationTime() const { return verificationTime_; }

 protected:
  // The canonical form of start with its subtree (null: the whole document), comments
  // included, by this element's CanonicalizationMethod child, or Canonical XML 1.0 when
  // there is none or useDefault.
  std::vector<unsigned char> Canonicalize(xmlDocPtr document, xmlNodePtr start, bool useDefault,
                                          const CanonicalizationTexts& texts) const;
  // Runs check with a verifier of the data's token and a copy of verifier at the data's
  // verification time; the TSA path goes into the data in every case, a held failure is
  // thrown before the check's own.
  void VerifyWithData(
      const QORCrypt2Lib::VerifierCades& verifier, QORCrypt2Lib::TimeStampVerificationData& data,
      const QORCrypt2Lib::ExceptionHolder& held,
      const std::function<void(QORCrypt2Lib::VerifierTimeStamp&, const QORCrypt2Lib::VerifierCades&,
                               std::unique_ptr<QORCrypt2Lib::X509Chain>*)>& check);

  // Referenced bytes that parse as XML (safely) in canonical form by this element's
  // method; any other bytes unchanged.
  std::vector<unsigned char> CanonicalizeReferenced(const qorstd::QORByteArray& bytes) const;
  // The digest of data by the algorithm of this token's message imprint (no token: 101
  // with noTokenText; a failed digest: 116 with failedText).
  std::vector<unsigned char> ImprintDigest(const std::vector<unsigned char>& data, const wchar_t* noTokenText,
                                           const wchar_t* failedText) const;
  // Verifies the data's token against the digest at the data's verification time; the
  // TSA path goes into the data in every case.
  void VerifyTokenDigest(const std::vector<unsigned char>& digest,
                         const QORCrypt2Lib::VerifierCades* verifier,
                         QORCrypt2Lib::TimeStampVerificationData* data,
                         QORCrypt2Lib::ValidationDataStore* store);

  std::vector<unsigned char> tokenBytes_;
  std::int64_t time_ = 0;
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token_;
  std::unique_ptr<QORCrypt2Lib::X509Chain> chain_;
  std::unique_ptr<CallbackLogger> logger_;
  int status_ = kNotVerified;
  std::unique_ptr<qorstd::QORException> error_;
  std::int64_t verificationTime_ = 0;

 private:
  std::vector<unsigned char> CanonicalSignatureValue(const CXmlNode& signature, bool useDefault) const;
  // The canonical SignatureValue; a failure is held (the first one only) and gives no bytes.
  std::vector<unsigned char> HeldSignatureValue(const CXmlNode& signature,
                                                QORCrypt2Lib::ExceptionHolder& held) const;
};

// AllDataObjectsTimeStamp: a token over the data of every SignedInfo reference but the
// SignedProperties one, in document order, each XML result in canonical form.
class XmlAllDataObjectsTimeStamp : public XmlXadesTimeStamp {
 public:
  XmlAllDataObjectsTimeStamp();
  XmlAllDataObjectsTimeStamp(const XmlAllDataObjectsTimeStamp& other);
  XmlAllDataObjectsTimeStamp& operator=(const XmlAllDataObjectsTimeStamp& other);
  ~XmlAllDataObjectsTimeStamp() override;

  std::vector<unsigned char> GetAllDataObjectsTimeStampData(
      const qorstd::QORVector<XmlReference>& references) const;
  // The digest of that data with the algorithm of this token's message imprint (no token: 101).
  std::vector<unsigned char> GetAllDataObjectsTimeStampDataDigest(
      const qorstd::QORVector<XmlReference>& references) const;
  // Verifies the data's token against the digest at the data's verification time; the TSA
  // path goes into the data, also when the verification fails.
  void VerifyDigest(const qorstd::QORVector<XmlReference>& references,
                    const QORCrypt2Lib::VerifierCades* verifier,
                    QORCrypt2Lib::TimeStampVerificationData* data, QORCrypt2Lib::ValidationDataStore* store);
  void VerifyDigest(const std::vector<unsigned char>& digest, const QORCrypt2Lib::VerifierCades* verifier,
                    QORCrypt2Lib::TimeStampVerificationData* data, QORCrypt2Lib::ValidationDataStore* store);
};

}  // namespace QORCryptXmlLib
