/*
 * Reads and verifies an XML signature that carries XAdES qualifying properties, on top of the
 * plain level done by SignatureDSig. Parsing collects the QualifyingProperties from the ds:Object
 * children and gives each DataObjectFormat to the reference it names. Both verification paths
 * begin with schema validation and a check that SignedProperties is itself signed. Verify then
 * moves the signature check to the time proven by the time stamp, while VerifyWithValidationData
 * gathers proofs of existence in m_pStore and judges time stamps and certificate against them.
 * Steps that pass are recorded in m_flags, and failures found here are thrown as XmlException.
 */
#include "QORCryptXML/src/xml/SignatureXades.h"

#include <exception>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "foundation/logging/CallbackLogger.h"

namespace QORCryptXmlLib {
namespace {

// Compared with > against m_xadesType: type 3 asks for no signature time stamps, type 4 is the
// first that does.
constexpr int kFormWithTimeStamps = 3;
// Also compared with >, so type 5 needs no archive time stamp and type 6 does.
constexpr int kFormWithArchiveTimeStamps = 5;

}  // namespace

// Parse runs in the constructor body, when the logger exists and virtual calls already resolve to
// this class, so the base parser reaches the ValidateSchema override below.
SignatureXades::SignatureXades(xmlNodePtr node) : xadesLogger_(MakeXmlLogger(L"SignatureXades")) {
  Parse(node);
}

// The logger is held by unique_ptr and cannot be copied, so the copy makes its own. Clone relies
// on this constructor.
SignatureXades::SignatureXades(const SignatureXades& other)
    : SignatureDSig(other),
      m_qualifyingProperties(other.m_qualifyingProperties),
      xadesLogger_(MakeXmlLogger(L"SignatureXades")) {}

SignatureXades::~SignatureXades() = default;

std::unique_ptr<Signature> SignatureXades::Clone() const { return std::make_unique<SignatureXades>(*this); }

void SignatureXades::ValidateSchema(xmlNodePtr node) {
  const std::string schemaPath = GetSchemaPath(kSchemaXades141);
  std::wstring failure = L"Signature element is not schema valid";
  // A null node short-circuits the validator, so the default failure text is what gets thrown;
  // otherwise the validator receives the text and may replace it.
  if (node == nullptr || !XmlSchemaValidator(schemaPath, CXmlNode(node), &failure)) {
    if (xadesLogger_->IsErrorEnabled())
      xadesLogger_->LogError(L"Verify: element Signature neodpovídá XML schématu.");
    ThrowXmlException(273, failure);
  }
}

// Narrows the base class's answer: what the base accepts is still refused when it is a
// QualifyingProperties or QualifyingPropertiesReference element, because those hold signature
// metadata and not signed data.
bool SignatureXades::FindReferencedObject(xmlNodePtr node) const {
  if (!SignatureDSig::FindReferencedObject(node)) return false;
  XmlParser xades = CreateXadesParser();
  return !xades.IsNode(node, "QualifyingProperties", true) &&
         !xades.IsNode(node, "QualifyingPropertiesReference", true);
}

void SignatureXades::Parse(xmlNodePtr node) {
  if (xadesLogger_->IsDebugEnabled()) xadesLogger_->LogDebug(L"Parse");
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Parse is public and can run again on the same object; clearing first keeps properties of an
  // earlier element from mixing with the new ones.
  m_qualifyingProperties.Clear();
  // Validates against the XAdES schema (this class's slot) before anything is read.
  SignatureDSig::Parse(node);
  XmlParser dsig = CreateDSigParser();
  XmlParser xades = CreateXadesParser();
  if (dsig.GetFirstChild(node, true) == nullptr)
    ThrowXmlException(313, L"Signature element has no childrens.");
  for (xmlNodePtr child = dsig.GetFirstChild(node, true); child != nullptr;
       child = dsig.GetNextSibling(child, true)) {
    // Other children of Signature are left to the base parser. QualifyingProperties is recognised
    // only as the first child of an Object.
    if (!dsig.IsNode(child, "Object", true)) continue;
    xmlNodePtr first = dsig.GetFirstChild(child, true);
    if (first != nullptr && xades.IsNode(first, "QualifyingProperties", true))
      m_qualifyingProperties.Parse(first, xades);
  }
  // Each DataObjectFormat goes to the reference its ObjectReference names.
  auto& references = m_signedInfo.GetReferences();
  for (const XmlDataObjectFormat& format :
       m_qualifyingProperties.SignedProperties.SignedDataObjectProperties.GetDataObjectFormats()) {
    // ObjectReference is a same-document URI while a reference stores a bare Id, so the hash is
    // removed before comparing: "#ref-1" becomes "ref-1" and matches the Reference whose Id is
    // "ref-1".
    CXmlString id = format.ObjectReference;
    id.StripHashPrefix();
    bool linked = false;
    for (XmlReference& reference : references) {
      if (reference.GetId() == id) {
        reference.GetDataObjectFormat() = format;
        linked = true;
        break;
      }
    }
    if (linked || !references.empty()) continue;
    for (XmlManifest& manifest : m_manifests) {
      for (XmlReference& reference : manifest.GetReferences()) {
        if (reference.GetId() == id) {
          reference.GetDataObjectFormat() = format;
          break;
        }
      }
    }
  }
}

void SignatureXades::RequireSignedPropertiesReference() {
  // Must precede the xmlGetID lookup below: without a DTD, libxml2 does not know which attributes
  // are Ids, and the lookup would find nothing.
  RegisterReferencedIds(GetNode());
  const xmlNode* own = m_qualifyingProperties.SignedProperties.GetNode();
  int found = 0;
  bool resolves = false;
  for (const XmlReference& reference : m_signedInfo.GetReferences()) {
    if (reference.GetType() != kReferenceSignedProperties) continue;
    ++found;
    CXmlString id = reference.GetUri();
    // A SignedProperties reference that is not a "#id" URI has already been counted but cannot
    // resolve, so it leads to the exception below.
    if (id.GetChars() == nullptr || id.GetChars()[0] != '#') continue;
    id.StripHashPrefix();
    xmlAttrPtr attribute = xmlGetID(GetNode()->doc, id.Get());
    // Compares element identity, not just the Id text: the attribute's parent must be the very
    // node that was parsed into m_qualifyingProperties. Otherwise the signature could cover one
    // SignedProperties element while the values used come from another.
    resolves = own != nullptr && attribute != nullptr && attribute->parent == own;
  }
  // resolves keeps the result of the last reference examined, which is meaningful because found
  // must be exactly 1; with two references of this type the count alone fails the check.
  if (found != 1 || !resolves) {
    xadesLogger_->LogError(L"Verify: SignedProperties are not signed by exactly one reference");
    ThrowXmlException(313, L"SignedProperties element is not referenced by the signature.");
  }
}

std::int64_t SignatureXades::VerifySignatureTimeStamps(const QORCrypt2Lib::VerifierCades& verifier,
                                                       QORCrypt2Lib::ValidationDataStore* store) {
  XmlUnsignedSignatureProperties& properties =
      m_qualifyingProperties.UnsignedProperties.UnsignedSignatureProperties;
  std::int64_t time = 0;
  // The store picks the overload: Verify passes null, VerifyWithValidationData passes m_pStore. A
  // false result means there was no stamp to verify and becomes error 322.
  const bool verified = store == nullptr ? properties.VerifyTimestamps(*this, &verifier, &time)
                                         : properties.VerifyTimestamps(*this, &verifier, store, &time);
  if (!verified) {
    xadesLogger_->LogError(L"Verify: the signature carries no SignatureTimeStamp");
    ThrowXmlException(322, L"Signature time stamp is missing.");
  }
  return time;
}

void SignatureXades::Verify(VerifierXml& verifier) {
  switch (verifier.m_xadesType) {
    case cptxXadesTypeT:
      xadesLogger_->LogInfo(L"Verify: požadováno ověření cptxXadesTypeT");
      break;
    case cptxXadesTypeBES:
      xadesLogger_->LogInfo(L"Verify: požadováno ověření cptxXadesTypeBES");
      break;
    case cptxXadesTypeDefault:
      xadesLogger_->LogInfo(L"Verify: požadováno ověření cptxXadesTypeDefault");
      break;
    default:
      xadesLogger_->LogError(L"Verify: neznámý cptxXadesType");
  }
  xadesLogger_->LogDebug(L"Verify: nastavuji Verifier do instance SignatureXades");
  if (GetNode() == nullptr) {
    xadesLogger_->LogError(L"Verify: Signature element nebyl nastaven");
    ThrowXmlException(317, L"Signature element is not set");
  }
  QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  if (cades == nullptr) ThrowXmlException(102, L"verifier.GetVerifierCades() == NULL");
  SetVerificationTime(cades->GetVerifyTime());
  ValidateSchema(GetNode());
  RequireSignedPropertiesReference();

  // A time stamp failure is held here instead of ending the method, so the signature level is
  // still run before the exception leaves at the end.
  QORCrypt2Lib::ExceptionHolder held;
  std::int64_t stampTime = 0;
  if (verifier.m_xadesType > kFormWithTimeStamps) {
    xadesLogger_->LogDebug(L"Verify: volám metodu na ověření časových razítek.");
    QORCrypt2Lib::RunHeld(held, [&] {
      // If this throws, stampTime stays 0 and the flag stays unset, and the signature is then
      // checked with the caller's own time and policy.
      stampTime = VerifySignatureTimeStamps(*cades, nullptr);
      m_flags |= kFlagSignatureTimeStampsVerified;
    });
  }
  std::unique_ptr<VerifierXml> clone = verifier.Clone();
  QORCrypt2Lib::X509ChainPolicy policy;
  // The time and policy are changed on local copies, so the caller's verifier keeps its settings.
  // policy is declared before atStampTime, which is given its address, and so outlives it.
  QORCrypt2Lib::VerifierCades atStampTime(*cades);
  if (stampTime != 0 && cades->GetChainPolicy() != nullptr) {
    policy = *cades->GetChainPolicy();
    atStampTime.SetChainPolicy(&policy);
    atStampTime.SetVerifyTime(stampTime);
    clone->SetVerifierCades(&atStampTime);
  }
  QORCrypt2Lib::RunYieldingToHeld(held, [&] {
    VerifyDSigLevel(*clone);
    const QORCrypt2Lib::X509Certificate signer = GetSignerCertificate(*clone);
    m_qualifyingProperties.SignedProperties.SignedSignatureProperties.Verify(signer, &clone->m_xadesType);
    m_qualifyingProperties.UnsignedProperties.UnsignedSignatureProperties.VerifyCounterSignatures(*this,
                                                                                                  *clone);
  });
  held.RethrowIfSet();
}

// Runs in a fixed order, because later steps read what earlier ones put into m_pStore: initial
// proofs, signature value, archive time stamps, signature time stamps, then the certificate.
// Nothing is held back here, so the first exception ends the run, and each flag is set only after
// its own step has passed.
void SignatureXades::VerifyWithValidationData(VerifierXml& verifier,
                                              QORCrypt2Lib::ValidationDataStore* store) {
  if (GetNode() == nullptr) {
    xadesLogger_->LogError(L"Verify: Signature element nebyl nastaven");
    ThrowXmlException(317, L"Signature element is not set");
  }
  QORCrypt2Lib::VerifierCades* cades = verifier.GetVerifierCades();
  if (cades == nullptr) ThrowXmlException(102, L"verifier.GetVerifierCades() == NULL");
  if (store == nullptr) ThrowXmlException(102, L"store == NULL");
  const std::int64_t time = VerificationTimeOf(*cades);
  SetVerificationTime(time);
  ValidateSchema(GetNode());
  RequireSignedPropertiesReference();
  // From here on the checks use m_pStore; the store passed in serves only as input to this call.
  PrepareValidationData(verifier, *store, time);
  VerifySignatureUsingKeyInfoCertificate(verifier);
  XmlUnsignedSignatureProperties& properties =
      m_qualifyingProperties.UnsignedProperties.UnsignedSignatureProperties;
  if (verifier.m_xadesType > kFormWithArchiveTimeStamps) {
    std::int64_t archiveTime = 0;
    properties.VerifyArchiveTimeStamps(*this, verifier, m_pStore.get(), &archiveTime);
    // One valid archive time stamp is enough: statuses invalid, valid give true. An empty list
    // leaves false and throws 322.
    bool anyValid = false;
    for (const XmlXadesArchiveTimeStamp& stamp : properties.GetArchiveTimeStamps141())
      anyValid = anyValid || stamp.GetStatus() == XmlXadesTimeStamp::kValid;
    if (!anyValid) {
      xadesLogger_->LogError(L"Verify: no XAdES 1.4.1 ArchiveTimeStamp was found valid");
      ThrowXmlException(322, L"No valid archive time stamp.");
    }
    m_flags |= kFlagArchiveTimeStampValid;
  }
  const auto& allDataStamps =
      m_qualifyingProperties.SignedProperties.SignedDataObjectProperties.GetAllDataObjectsTimeStamps();
  if (verifier.m_xadesType > kFormWithTimeStamps) {
    const std::int64_t proven = VerifySignatureTimeStamps(*cades, m_pStore.get());
    m_flags |= kFlagSignatureTimeStampsVerified;
    // The stamp covers the signature value, so the value and the signing certificate are recorded
    // as existing at the proven time. This has to happen before VerifyCertificateUsingPOE reads
    // the store.
    const qorstd::QORByteArray value = GetSignatureValueBytes();
    m_pStore->AddDataPOE(std::vector<unsigned char>(value.begin(), value.end()), proven);
    m_pStore->AddCertificatePOE(GetSigningCertificateFromKeyInfo(), proven);
    // These stamps are signed properties, hence covered by the signature value, and so existed no
    // later than the signature time stamp.
    for (const XmlAllDataObjectsTimeStamp& stamp : allDataStamps) {
      if (stamp.GetTimeStamp() != nullptr) m_pStore->AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), proven);
    }
  }
  if (!verifier.m_bSkipCertificateVerification)
    VerifyCertificateUsingPOE(GetSigningCertificateFromKeyInfo(), verifier, m_pStore.get());
  m_flags |= kFlagDSigLevelCompleted;
  // The flag is set only if there were such stamps to verify; an empty list is no error.
  if (!allDataStamps.empty()) {
    m_qualifyingProperties.SignedProperties.SignedDataObjectProperties.VerifyAllDataObjectsTimeStamps(
        m_signedInfo.GetReferences(), cades, m_pStore.get());
    m_flags |= kFlagAllDataObjectsTimeStampsVerified;
  }
  const QORCrypt2Lib::X509Certificate signer = GetSignerCertificate(verifier);
  m_qualifyingProperties.SignedProperties.SignedSignatureProperties.Verify(signer, &verifier.m_xadesType);
  properties.VerifyCounterSignatures(*this, verifier);
}

void SignatureXades::PrepareValidationData(VerifierXml& verifier,
                                           const QORCrypt2Lib::ValidationDataStore& store,
                                           std::int64_t time) {
  // The base call comes first, since everything below adds to m_pStore. All proofs added here
  // carry the same time, the verification time; VerifyWithValidationData adds earlier, proven ones
  // later.
  SignatureDSig::PrepareValidationData(verifier, store, time);
  for (const XmlAllDataObjectsTimeStamp& stamp :
       m_qualifyingProperties.SignedProperties.SignedDataObjectProperties.GetAllDataObjectsTimeStamps()) {
    if (stamp.GetTimeStamp() != nullptr) m_pStore->AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), time);
  }
  const XmlUnsignedSignatureProperties& properties =
      m_qualifyingProperties.UnsignedProperties.UnsignedSignatureProperties;
  // The same thresholds as in verification, so tokens of a form that was not requested are not
  // entered. Stamps without a parsed token are skipped.
  if (verifier.m_xadesType > kFormWithTimeStamps) {
    for (const XmlXadesTimeStamp& stamp : properties.GetSignatureTimeStamps()) {
      if (stamp.GetTimeStamp() != nullptr) m_pStore->AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), time);
    }
  }
  if (verifier.m_xadesType > kFormWithArchiveTimeStamps) {
    for (const XmlXadesArchiveTimeStamp& stamp : properties.GetArchiveTimeStamps141()) {
      if (stamp.GetTimeStamp() != nullptr) m_pStore->AddArchiveTimeStampPOE(*stamp.GetTimeStamp(), time);
    }
  }
  auto addCertificates = [&](const XmlCertificateValues& values) {
    for (const QORCrypt2Lib::X509Certificate& certificate : values.GetCertificates())
      m_pStore->AddCertificatePOE(certificate, time);
  };
  auto addRevocations = [&](const XmlRevocationValues& values) {
    for (const QORCrypt2Lib::X509Crl& crl : values.GetCrls()) m_pStore->AddCrlPOE(crl, time);
    for (const QOROcsp2Lib::OcspResponse& response : values.GetOcspResponses())
      m_pStore->AddOcspResponsePOE(response, time);
  };
  // Embedded certificates, CRLs and OCSP responses are entered whatever form was requested.
  for (const XmlCertificateValues& values : properties.GetCertificateValues()) addCertificates(values);
  for (const XmlRevocationValues& values : properties.GetRevocationValues()) addRevocations(values);
  for (const XmlValidationData& data : properties.GetTimeStampValidationData()) {
    addCertificates(data.GetCertificateValues());
    addRevocations(data.GetRevocationValues());
  }
}

}  // namespace QORCryptXmlLib
