/*
 * Reads time-stamp tokens from XML signatures, adds new ones over SignatureValue and verifies
 * them. Parse or Add fills the token, its DER bytes and its time, which the two-argument Verify
 * and ImprintDigest then rely on. The bytes to be stamped come from Canonicalize, apart from
 * referenced data that is not XML. The verifications that take a data object meet in
 * VerifyWithData, which checks the token in that object and stores the certificate path there on
 * success and on failure. An error in reading SignatureValue is held until the token check has
 * run, so the path is still delivered, and then takes precedence.
 */
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"

#include <xmlsec/nodeset.h>
#include <xmlsec/transforms.h>

#include <new>
#include <string>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCryptXML/src/xml/XmlDocumentParser.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlValidationValues.h"
#include "QORTsp2/src/TspClient.h"
#include "QORTsp2/src/TspHash.h"
#include "foundation/qorstd/Convert.h"
#include "xmlsecext/mrv_templates.h"

namespace QORCryptXmlLib {
namespace {

using NodeSetPtr = std::unique_ptr<xmlSecNodeSet, XmlDeleter<xmlSecNodeSetDestroy>>;

// A function-local static is built once, on first use, and lives until the program ends, so
// callers may keep the reference.
const XmlXadesTimeStamp::CanonicalizationTexts& SignatureValueTexts() {
  static const XmlXadesTimeStamp::CanonicalizationTexts texts{
      L"GetCanonicalizedSignatureValueNode: nepovedlo se inicializovat transform kontext",
      L"GetCanonicalizedSignatureValueNode: element CanonizalizationMethod neuveden, bude použita defaultní "
      L"kanonizační metoda",
      L"GetCanonicalizedSignatureValueNode: nepovedlo se vytvořit transformaci",
      L"GetCanonicalizedSignatureValueNode: chyba při načítání transformace z uzlu CanonicalizationMethod "
      L"(nejspíše uvedena neznámá kanonizační metoda)",
      L"GetCanonicalizedSignatureValueNode: nepovedlo se vytvořit nodeset z uzlu SignatureValue",
      L"GetCanonicalizedSignatureValueNode: chyba při provádění kanonizace"};
  return texts;
}

}  // namespace

TimeStampException::TimeStampException(std::intptr_t reference, std::int32_t code, const wchar_t* message)
    : XmlException(code, message), reference_(reference) {}
TimeStampException::~TimeStampException() = default;
// Copies the full type, so the reference value survives when the exception is held through a base
// pointer. Returns null when memory runs out.
qorstd::QORException* TimeStampException::Clone() const {
  return new (std::nothrow) TimeStampException(*this);
}
// Throws a copy of this class; a throw through a base reference would lose the derived part.
void TimeStampException::Throw() const { throw TimeStampException(*this); }

TimeStampOcspException::TimeStampOcspException(std::intptr_t reference, std::int32_t code,
                                               const wchar_t* message)
    : QOROcsp2Lib::OcspException(code, message), reference_(reference) {}
TimeStampOcspException::~TimeStampOcspException() = default;

// Call it only inside a catch block: the bare throw rethrows the current exception, and without
// one the program terminates. The first error held wins, and later ones are dropped.
void HoldFirstXmlException(QORCrypt2Lib::ExceptionHolder& holder) {
  try {
    throw;
  } catch (const TimeStampOcspException& e) {
    // The wrapper is made for the exact type, so the exception keeps its reference value when it
    // is rethrown from the holder.
    if (!holder.IsSet()) holder.Set(QORExceptionWrapper<TimeStampOcspException>(e));
  } catch (...) {
    QORCrypt2Lib::HoldFirstCurrentException(holder);
  }
}

XmlXadesTimeStamp::XmlXadesTimeStamp() : logger_(MakeXmlLogger(L"XmlXadesTimeStamp")) {}

// The token and the chain start out null and are filled by the assignment, which keeps the deep
// copying in one place.
XmlXadesTimeStamp::XmlXadesTimeStamp(const XmlXadesTimeStamp& other)
    : CXmlNode(other), logger_(MakeXmlLogger(L"XmlXadesTimeStamp")) {
  *this = other;
}

// The token and the chain are duplicated, never shared, so either object can be cleared or
// destroyed without touching the other. The logger is left as it is.
XmlXadesTimeStamp& XmlXadesTimeStamp::operator=(const XmlXadesTimeStamp& other) {
  if (this == &other) return *this;
  CXmlNode::operator=(other);
  tokenBytes_ = other.tokenBytes_;
  time_ = other.time_;
  status_ = other.status_;
  verificationTime_ = other.verificationTime_;
  token_ = other.token_ ? std::make_unique<QORTsp2Lib::TspTimeStamp>(*other.token_) : nullptr;
  chain_ = other.chain_ ? other.chain_->Clone() : nullptr;
  return *this;
}

XmlXadesTimeStamp::~XmlXadesTimeStamp() = default;

// The node binding is not touched; Parse and Add attach the new node straight after this call.
void XmlXadesTimeStamp::Clear() {
  time_ = 0;
  tokenBytes_.clear();
  status_ = kNotVerified;
  verificationTime_ = 0;
  token_.reset();
  chain_.reset();
}

// Keeps a copy, so the caller's exception may go away afterwards; null removes the stored error.
void XmlXadesTimeStamp::SetError(const qorstd::QORException* error) {
  error_.reset(error != nullptr ? error->Clone() : nullptr);
}

// Old contents are dropped first, so a failure further down leaves the element bound but without a
// token, never with the token of an earlier parse.
void XmlXadesTimeStamp::Parse(xmlNodePtr node, XmlParser parser) {
  if (node == nullptr) ThrowXmlException(314, L"node = NULL");
  Clear();
  Attach(node);
  xmlNodePtr encapsulated = parser.GetFirstChild(node, true);
  // Skips other children, such as CanonicalizationMethod, and takes the first encapsulated token;
  // later ones are not read.
  while (encapsulated != nullptr && !parser.IsNode(encapsulated, "EncapsulatedTimeStamp", true))
    encapsulated = parser.GetNextSibling(encapsulated, true);
  // No error at this point: the element stays bound without a token, and the two-argument Verify
  // then reports 101.
  if (encapsulated == nullptr) return;
  qorstd::QORByteArray der;
  // Zero means a text of blanks only. Text that is no Base64 makes the decoder itself raise 111.
  if (DecodeEncapsulatedBase64(parser.GetNodeContent(encapsulated), der) == 0) {
    logger_->LogError(L"GetEncodedEncapsulatedTimeStampValue: nepodařilo se dekódovat časové razítko");
    ThrowXmlException(111, nullptr);
  }
  // Decoding works on a local object, and the members are set only once it has succeeded, so
  // bytes, time and token always belong together.
  auto token = std::make_unique<QORTsp2Lib::TspTimeStamp>();
  token->Decode(der.GetData(), static_cast<int>(der.size()));
  tokenBytes_.assign(der.begin(), der.end());
  time_ = token->GetTime();
  token_ = std::move(token);
}

// A null start stands for the whole document. The default method applies when the caller asks for
// it, when this element is unbound or when it has no CanonicalizationMethod child; a method that
// is present but unreadable is an error and does not fall back to the default.
std::vector<unsigned char> XmlXadesTimeStamp::Canonicalize(xmlDocPtr document, xmlNodePtr start,
                                                           bool useDefault,
                                                           const CanonicalizationTexts& texts) const {
  // Declared first and so destroyed last, after the transform context and the node set.
  EngineCallScope scope;
  XmlSecTransformCtxPtr context(xmlSecTransformCtxCreate());
  if (!context) ThrowLoggedXmlException(*logger_, 101, texts.contextFailed);
  CXmlNode method;
  if (!useDefault && node_ != nullptr && FindChildElement(method, "CanonicalizationMethod", kDSigNamespace)) {
    // The usage argument limits the element to canonicalization methods; another kind of transform
    // is refused and ends in 259.
    xmlSecTransformPtr transform =
        xmlSecTransformNodeRead(method.GetNode(), xmlSecTransformUsageC14NMethod, context.get());
    if (transform == nullptr || xmlSecTransformCtxAppend(context.get(), transform) < 0) {
      // The context owns the transform only after a successful append, so a failed one has to be
      // destroyed here.
      if (transform != nullptr) xmlSecTransformDestroy(transform);
      ThrowLoggedXmlException(*logger_, 259, texts.methodUnreadable);
    }
  } else {
    logger_->LogInfo(texts.defaultMethodInfo);
    // This is inclusive Canonical XML 1.0.
    if (xmlSecTransformCtxCreateAndAppend(context.get(), xmlSecTransformInclC14NId) == nullptr)
      ThrowLoggedXmlException(*logger_, 101, texts.createFailed);
  }
  // The 1 keeps comments in the node set, and the 0 selects the subtree itself, not everything
  // outside it.
  NodeSetPtr nodes(xmlSecNodeSetGetChildren(document, start, 1, 0));
  if (!nodes) ThrowLoggedXmlException(*logger_, 101, texts.nodeSetFailed);
  if (xmlSecTransformCtxXmlExecute(context.get(), nodes.get()) < 0 || context->result == nullptr)
    ThrowLoggedXmlException(*logger_, 101, texts.executeFailed);
  const xmlSecByte* data = xmlSecBufferGetData(context->result);
  // The result buffer belongs to the context, which is destroyed on return, so the bytes are
  // copied out.
  return std::vector<unsigned char>(data, data + xmlSecBufferGetSize(context->result));
}

std::vector<unsigned char> XmlXadesTimeStamp::CanonicalSignatureValue(const CXmlNode& signature,
                                                                      bool useDefault) const {
  CXmlNode signatureValue;
  if (!signature.FindChildElement(signatureValue, "SignatureValue", kDSigNamespace)) {
    logger_->LogError(L"GetCanonicalizedSignatureValueNode: nepovedlo se najít element SignatureValue");
    ThrowXmlException(231, L"element SignatureValue chybí");
  }
  // The whole SignatureValue element goes in, tags and attributes included, not just its Base64
  // text. Changing its Id after stamping would therefore break the token.
  return Canonicalize(signatureValue.GetNode()->doc, signatureValue.GetNode(), useDefault,
                      SignatureValueTexts());
}

std::vector<unsigned char> XmlXadesTimeStamp::GetCanonicalizedSignatureValueNode(
    const CXmlNode& signature) const {
  return CanonicalSignatureValue(signature, false);
}

// Turns an error into an empty result and keeps the exception in held. The caller must call
// RethrowIfSet later, or the error is lost.
std::vector<unsigned char> XmlXadesTimeStamp::HeldSignatureValue(const CXmlNode& signature,
                                                                 QORCrypt2Lib::ExceptionHolder& held) const {
  try {
    return GetCanonicalizedSignatureValueNode(signature);
  } catch (...) {
    HoldFirstXmlException(held);
  }
  return {};
}

// The document is changed only near the end: the hash, the request to the time-stamp server and
// the Base64 text come first, so a failure in any of them leaves the XML and this object as they
// were. A null parent means the place is looked up in the signature.
void XmlXadesTimeStamp::Add(const CXmlNode& signature, const CXmlString& signatureValueId,
                            const CXmlString& newId, QORTsp2Lib::TspClient* client, xmlNodePtr parent) {
  logger_->LogDebug(L"Add: funkce pro vložení elementu SignatureTimeStamp");
  if (client == nullptr) {
    logger_->LogError(L"Add: Bad parameter - pTspClient is null");
    ThrowXmlException(102, L"XmlXadesTimeStamp::Add - pTspClient == NULL");
  }
  if (client->GetHashAlgorithm() == QORTsp2Lib::tspHashNone) {
    logger_->LogError(L"Add: Bad parameter - Hash algorithm not set");
    ThrowXmlException(102, L"XmlXadesTimeStamp::Add - pTspClient->GetHashAlgorithm() == tspHashNone");
  }
  logger_->LogDebug(L"Add: hledám element SignatureValue");
  CXmlNode signatureValue;
  if (!signature.FindChildElement(signatureValue, "SignatureValue", kDSigNamespace)) {
    logger_->LogError(L"Add: nepodařilo se najít element SignatureValue");
    ThrowXmlException(231, L"element SignatureValue chybí");
  }
  // The new element has no CanonicalizationMethod: the default method applies.
  const std::vector<unsigned char> data = CanonicalSignatureValue(signature, true);

  logger_->LogDebug(L"Add: nastavuji data k zahešování");
  // The client's algorithm is used, so the digest fits the request that the client sends.
  QORTsp2Lib::TspHash hash(client->GetHashAlgorithm());
  hash.Update(data.data(), data.size());
  logger_->LogDebug(L"Add: provádím hešování");
  std::vector<unsigned char> digest;
  if (hash.Final(digest) == 0) {
    logger_->LogError(L"Add: nepodařilo se vypočítat hash dat z elementu SignatureValue");
    ThrowXmlException(116,
                      L"XmlXadesTimeStamp::Add: nepodařilo se vypočítat hash dat z elementu SignatureValue.");
  }

  logger_->LogDebug(L"Add: posílám žádost o vytvoření časového razítka");
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token = client->TimeStamp(digest, true);
  logger_->LogDebug(L"Add: získávám token časového razítka");
  // A null token and one with an empty export end in the same error.
  std::vector<unsigned char> der = token ? token->Export(false) : std::vector<unsigned char>();
  if (der.empty()) {
    logger_->LogError(L"Add: token časového razítka je prázdný");
    ThrowXmlException(102, L"XmlXadesTimeStamp::Add: token is empty");
  }
  logger_->LogDebug(L"Add: provádím zakódování tokenu časového razítka do base64");
  std::string base64;
  if (XmlBase64Encode(der.data(), der.size(), base64, 0) <= 0) {
    logger_->LogError(L"Add: nepodařilo se zakódovat token do Base64");
    ThrowXmlException(110, L"XmlXadesTimeStamp::Add: nepodařilo se zakódovat hash do base64");
  }

  // A parent given by the caller is used as it is, and the search below is skipped.
  CXmlNode properties(parent);
  if (parent == nullptr) {
    logger_->LogDebug(L"Add: hledám element UnsignedSignatureProperties");
    // Only this signature's own subtree: a following signature's properties never take its stamp.
    if (!signature.FindInSubtree(properties, "UnsignedSignatureProperties", kXades132Namespace, -1)) {
      logger_->LogError(L"Add: nepodařilo se najít element UnsignedSignatureProperties");
      ThrowXmlException(231, L"element UnsignedSignatureProperties chybí");
    }
  }
  // An id of "SV1" gives "#SV1", a reference within the same document.
  std::string uri = "#";
  if (!signatureValueId.IsEmpty()) uri += signatureValueId.GetChars();
  if (logger_->IsDebugEnabled()) {
    // The wide copy serves the log alone, so it is made only when debug output is on.
    logger_->LogDebugF(L"Add: vytvářím uri pro element SignatureTimeStamp: %ls",
                       qorstd::ConvertStringToWide(uri, "UTF-8").c_str());
  }
  logger_->LogDebug(L"Add: přidávám element SignatureTimeStamp");
  xmlNodePtr created = RequireTemplateElement(
      mrvXmlSecTmplSignatureTimeStamp(properties.GetNode(), newId.IsEmpty() ? nullptr : newId.Get(),
                                      reinterpret_cast<const xmlChar*>(uri.c_str()),
                                      reinterpret_cast<const xmlChar*>(base64.c_str())),
      *logger_, L"Add: nepodařilo se vložit element SignatureTimeStamp",
      L"Nepovedlo se přidat element SignatureTimeStamp");
  // Reached only with the new element in place; from here on the object describes that element.
  Clear();
  Attach(created);
  tokenBytes_ = std::move(der);
  // The time must be read before the next line, which moves the token away and leaves the local
  // pointer null.
  time_ = token->GetTime();
  token_ = std::move(token);
}

// Checks this object's own token and writes the time and the chain back into its members. The
// overload with a data object uses the token found there instead.
void XmlXadesTimeStamp::Verify(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"Verify: funkce pro ověření časového razítka");
  if (verifier == nullptr) {
    logger_->LogError(L"Verify: verifier=NULL");
    ThrowXmlException(102, L"verifier=NULL");
  }
  if (verifier->GetChainPolicy() == nullptr) {
    logger_->LogError(L"Verify: Chain policy not set");
    ThrowXmlException(102, L"chainPolicy=NULL");
  }
  if (!token_) {
    logger_->LogError(L"Verify: m_pTimeStamp == NULL");
    ThrowXmlException(101, L"m_pTimeStamp == NULL");
  }
  QORCrypt2Lib::ExceptionHolder held;
  // Without a readable SignatureValue the data is empty, and the token check still runs so that
  // the chain can be built.
  const std::vector<unsigned char> data = HeldSignatureValue(signature, held);
  verificationTime_ = verifier->GetVerifyTime();
  QORCrypt2Lib::VerifierTimeStamp timeStampVerifier(token_.get());
  try {
    timeStampVerifier.Verify(data, *verifier, &time_, &chain_);
  } catch (...) {
    // A held error is the cause and the failed check its consequence, so the held one goes out
    // first.
    held.RethrowIfSet();
    throw;
  }
  // Also needed when the check raised nothing, since the bytes it saw were not those of the
  // signature.
  held.RethrowIfSet();
}

void XmlXadesTimeStamp::Verify(const CXmlNode& signature, const QORCrypt2Lib::VerifierCades* verifier,
                               QORCrypt2Lib::TimeStampVerificationData* data,
                               QORCrypt2Lib::ValidationDataStore* store) {
  if (logger_->IsDebugEnabled()) logger_->LogDebug(L"Verify: funkce pro ověření časového razítka");
  if (data == nullptr) {
    logger_->LogError(L"Verify: tsDataValidation == NULL.");
    ThrowXmlException(102, L"tsDataValidation == NULL.");
  }
  if (data->GetTimeStamp() == nullptr) {
    logger_->LogError(L"Verify::tsDataValidation->timestamp == NULL.");
    ThrowXmlException(102, L"tsDataValidation->timestamp == NULL");
  }
  if (verifier == nullptr) {
    logger_->LogError(L"Verify: verifier == NULL");
    ThrowXmlException(102, L"verifier == NULL");
  }
  QORCrypt2Lib::ExceptionHolder held;
  const std::vector<unsigned char> bytes = HeldSignatureValue(signature, held);
  // The lambda captures by reference, which works because VerifyWithData calls it before
  // returning. The bytes are hashed by the checker, unlike in VerifyTokenDigest.
  VerifyWithData(
      *verifier, *data, held,
      [&](QORCrypt2Lib::VerifierTimeStamp& checker, const QORCrypt2Lib::VerifierCades& atTime,
          std::unique_ptr<QORCrypt2Lib::X509Chain>* chain) { checker.Verify(bytes, atTime, store, chain); });
}

void XmlXadesTimeStamp::VerifyWithData(
    const QORCrypt2Lib::VerifierCades& verifier, QORCrypt2Lib::TimeStampVerificationData& data,
    const QORCrypt2Lib::ExceptionHolder& held,
    const std::function<void(QORCrypt2Lib::VerifierTimeStamp&, const QORCrypt2Lib::VerifierCades&,
                             std::unique_ptr<QORCrypt2Lib::X509Chain>*)>& check) {
  // Removes the path of an earlier run, so that no stale one remains if this run stops early.
  data.SetChain(nullptr);
  // The time is set on a copy; the caller's verifier is const and may serve other stamps with a
  // different time.
  QORCrypt2Lib::VerifierCades atTime(verifier);
  // Data without a verification time keep the verifier's own.
  if (data.GetVerificationTime() != nullptr) atTime.SetVerifyTime(*data.GetVerificationTime());
  verificationTime_ = atTime.GetVerifyTime();
  QORCrypt2Lib::VerifierTimeStamp timeStampVerifier(data.GetTimeStamp());
  std::unique_ptr<QORCrypt2Lib::X509Chain> chain;
  try {
    check(timeStampVerifier, atTime, &chain);
  } catch (...) {
    // Whatever path was found is handed over before the exception leaves, so the caller can still
    // examine it. The same call follows on success.
    data.SetChain(chain.get());
    held.RethrowIfSet();
    throw;
  }
  data.SetChain(chain.get());
  held.RethrowIfSet();
}

// Replaces the logger that the base constructor made under the base class's name.
XmlAllDataObjectsTimeStamp::XmlAllDataObjectsTimeStamp() {
  logger_ = MakeXmlLogger(L"XmlAllDataObjectsTimeStamp");
}
XmlAllDataObjectsTimeStamp::XmlAllDataObjectsTimeStamp(const XmlAllDataObjectsTimeStamp& other)
    : XmlXadesTimeStamp(other) {
  logger_ = MakeXmlLogger(L"XmlAllDataObjectsTimeStamp");
}
XmlAllDataObjectsTimeStamp& XmlAllDataObjectsTimeStamp::operator=(const XmlAllDataObjectsTimeStamp& other) {
  // A self-assignment is caught in the base operator, and this class copies no state of its own
  // here.
  XmlXadesTimeStamp::operator=(other);
  return *this;
}
XmlAllDataObjectsTimeStamp::~XmlAllDataObjectsTimeStamp() = default;

std::vector<unsigned char> XmlXadesTimeStamp::CanonicalizeReferenced(
    const qorstd::QORByteArray& bytes) const {
  static const CanonicalizationTexts texts{
      L"canonicalize: failed to initialize transform context.",
      L"canonicalize: CanonicalizationMethod element not found, using default canonicalization algorithm.",
      L"canonicalize: failed to create tranformation context.",
      L"canonicalize: failed to read canonicalization method from CanonicalizationMethod element.",
      L"canonicalize: failed to create nodeset.",
      L"canonicalize: error while executing canonicalization."};
  // The library's own parse options: nothing outside the bytes is opened.
  XmlDocPtr document = ParseDocumentSafely(reinterpret_cast<const char*>(bytes.GetData()), bytes.size());
  // Bytes that do not parse as XML are covered unchanged: the plain text "hello" stays "hello",
  // while "<a b='1'/>" becomes "<a b="1"></a>" by the default method.
  if (!document) return std::vector<unsigned char>(bytes.begin(), bytes.end());
  // The null start selects the whole parsed document, which is owned here and so outlives the
  // canonicalization.
  return Canonicalize(document.get(), nullptr, false, texts);
}

std::vector<unsigned char> XmlAllDataObjectsTimeStamp::GetAllDataObjectsTimeStampData(
    const qorstd::QORVector<XmlReference>& references) const {
  std::vector<unsigned char> data;
  for (const XmlReference& reference : references) {
    // The signed properties are where this stamp is kept, so it cannot cover them. With references
    // R1, signed properties and R2, the result is the bytes of R1 followed by those of R2.
    if (reference.GetType() == kReferenceSignedProperties) continue;
    // The null means that no external data is supplied for a reference.
    const std::vector<unsigned char> part = CanonicalizeReferenced(reference.GetReferencedBytes(nullptr));
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

// The algorithm is read from the token's message imprint, because only a digest by that algorithm
// can be compared with the imprint. A token must therefore have been parsed or added before.
std::vector<unsigned char> XmlXadesTimeStamp::ImprintDigest(const std::vector<unsigned char>& data,
                                                            const wchar_t* noTokenText,
                                                            const wchar_t* failedText) const {
  if (!token_) ThrowLoggedXmlException(*logger_, 101, noTokenText);
  QORTsp2Lib::TspHash hash(token_->GetMessageImprint().algorithm);
  hash.Update(data.data(), data.size());
  std::vector<unsigned char> digest;
  if (hash.Final(digest) == 0) ThrowLoggedXmlException(*logger_, 116, failedText);
  return digest;
}

std::vector<unsigned char> XmlAllDataObjectsTimeStamp::GetAllDataObjectsTimeStampDataDigest(
    const qorstd::QORVector<XmlReference>& references) const {
  return ImprintDigest(
      GetAllDataObjectsTimeStampData(references),
      L"GetAllDataObjectsTimeStampDataDigest: m_pTimeStamp == NULL",
      L"XmlAllDataObjectsTimeStamp::GetAllDataObjectsTimeStampDataDigest: failed to compute hash.");
}

void XmlAllDataObjectsTimeStamp::VerifyDigest(const qorstd::QORVector<XmlReference>& references,
                                              const QORCrypt2Lib::VerifierCades* verifier,
                                              QORCrypt2Lib::TimeStampVerificationData* data,
                                              QORCrypt2Lib::ValidationDataStore* store) {
  // The algorithm comes from this object's token, but the token verified is the one in data, so
  // both should stem from the same stamp.
  VerifyDigest(GetAllDataObjectsTimeStampDataDigest(references), verifier, data, store);
}

void XmlAllDataObjectsTimeStamp::VerifyDigest(const std::vector<unsigned char>& digest,
                                              const QORCrypt2Lib::VerifierCades* verifier,
                                              QORCrypt2Lib::TimeStampVerificationData* data,
                                              QORCrypt2Lib::ValidationDataStore* store) {
  VerifyTokenDigest(digest, verifier, data, store);
}

// Serves stamps whose digest is already known. The arguments are tested before VerifyWithData,
// which takes references and so cannot accept a null.
void XmlXadesTimeStamp::VerifyTokenDigest(const std::vector<unsigned char>& digest,
                                          const QORCrypt2Lib::VerifierCades* verifier,
                                          QORCrypt2Lib::TimeStampVerificationData* data,
                                          QORCrypt2Lib::ValidationDataStore* store) {
  if (data == nullptr) {
    logger_->LogError(L"VerifyDigest: tsValidationData == NULL.");
    ThrowXmlException(102, L"tsValidationData == NULL.");
  }
  if (data->GetTimeStamp() == nullptr) {
    logger_->LogError(L"VerifyDigest: tsValidationData->timestamp == NULL.");
    ThrowXmlException(102, L"tsValidationData->timestamp == NULL");
  }
  if (verifier == nullptr) {
    logger_->LogError(L"VerifyDigest: verifier == NULL.");
    ThrowXmlException(102, L"verifier == NULL.");
  }
  // The holder is empty because no error can have been put off here; the temporary lives until the
  // call ends.
  VerifyWithData(*verifier, *data, QORCrypt2Lib::ExceptionHolder(),
                 [&](QORCrypt2Lib::VerifierTimeStamp& checker, const QORCrypt2Lib::VerifierCades& atTime,
                     std::unique_ptr<QORCrypt2Lib::X509Chain>* chain) {
                   // The digest is compared as it is; passing it to Verify would hash it a second
                   // time.
                   checker.VerifyDigest(digest, atTime, store, chain);
                 });
}

}  // namespace QORCryptXmlLib
