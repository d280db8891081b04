/*
 * Reads, writes and verifies the unsigned properties of one XAdES signature. Parse sorts the child
 * elements into one list per kind, and the verification methods work on those lists, so it has to
 * run first; Add and AddTimeStamp go the other way and write to the XML tree without touching the
 * lists. Signature time stamps compete in ChooseTimestamp, which keeps one winner or throws a held
 * failure, whereas archive time stamps each get their own status and error. Both kinds exchange
 * proof-of-existence times through the ValidationDataStore, so a verified archive stamp can vouch
 * for the older ones looked at after it.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"

#include <libxml/xmlstring.h>

#include <ctime>
#include <string>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspException.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

// A split verifier compares with precomputed values instead of digesting the document.
bool IsSplit(const VerifierXml& verifier) {
  // The pointer form of dynamic_cast gives null for another verifier type instead of throwing.
  return dynamic_cast<const VerifierXmlSplit*>(&verifier) != nullptr;
}

// Parses node into a new element of type T appended to list.
template <typename T>
void Append(qorstd::QORVector<T>& list, xmlNodePtr node, const XmlParser& parser) {
  // Parse runs before push_back, so an element whose parsing throws does not end up in the list.
  T element;
  element.Parse(node, parser);
  list.push_back(element);
}

// The failure of one time stamp, kept by the kind it is thrown again as.
struct HeldFailure {
  enum Kind { kXml = 0, kCrypt = 1, kTsp = 2, kOcsp = 3 };
  bool set = false;
  Kind kind = kXml;
  std::int32_t code = 0;
  std::wstring text;

  // Copies number and message out of the exception, because the exception object is gone by the
  // time Throw runs after the loop.
  void Keep(Kind k, const qorstd::QORException& e) {
    set = true;
    kind = k;
    code = e.GetErrorNumber();
    text = e.GetMessage();
  }
  // Inside a catch block.
  void KeepCurrent() {
    // The bare throw raises the exception being handled again so that the typed handlers can sort
    // it; with no exception active it would call std::terminate. A later failure overwrites an
    // earlier one.
    try {
      throw;
    } catch (const QOROcsp2Lib::OcspException& e) {
      Keep(kOcsp, e);
    } catch (const QORTsp2Lib::TspException& e) {
      Keep(kTsp, e);
    } catch (const QORCrypt2Lib::CryptException& e) {
      Keep(kCrypt, e);
    } catch (const XmlException& e) {
      Keep(kXml, e);
    } catch (...) {
      // Keep needs a QORException to read from, so anything else is stored as XML error 101, and
      // the text of an older failure is wiped.
      set = true;
      kind = kXml;
      code = 101;
      text.clear();
    }
  }
  // Only kTsp and kOcsp have their own case; kCrypt and kXml both leave as TimeStampException. The
  // TspException carries number and text but no reference, so after it the stamp is found through
  // GetChosenTimeStampIndex.
  [[noreturn]] void Throw(std::intptr_t reference) const {
    switch (kind) {
      case kTsp:
        throw QORTsp2Lib::TspException(code, text.c_str());
      case kOcsp:
        throw TimeStampOcspException(reference, code, text.c_str());
      default:
        throw TimeStampException(reference, code, text.c_str());
    }
  }
};

// Compares the namespace URI and not the prefix, since a document is free to choose its prefixes.
// An element without a namespace does not match.
bool InNamespace(const xmlNode* node, const char* uri) {
  return node->ns != nullptr && xmlStrEqual(node->ns->href, BAD_CAST uri);
}

}  // namespace

XmlUnsignedSignatureProperties::XmlUnsignedSignatureProperties()
    : logger_(MakeXmlLogger(L"XmlUnsignedSignatureProperties")) {
  Clear();
  logger_->LogDebug(L"XmlUnsignedSignatureProperties(): konstruktor");
}

// The logger is a unique_ptr and cannot be copied, so the copy makes its own; the lists come
// through the assignment operator.
XmlUnsignedSignatureProperties::XmlUnsignedSignatureProperties(const XmlUnsignedSignatureProperties& other)
    : CXmlNode(other), logger_(MakeXmlLogger(L"XmlUnsignedSignatureProperties")) {
  *this = other;
}

// A new data member has to be added here and in Clear, or copies lose it and a second Parse keeps
// old data. The target keeps its own logger_.
XmlUnsignedSignatureProperties& XmlUnsignedSignatureProperties::operator=(
    const XmlUnsignedSignatureProperties& other) {
  if (this == &other) return *this;
  CXmlNode::operator=(other);
  signatureTimeStamps_ = other.signatureTimeStamps_;
  sigAndRefsTimeStamps_ = other.sigAndRefsTimeStamps_;
  refsOnlyTimeStamps_ = other.refsOnlyTimeStamps_;
  archive132_ = other.archive132_;
  archive141_ = other.archive141_;
  completeCertificateRefs_ = other.completeCertificateRefs_;
  completeRevocationRefs_ = other.completeRevocationRefs_;
  certificateValues_ = other.certificateValues_;
  revocationValues_ = other.revocationValues_;
  counterSignatures_ = other.counterSignatures_;
  validationData_ = other.validationData_;
  renewedDigests_ = other.renewedDigests_;
  // The index still fits after the copy, since the stamps are copied in the same order.
  chosenIndex_ = other.chosenIndex_;
  return *this;
}

XmlUnsignedSignatureProperties::~XmlUnsignedSignatureProperties() {
  logger_->LogDebug(L"~XmlUnsignedSignatureProperties: destruktor");
}

void XmlUnsignedSignatureProperties::Clear() {
  signatureTimeStamps_.clear();
  sigAndRefsTimeStamps_.clear();
  refsOnlyTimeStamps_.clear();
  archive132_.clear();
  archive141_.clear();
  completeCertificateRefs_.clear();
  completeRevocationRefs_.clear();
  certificateValues_.clear();
  revocationValues_.clear();
  counterSignatures_.clear();
  validationData_.clear();
  renewedDigests_.clear();
  // The old index would point into an emptied list.
  chosenIndex_ = -1;
}

void XmlUnsignedSignatureProperties::Parse(xmlNodePtr node, XmlParser parser) {
  // The null check comes before Clear, so a null node leaves the earlier content in place. A throw
  // further down leaves the object with the children read until then.
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  for (xmlNodePtr child = parser.GetFirstChild(node, true); child != nullptr;
       child = parser.GetNextSibling(child, true)) {
    if (parser.IsNode(child, "CounterSignature", true)) {
      // A CounterSignature without a child and a failed Create both end as a null pointer and so
      // as error 314, which stops the whole Parse.
      xmlNodePtr signature = parser.GetFirstChild(child, true);
      std::unique_ptr<Signature> created = signature == nullptr ? nullptr : Signature::Create(signature, 1);
      if (!created) ThrowXmlException(314, L"Nepodarilo se naparsovat countersignature");
      counterSignatures_.push_back(std::shared_ptr<Signature>(std::move(created)));
    } else if (parser.IsNode(child, "SignatureTimeStamp", true)) {
      Append(signatureTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "CompleteCertificateRefs", true)) {
      Append(completeCertificateRefs_, child, parser);
    } else if (parser.IsNode(child, "CompleteRevocationRefs", true)) {
      Append(completeRevocationRefs_, child, parser);
    } else if (parser.IsNode(child, "SigAndRefsTimeStamp", true)) {
      Append(sigAndRefsTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "RefsOnlyTimeStamp", true)) {
      Append(refsOnlyTimeStamps_, child, parser);
    } else if (parser.IsNode(child, "CertificateValues", true)) {
      Append(certificateValues_, child, parser);
    } else if (parser.IsNode(child, "RevocationValues", true)) {
      Append(revocationValues_, child, parser);
    } else if (parser.IsNode(child, "ArchiveTimeStamp", true)) {
      // XAdES 1.3.2 and 1.4.1 use the same local name, so the namespace decides the list.
      // VerifyArchiveTimeStamps reads only archive141_.
      XmlXadesArchiveTimeStamp stamp;
      stamp.Parse(child, parser);
      if (InNamespace(child, kXades141Namespace)) {
        archive141_.push_back(stamp);
      } else if (InNamespace(child, kXades132Namespace)) {
        archive132_.push_back(stamp);
      } else {
        ThrowXmlException(314, L"ArchiveTimeStamp with invalid namespace.");
      }
    } else if (parser.IsNode(child, "RenewedDigests", true)) {
      Append(renewedDigests_, child, parser);
    } else if (parser.IsNode(child, "TimeStampValidationData", true)) {
      Append(validationData_, child, parser);
    }
  }
}

void XmlUnsignedSignatureProperties::Add(xmlNodePtr unsignedProperties, SignerXades& signer) {
  // Either flag is enough to create the element. With kXadesSignatureTimeStamp but a level of
  // kXadesEpes or lower, the element is written and no stamp goes into it.
  if ((signer.m_xadesFlags & (kXadesUnsignedProperties | kXadesSignatureTimeStamp)) == 0) return;
  const bool stamps = (signer.m_xadesFlags & kXadesSignatureTimeStamp) != 0 &&
                      signer.m_signatureLevel > cptxSignLevelXadesEpes;
  QORTsp2Lib::TspClient* client =
      signer.m_signerCades == nullptr ? nullptr : signer.m_signerCades->GetTspClient();
  // A stamp that cannot be asked for leaves the template as it was.
  if (stamps && client == nullptr) {
    logger_->LogError(L"Add: Bad parameter - pTspClient is null");
    ThrowXmlException(102, L"XmlXadesTimeStamp::Add - pTspClient == NULL");
  }
  // A missing parent yields the same null as a failed template call, so AddTemplateElement has one
  // kind of failure to deal with.
  AddTemplateElement(
      [&] {
        return unsignedProperties != nullptr
                   ? mrvXmlSecTmplUnsignedPropAddUnsignedSignProp(unsignedProperties)
                   : nullptr;
      },
      *logger_, L"Add: Nepovedlo se přidat element UnsignedSignatureProperties",
      L"Nepovedlo se přidat element UnsignedSignatureProperties");
  if (!stamps) return;
  logger_->LogDebug(L"Sign: přidávám časové razítko do SignatureTimeStamp elementu");
  const XmlParser parser;
  const CXmlNode& signature = signer.m_signatureNode;
  CXmlString id;
  signer.MakeUniqueId(id, parser.GetAttribute(signature.GetNode(), "Id"), "Timestamp");
  CXmlNode signatureValue;
  signature.FindChildElement(signatureValue, "SignatureValue", kDSigNamespace);
  AddTimeStamp(signature, parser.GetAttribute(signatureValue.GetNode(), "Id"), id, client);
}

void XmlUnsignedSignatureProperties::AddTimeStamp(const CXmlNode& signature,
                                                  const CXmlString& signatureValueId, const CXmlString& newId,
                                                  QORTsp2Lib::TspClient* client) {
  logger_->LogDebug(
      L"AddTimeStamp: vytvořit instanci časového razítka, přidat do vektoru a zavolat metodu pro vložení do "
      L"xml");
  // The stamp is a local object that writes into the tree under signature. signatureTimeStamps_
  // does not grow, so VerifyTimestamps sees the new stamp only after another Parse.
  XmlXadesTimeStamp stamp;
  stamp.Add(signature, signatureValueId, newId, client, nullptr);
}

// Runs verify on every stamp, even after one has passed, because a later one in the list may have
// an earlier time. verify returns the time of a valid stamp and reports failure by throwing. For
// example, stamps with times 300 (fails), 200 and 100 (both valid) move chosenIndex_ from 0 to 1
// to 2, and *time becomes 100.
bool XmlUnsignedSignatureProperties::ChooseTimestamp(
    const std::function<std::int64_t(XmlXadesTimeStamp&)>& verify, std::int64_t* time) {
  if (signatureTimeStamps_.empty()) {
    logger_->LogInfo(L"VerifyTimestamps: podpis neobsahuje žádná časová razítka.");
    return false;
  }
  chosenIndex_ = -1;
  bool found = false;
  std::int64_t best = 0;
  HeldFailure held;
  for (std::size_t i = 0; i < signatureTimeStamps_.size(); ++i) {
    XmlXadesTimeStamp& stamp = signatureTimeStamps_[i];
    try {
      const std::int64_t stampTime = verify(stamp);
      // The first valid stamp replaces a failed one whatever its time, since best may still hold
      // the time of a failure. On equal times the stamp that comes first in the list stays.
      if (!found || std::difftime(static_cast<std::time_t>(stampTime), static_cast<std::time_t>(best)) < 0) {
        chosenIndex_ = static_cast<int>(i);
        best = stampTime;
        found = true;
      }
    } catch (...) {
      held.KeepCurrent();
      // Failed stamps count only until a valid one is found. Failures at 50 and 80 leave index 1
      // chosen; a lone failure with time 0 is not above the starting value and leaves chosenIndex_
      // at -1.
      if (!found &&
          std::difftime(static_cast<std::time_t>(stamp.GetTime()), static_cast<std::time_t>(best)) > 0) {
        chosenIndex_ = static_cast<int>(i);
        best = stamp.GetTime();
      }
    }
  }
  if (found) {
    logger_->LogInfo(L"VerifyTimestamps: Bylo nalezeno platné časové razítko.");
    if (time != nullptr) *time = best;
    return true;
  }
  logger_->LogInfo(L"VerifyTimestamps: Žádné z vložených časových razítek není platné.");
  // The reference is the address of an element inside signatureTimeStamps_, so it is good only
  // while this object lives and the list is unchanged. Failures at 80 and then 50 give the address
  // of the first stamp with the number and text of the second.
  const std::intptr_t reference =
      chosenIndex_ < 0 ? 0 : reinterpret_cast<std::intptr_t>(&signatureTimeStamps_[chosenIndex_]);
  held.Throw(reference);
}

bool XmlUnsignedSignatureProperties::VerifyTimestamps(const CXmlNode& signature,
                                                      const QORCrypt2Lib::VerifierCades* verifier,
                                                      std::int64_t* time) {
  return ChooseTimestamp(
      [&](XmlXadesTimeStamp& stamp) {
        stamp.Verify(signature, verifier);
        return stamp.GetTime();
      },
      time);
}

bool XmlUnsignedSignatureProperties::VerifyTimestamps(const CXmlNode& signature,
                                                      const QORCrypt2Lib::VerifierCades* verifier,
                                                      QORCrypt2Lib::ValidationDataStore* store,
                                                      std::int64_t* time) {
  // A missing store is an error only when there are stamps to judge; without stamps
  // ChooseTimestamp returns false.
  if (store == nullptr && !signatureTimeStamps_.empty()) {
    logger_->LogError(L"VerifyTimestamps: pStore == NULL");
    ThrowXmlException(102, L"pStore == NULL");
  }
  return ChooseTimestamp(
      [&](XmlXadesTimeStamp& stamp) {
        // Thrown inside the callback, this counts as the failure of one stamp and does not stop
        // the others.
        if (stamp.GetTimeStamp() == nullptr) ThrowXmlException(101, L"m_pTimeStamp == NULL");
        QORCrypt2Lib::TimeStampVerificationData data;
        data.SetTimeStamp(stamp.GetTimeStamp());
        // The result of the lookup is not tested: proven stays 0 unless the store fills it in, and
        // that value is handed on as the verification time.
        std::int64_t proven = 0;
        store->FindSignatureTimeStampPOE(*stamp.GetTimeStamp(), proven);
        data.SetVerificationTime(&proven);
        stamp.Verify(signature, verifier, &data, store);
        const std::int64_t genTime = stamp.GetTimeStamp()->GetTime();
        // Recorded only after Verify has returned, so a token that fails adds no proof of
        // existence here.
        store->AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), genTime);
        return genTime;
      },
      time);
}

void XmlUnsignedSignatureProperties::VerifyCounterSignatures(const CXmlNode& signature,
                                                             VerifierXml& verifier) {
  logger_->LogDebug(L"Verify: volám metodu na ověření CounterSignatures.");
  // The flag covers the counter-signatures only; the renewed digests are checked either way. An
  // exception from a counter-signature ends the call before they are reached.
  if (verifier.GetVerifyCounterSignatures()) {
    for (const std::shared_ptr<Signature>& counterSignature : counterSignatures_)
      counterSignature->Verify(verifier);
  }
  VerifyRenewedDigests(signature, verifier);
}

void XmlUnsignedSignatureProperties::VerifyRenewedDigests(const CXmlNode& signature,
                                                          const VerifierXml& verifier) {
  const bool split = IsSplit(verifier);
  // No status is kept per element as with archive stamps: an exception from one leaves the loop at
  // once.
  for (const XmlRenewedDigests& renewed : renewedDigests_) {
    if (split) {
      renewed.VerifySplit();
    } else {
      renewed.Verify(signature);
    }
  }
}

void XmlUnsignedSignatureProperties::VerifyArchiveTimeStamps(const CXmlNode& signature,
                                                             const VerifierXml& verifier,
                                                             QORCrypt2Lib::ValidationDataStore* store,
                                                             std::int64_t* time) {
  // With no 1.4.1 stamps a null store is accepted and *time is left alone.
  if (archive141_.empty()) return;
  if (store == nullptr) {
    logger_->LogError(L"VerifyArchiveTimeStamps: pStore == NULL");
    ThrowXmlException(102, L"pStore == NULL");
  }
  const bool split = IsSplit(verifier);
  // The loop runs from the end of the list so that a verified stamp has recorded its proof of
  // existence before an older stamp looks up its own. Testing before decrementing suits the
  // unsigned index: three stamps give 2, 1, 0.
  for (std::size_t i = archive141_.size(); i-- > 0;) {
    XmlXadesArchiveTimeStamp& stamp = archive141_[i];
    QORCrypt2Lib::TimeStampVerificationData data;
    data.SetTimeStamp(stamp.GetTimeStamp());
    std::int64_t proven = 0;
    if (stamp.GetTimeStamp() != nullptr) store->FindArchiveTimeStampPOE(*stamp.GetTimeStamp(), proven);
    data.SetVerificationTime(&proven);
    try {
      if (split) {
        stamp.VerifySplit(verifier.GetVerifierCades(), &data, store);
      } else {
        stamp.VerifyDigest(signature, verifier.GetVerifierCades(), &data, store);
      }
      const std::int64_t genTime = stamp.GetTimeStamp()->GetTime();
      // Each verified stamp overwrites *time, so it ends up with the time of the verified stamp
      // nearest the start of the list.
      if (time != nullptr) *time = genTime;
      stamp.SetStatus(XmlXadesTimeStamp::kValid);
      // This stands inside the try, so an exception here turns the status just set back to
      // kInvalid.
      stamp.AddPOEToPrecedingProperties(*this, store, genTime);
    } catch (const TimeStampOcspException& e) {
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      const QORExceptionWrapper<TimeStampOcspException> kept(e);
      stamp.SetError(&kept);
    } catch (const QOROcsp2Lib::OcspException& e) {
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      const QORExceptionWrapper<QOROcsp2Lib::OcspException> kept(e);
      stamp.SetError(&kept);
    } catch (const QORTsp2Lib::TspException& e) {
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      const QORExceptionWrapper<QORTsp2Lib::TspException> kept(e);
      stamp.SetError(&kept);
    } catch (const QORCrypt2Lib::CryptException& e) {
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      stamp.SetError(&e);
    } catch (const XmlException& e) {
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      stamp.SetError(&e);
    } catch (...) {
      // An exception of another type is not stored as the stamp's error but thrown on, so the
      // older stamps are not looked at.
      stamp.SetStatus(XmlXadesTimeStamp::kInvalid);
      logger_->LogError(L"Unrecognized exception occured during the timestamp verification process.");
      throw;
    }
  }
}

}  // namespace QORCryptXmlLib
