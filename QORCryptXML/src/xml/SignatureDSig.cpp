/*
 * Turns a ds:Signature element into a model of its parts: SignedInfo, SignatureValue, KeyInfo,
 * manifests and signature properties. Parse checks the schema, clears earlier results and then
 * walks the child elements in their fixed order. From the model come the signing certificate, the
 * decoded signature value and a store of proof-of-existence times, which verification uses. The
 * signing certificate is looked up once and kept until Clear.
 */
#include "QORCryptXML/src/xml/SignatureDSig.h"

#include <string>

#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSchemaValidator.h"
#include "foundation/logging/CallbackLogger.h"
#include "foundation/qorstd/Convert.h"

namespace QORCryptXmlLib {
namespace {

std::wstring Wide(const xmlChar* text) {
  return qorstd::ConvertToWide(text != nullptr ? reinterpret_cast<const char*>(text) : "", "UTF-8");
}

}  // namespace

SignatureDSig::SignatureDSig() : m_pLogger(MakeXmlLogger(L"SignatureDSig")) { Clear(); }

// The delegated constructor has finished before Parse starts, so the destructor still runs when
// Parse throws.
SignatureDSig::SignatureDSig(xmlNodePtr node) : SignatureDSig() { Parse(node); }

// The chain and the store are duplicated, so the copy can change or drop them on its own. The
// engine context, the keys manager and the cached signing certificate are not taken over; the copy
// looks its certificate up again when asked.
SignatureDSig::SignatureDSig(const SignatureDSig& other)
    : Signature(other),
      m_manifests(other.m_manifests),
      m_signedInfo(other.m_signedInfo),
      m_signatureValue(other.m_signatureValue),
      m_keyInfo(other.m_keyInfo),
      m_signatureProperties(other.m_signatureProperties),
      m_pChain(other.m_pChain ? other.m_pChain->Clone() : nullptr),
      m_flags(other.m_flags),
      m_pStore(other.m_pStore ? std::make_unique<QORCrypt2Lib::ValidationDataStore>(*other.m_pStore)
                              : nullptr),
      m_pLogger(MakeXmlLogger(L"SignatureDSig")) {}

SignatureDSig::~SignatureDSig() { Clear(); }

std::unique_ptr<Signature> SignatureDSig::Clone() const { return std::make_unique<SignatureDSig>(*this); }

void SignatureDSig::Clear() {
  // The context goes before the keys manager because it was created with a pointer to that
  // manager.
  m_pVerifyCtx.reset();
  m_pKeysMngr.reset();
  m_pChain.reset();
  m_pStore.reset();
  m_signingCertificate.Clear();
  m_signedInfo.Clear();
  m_signatureValue = XmlSignatureValue();
  m_manifests.clear();
  m_flags = 0;
}

void SignatureDSig::ValidateSchema(xmlNodePtr node) {
  const std::string schemaPath = GetSchemaPath(kSchemaXmlDSig);
  // The general text is set beforehand because a null node skips the validator and still needs a
  // message for 273.
  std::wstring failure = L"Signature element is not schema valid";
  if (node == nullptr || !XmlSchemaValidator(schemaPath, CXmlNode(node), &failure)) {
    if (m_pLogger->IsErrorEnabled())
      m_pLogger->LogError(L"Verify: element Signature neodpovídá XML schématu.");
    ThrowXmlException(273, failure);
  }
}

// Decides by the node's name alone, without searching the model: false for a Manifest or
// SignatureProperties element, true otherwise.
bool SignatureDSig::FindReferencedObject(xmlNodePtr node) const {
  XmlParser parser = CreateDSigParser();
  return !parser.IsNode(node, "Manifest", true) && !parser.IsNode(node, "SignatureProperties", true);
}

void SignatureDSig::Parse(xmlNodePtr node) {
  if (m_pLogger->IsDebugEnabled()) m_pLogger->LogDebug(L"Parse");
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  // Runs before Clear, so an element that fails the schema leaves the earlier model as it was. A
  // failure further down leaves a partly filled one.
  ValidateSchema(node);
  XmlParser parser = CreateDSigParser();
  Clear();
  Attach(node);

  // Throws in every case, so the lines after a call can rely on the tested child being the
  // expected one.
  auto unknown = [&](xmlNodePtr child, const wchar_t* message) {
    if (m_pLogger->IsErrorEnabled())
      m_pLogger->LogErrorF(L"Parse - Unknown node: %ls", Wide(child->name).c_str());
    ThrowXmlException(313, message);
  };
  xmlNodePtr child = parser.GetFirstChild(node, true);
  if (child == nullptr) ThrowXmlException(313, L"Signature element has no childrens.");
  if (!parser.IsNode(child, "SignedInfo", true))
    unknown(child, L"Signature element doesn't contain required SignedInfo element.");
  m_signedInfo.Parse(child, parser);
  child = parser.GetNextSibling(child, true);
  if (child == nullptr || !parser.IsNode(child, "SignatureValue", true)) {
    if (child == nullptr)
      ThrowXmlException(313, L"Signature element doesn't contain required SignatureValue element.");
    unknown(child, L"Signature element doesn't contain required SignatureValue element.");
  }
  m_signatureValue.ParseSignatureValue(child, parser);

  child = parser.GetNextSibling(child, true);
  if (child == nullptr) return;
  if (parser.IsNode(child, "KeyInfo", true)) {
    m_keyInfo.Parse(child, parser);
    child = parser.GetNextSibling(child, true);
  } else if (IsSignatureXades(this)) {
    unknown(child, L"Signature element doesn't contain required KeyInfo element.");
  }
  // Whatever follows must be Object elements (315 otherwise). Only the first child element of an
  // Object decides how it is handled; an empty Object, or one that starts with something else, is
  // passed over without an error.
  for (; child != nullptr; child = parser.GetNextSibling(child, true)) {
    if (!parser.IsNode(child, "Object", true)) ThrowXmlException(315, L"Unknown element.");
    xmlNodePtr first = parser.GetFirstChild(child, true);
    if (first == nullptr) continue;
    if (parser.IsNode(first, "Manifest", true)) {
      // Once the first child is a Manifest, its later Manifest siblings are taken too and other
      // elements between them are skipped.
      for (xmlNodePtr item = first; item != nullptr; item = parser.GetNextSibling(item, true)) {
        if (!parser.IsNode(item, "Manifest", true)) continue;
        XmlManifest manifest;
        manifest.Parse(item, parser);
        AddReference(manifest);
      }
    } else if (parser.IsNode(first, "SignatureProperties", true)) {
      m_signatureProperties.Parse(first, parser);
    }
  }
}

// Works on a copy, so the caller's manifest keeps its empty Id. With no Id and a first reference
// to "#Data-1", the stored manifest gets the Id "Manifest-Data-1"; without a URI it gets
// "Manifest-".
void SignatureDSig::AddReference(const XmlManifest& manifest) {
  XmlManifest copy(manifest);
  if (copy.GetId().IsEmpty()) {
    m_pLogger->LogDebug(
        L"AddReference: id vkládaného manifestu bylo prázdné, vytvářím id podle URI na který ukazuje");
    std::string id = "Manifest-";
    CXmlString uri = copy.GetFirstReferenceUri();
    uri.StripHashPrefix();
    if (uri.GetChars() != nullptr) id += uri.GetChars();
    copy.SetId(CXmlString(id.c_str()), false);
  }
  if (m_pLogger->IsInfoEnabled())
    m_pLogger->LogInfoF(L"AddReference: vkládám referenci (do vektoru manifestů) s id: %ls",
                        Wide(copy.GetId().Get()).c_str());
  m_manifests.push_back(copy);
}

const QORCrypt2Lib::X509Certificate& SignatureDSig::GetSigningCertificateFromKeyInfo() {
  if (m_signingCertificate.GetX509() != nullptr) return m_signingCertificate;
  const qorstd::QORVector<QORCrypt2Lib::X509Certificate> candidates = m_keyInfo.GetCertificates();
  // The search below compares each certificate with the others, so 1000 of them already mean up to
  // 999,000 name comparisons.
  if (candidates.size() > kMaxKeyInfoCertificates)
    ThrowXmlException(200, L"KeyInfo holds too many certificates.");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const QORCrypt2Lib::X509Name& subject = candidates[i].GetSubjectName();
    bool issuedAnother = false;
    for (std::size_t j = 0; j < candidates.size() && !issuedAnother; ++j) {
      // Names alone are compared, not signatures. Given a signer S issued by C, and C issued by a
      // self-signed R, C is ruled out by S and R by C, so S is found in whatever order they stand.
      // Skipping j == i keeps a lone self-signed certificate from ruling itself out.
      issuedAnother = j != i && candidates[j].GetIssuerName() == subject;
    }
    if (!issuedAnother) {
      // The candidates vector is local, so the result is stored in the member before a reference
      // to it is returned. Clear empties what that reference refers to.
      m_signingCertificate = candidates[i];
      return m_signingCertificate;
    }
  }
  m_pLogger->LogDebug(L"GetSigningCertificateFromKeyInfo: KeyInfo neobsahuje podpisový certifikát");
  ThrowXmlException(139, L"Signer certificate was not found in the KeyInfo element.");
}

qorstd::QORByteArray SignatureDSig::GetSignatureValueBytes() const {
  const CXmlString& text = m_signatureValue.GetValue();
  if (text.Get() == nullptr) ThrowXmlException(102, L"in = NULL");
  qorstd::QORByteArray bytes;
  XmlBase64Decode(text.GetChars(), bytes);
  return bytes;
}

void SignatureDSig::PrepareValidationData(VerifierXml&, const QORCrypt2Lib::ValidationDataStore& store,
                                          std::int64_t time) {
  // Works on its own copy, so the times added below do not reach the caller's store.
  m_pStore = std::make_unique<QORCrypt2Lib::ValidationDataStore>(store);
  const qorstd::QORByteArray value = GetSignatureValueBytes();
  // The decoded bytes are the lookup key: VerifyCertificateUsingPOE decodes the same text again
  // and asks the store for these bytes. Both places must decode alike.
  m_pStore->AddDataPOE(std::vector<unsigned char>(value.begin(), value.end()), time);
  for (const QORCrypt2Lib::X509Certificate& certificate : m_keyInfo.GetCertificates())
    m_pStore->AddCertificatePOE(certificate, time);
}

}  // namespace QORCryptXmlLib
