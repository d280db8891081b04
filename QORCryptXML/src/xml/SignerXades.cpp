/*
 * Builds an XAdES signature on top of the plain XML-DSig signer and signs it, with optional
 * references to content outside the document. CreateSignature is the entry point: it checks the
 * input, collects the document's Ids, places the signature element and then builds KeyInfo, the
 * signed properties, the references, the signature value and the unsigned properties, in that
 * order. The steps share m_references, which grows as parts are added, m_ids, which keeps new Ids
 * distinct, and m_dsigCtx, the engine context. External content and digests are queued beforehand
 * and handed to the engine only while SignDocument runs. Failures leave as XmlException.
 */
#include "QORCryptXML/src/xml/SignerXades.h"

#include <xmlsec/buffer.h>
#include <xmlsec/templates.h>

#include <string>
#include <utility>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/X509Certificate.h"
#include "QORCryptXML/src/xml/SignedXml.h"
#include "QORCryptXML/src/xml/XmlAlgorithms.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlLogging.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlEngineContext.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlKeyInfo.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlProductionPlace.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedSignatureProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"
#include "foundation/logging/CallbackLogger.h"
#include "xmlsecext/mrv_templates.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace QORCryptXmlLib {
namespace {

// Either bit is enough for AddUnsignedPropertiesNode to write the UnsignedProperties element; with
// neither set the element is left out altogether.
constexpr int kUnsignedPropertyFlags = kXadesUnsignedProperties | kXadesSignatureTimeStamp;

// The engine records of the external data for one signing. Each record's buffer borrows
// the item's bytes (no copy of the content is made) and gives them back before the record
// is destroyed; array and records go with this object, also when signing throws.
class ExternalRecords {
 public:
  // The items with full content come first, then those known only by digest. The borrowed content
  // must stay in place and unchanged until this object is destroyed.
  ExternalRecords(const std::vector<ExternalReferenceData>& items,
                  const std::vector<ExternalReferenceDigest>& digests) {
    // The extra slot is for the closing null: 2 data items and 1 digest reserve 4 entries. With
    // the space reserved, the push_back calls never move the array or fail after a record has been
    // created.
    records_.reserve(items.size() + digests.size() + 1);
    for (const ExternalReferenceData& item : items) {
      mrvXmlSecSignExternalReferenceData* record = AddRecord(item.Uri);
      record->data = xmlSecBufferCreate(0);
      if (record->data == nullptr) ThrowXmlException(101, nullptr);
      Borrow(record->data, item.Data);
    }
    for (const ExternalReferenceDigest& item : digests) {
      mrvXmlSecSignExternalReferenceData* record = AddRecord(item.Uri);
      // An algorithm without a known transform leaves digestMethod null, so it ends in the same
      // XmlException 101 as a failed allocation.
      xmlSecTransformId method = HashAlgorithmToDigestTransform(item.DigestAlgorithm);
      record->digestMethod = method != xmlSecTransformIdUnknown ? xmlStrdup(method->href) : nullptr;
      // xmlSecBufferSetData copies the digest into memory the buffer owns, so unlike the content
      // above it needs no giving back.
      record->digest = xmlSecBufferCreate(0);
      if (record->digestMethod == nullptr || record->digest == nullptr ||
          xmlSecBufferSetData(record->digest, item.Digest.data(),
                              static_cast<xmlSecSize>(item.Digest.size())) < 0)
        ThrowXmlException(101, nullptr);
    }
    // The null entry marks the end of the array, as the engine gets a bare pointer without a
    // count. The destructor skips it.
    records_.push_back(nullptr);
  }
  // A copy would hold the same record pointers and destroy them a second time.
  ExternalRecords(const ExternalRecords&) = delete;
  ExternalRecords& operator=(const ExternalRecords&) = delete;
  ~ExternalRecords() {
    for (mrvXmlSecSignExternalReferenceData* record : records_) {
      if (record == nullptr) continue;
      // The buffer has to let go of the borrowed bytes first; otherwise destroying the record
      // would free memory that belongs to the caller's QORByteArray.
      if (record->data != nullptr) GiveBack(record->data);
      mrvXmlSecSignExternalReferenceDataDestroy(record);
    }
  }
  // The pointer is good only while this object lives, so whoever stores it must drop it before
  // then.
  void* Array() { return records_.data(); }

 private:
  mrvXmlSecSignExternalReferenceData* AddRecord(const CXmlString& uri) {
    mrvXmlSecSignExternalReferenceData* record = mrvXmlSecSignExternalReferenceDataCreate();
    if (record == nullptr) ThrowXmlException(101, nullptr);
    records_.push_back(record);
    record->uri = xmlStrdup(uri.Get());
    if (record->uri == nullptr) ThrowXmlException(101, nullptr);
    return record;
  }
  // Frees whatever the buffer allocated itself, then points it at the caller's bytes. Setting
  // maxSize equal to size leaves no spare room to write into. The const_cast is needed only
  // because the field is not const; the bytes are meant to be read.
  static void Borrow(xmlSecBufferPtr buffer, const qorstd::QORByteArray& bytes) {
    xmlFree(buffer->data);
    buffer->data = const_cast<xmlSecByte*>(bytes.data());
    buffer->size = static_cast<xmlSecSize>(bytes.size());
    buffer->maxSize = static_cast<xmlSecSize>(bytes.size());
  }
  static void GiveBack(xmlSecBufferPtr buffer) {
    buffer->data = nullptr;
    buffer->size = 0;
    buffer->maxSize = 0;
  }

  std::vector<mrvXmlSecSignExternalReferenceData*> records_;
};

}  // namespace

SignerXades::SignerXades() : xadesLogger_(MakeXmlLogger(L"SignerXades")) {
  m_signatureLevel = cptxSignLevelXadesB;
}

SignerXades::~SignerXades() = default;

namespace {

// An empty URI means the whole document and "#x" an element in it, so both give XmlException 102;
// "data.bin" passes on to the XML text check. The emptiness test must come first, because the
// second test reads the first character.
void RequireOutsideUri(const CXmlString& uri, const CallbackLogger& log, const wchar_t* operation) {
  if (!uri.IsEmpty() && uri.GetChars()[0] != '#') {
    RequireXmlText(uri, L"The URI");
    return;
  }
  log.LogError((std::wstring(operation) + L": the URI names the document itself").c_str());
  ThrowXmlException(102, L"External data needs a URI outside the document.");
}

}  // namespace

// The URI is checked before the item is moved into the list, so a rejected item leaves the list as
// it was.
void SignerXades::AddExternalReferenceData(ExternalReferenceData item) {
  RequireOutsideUri(item.Uri, *xadesLogger_, L"AddExternalReferenceData");
  m_externalData.push_back(std::move(item));
}

void SignerXades::AddExternalReferenceDigest(ExternalReferenceDigest item) {
  RequireOutsideUri(item.Uri, *xadesLogger_, L"AddExternalReferenceDigest");
  m_externalDigests.push_back(std::move(item));
}

// Returns 0 on success and reports failure by exception. m_doc must be set before ReadyToSign,
// which rejects null. The Id database has to exist before ReserveReferenceIds adds the caller's
// reference Ids to it, and that must happen before BuildXadesSignature generates its own Ids, so
// that these avoid the caller's.
int SignerXades::CreateSignature(SignedXml& document) {
  xadesLogger_->LogDebug(L"CreateSignature");
  m_doc = document.GetDoc();
  ReadyToSign();
  xadesLogger_->LogDebug(L"CreateIDsDatabase");
  m_ids.CreateIDsDatabase(m_doc);
  AddSignatureNode();
  ReserveReferenceIds();
  BuildXadesSignature();
  m_doc = nullptr;
  return 0;
}

void SignerXades::ReadyToSign() {
  xadesLogger_->LogDebug(L"ReadyToSign");
  Signer::ReadyToSign();
  if (m_doc == nullptr) ThrowXmlException(102, L"doc == NULL");
  RequireSigningKey();
  // Both ends are included: levels from XadesB to XadesT are accepted, anything outside gives 102.
  if (m_signatureLevel < cptxSignLevelXadesB || m_signatureLevel > cptxSignLevelXadesT)
    ThrowXmlException(102,
                      L"m_signatureLevel < cptxSignLevelXadesB || m_signatureLevel > cptxSignLevelXadesT");
  // Nothing is written before every caller text is known to be XML text.
  RequireXmlTexts();
  for (const ExternalReferenceData& item : m_externalData) RequireXmlText(item.Uri, L"The URI");
  for (const ExternalReferenceDigest& item : m_externalDigests) RequireXmlText(item.Uri, L"The URI");
  // The production place and the signature policy are optional; a null one is skipped without
  // error.
  if (m_productionPlace != nullptr) {
    RequireXmlText(m_productionPlace->City, L"The production place's city");
    RequireXmlText(m_productionPlace->StateOrProvince, L"The production place's state or province");
    RequireXmlText(m_productionPlace->PostalCode, L"The production place's postal code");
    RequireXmlText(m_productionPlace->CountryName, L"The production place's country");
  }
  if (m_signerCades != nullptr && m_signerCades->GetSignaturePolicy() != nullptr)
    RequireXmlText(m_signerCades->GetSignaturePolicy()->GetPolicyOid(), L"The signature policy identifier");
}

// The order matters. KeyInfo comes before the signed properties, which describe the references
// gathered so far. The SignedProperties reference is appended next, and only then does
// AddReferenceNodes write out the list. The signed parts must be complete before SignDocument
// digests them. Unsigned properties follow, since they are outside the signed content and a
// signature time stamp needs the finished signature value. Clearing m_references keeps this
// signature's entries out of the next one.
void SignerXades::BuildXadesSignature() {
  CreateSignCtx();
  AddKeyInfoNode(CXmlString(""));
  xmlNodePtr qualifyingProperties = AddQualifyingPropertiesNode();
  AddSignedPropertiesNode(qualifyingProperties);
  AddReferenceNodes();
  RunInspectionCallback();
  SignDocument();
  AddUnsignedPropertiesNode(qualifyingProperties);
  m_references.clear();
}

void SignerXades::AddKeyInfoNode(const CXmlString& keyName) {
  xadesLogger_->LogDebug(L"AddKeyInfoNode");
  const CXmlString keyInfoId = m_ids.GenerateUnusedID(CXmlString("KeyInfoId"));
  XmlKeyInfo keyInfo;
  keyInfo.AddKeyInfoNode(m_signatureNode.GetNode(), m_keyInfoContent, keyName, keyInfoId);
  // The reference is null when KeyInfo is not to be signed. The MIME type is set on the entry
  // inside m_references, so the copy taken in AddSignedPropertiesNode carries it too.
  if (XmlReference* reference = AddKeyInfoReference(keyInfoId))
    reference->GetDataObjectFormat().MimeType = CXmlString("application/xml");
}

xmlNodePtr SignerXades::AddQualifyingPropertiesNode() {
  xadesLogger_->LogDebug(L"AddQualifyingPropertiesNode");
  xmlNodePtr object = RequireTemplateElement(
      xmlSecTmplSignatureAddObject(m_signatureNode.GetNode(), nullptr, nullptr, nullptr), *xadesLogger_,
      L"AddQualifyingPropertiesNode: failed to insert Object element", L"Failed to insert Object element");
  // Target must point at the enclosing signature: with the Id "Sig-1" it becomes "#Sig-1". Working
  // on a copy keeps m_signatureId without the hash.
  CXmlString target = m_signatureId;
  target.PrependHash();
  xmlNodePtr qualifyingProperties = RequireTemplateElement(
      mrvXmlSecTmplObjectAddQualifyingProp(object, nullptr, target.Get(), nullptr), *xadesLogger_,
      L"AddQualifyingPropertiesNode: failed to insert QualifyingProperties element",
      L"Failed to insert QualifyingProperties element");
  if (mrvXmlSecTmplCreateNewNs(qualifyingProperties, BAD_CAST kDSigNamespace, BAD_CAST "ds") < 0) {
    xadesLogger_->LogError(
        L"AddQualifyingPropertiesNode: failed to insert namespace definition into QualifyingProperties "
        L"element");
    ThrowXmlException(207, L"Failed to insert namespace definition into QualifyingProperties element");
  }
  xmlNsPtr xades = xmlNewNs(qualifyingProperties, BAD_CAST kXades132Namespace, BAD_CAST "xades");
  if (xades == nullptr) {
    xadesLogger_->LogError(L"AddQualifyingPropertiesNode: xmlNewNs ''");
    ThrowXmlException(207, L"AddQualifyingPropertiesNode: xmlNewNs ''");
  }
  // xmlNewNs only declares the prefix on the element; this call is what puts QualifyingProperties
  // itself into the XAdES namespace.
  xmlSetNs(qualifyingProperties, xades);
  return qualifyingProperties;
}

void SignerXades::AddSignedPropertiesNode(xmlNodePtr qualifyingProperties) {
  const CXmlString id = m_ids.GenerateUnusedID(CXmlString("SignedPropertiesId"));
  xmlNodePtr signedProperties = RequireTemplateElement(
      mrvXmlSecTmplQualPropAddSignedProp(qualifyingProperties, id.Get()), *xadesLogger_,
      L"AddSignedPropertiesNode: failed to insert SignedProperties element",
      L"Failed to insert SignedProperties element");
  xadesLogger_->LogDebug(L"AddSignedPropertiesNode");
  XmlSignedSignatureProperties signatureProperties;
  signatureProperties.Add(signedProperties, *this);
  XmlSignedDataObjectProperties dataObjectProperties;
  // This copy is taken before the SignedProperties reference is appended below, so the data object
  // properties cover the caller's references and KeyInfo but not the SignedProperties element
  // itself.
  qorstd::QORVector<XmlReference> references(m_references.begin(), m_references.end());
  dataObjectProperties.Add(signedProperties, references, nullptr, &m_xadesFlags);

  // The result refers to an element of m_references, so it must be used before anything else is
  // appended to that vector. The type set on it lets a verifier tell which reference covers the
  // signed properties.
  XmlReference& reference = AddSameDocumentReference(id);
  reference.SetDigestAlgorithm(m_signedPropertiesDigest);
  reference.SetType(kReferenceSignedProperties);
}

// Runs after signing, so what it adds must stay outside the elements the references cover.
void SignerXades::AddUnsignedPropertiesNode(xmlNodePtr qualifyingProperties) {
  if ((m_xadesFlags & kUnsignedPropertyFlags) == 0) return;
  xmlNodePtr unsignedProperties =
      RequireTemplateElement(mrvXmlSecTmplQualPropAddUnsignedProp(qualifyingProperties, nullptr),
                             *xadesLogger_, L"Add: Nepovedlo se přidat element UnsignedProperties",
                             L"Nepovedlo se přidat element UnsignedProperties");
  XmlUnsignedSignatureProperties properties;
  properties.Add(unsignedProperties, *this);
}

// Builds the wanted Id from the prefix and the text, then has the database make it unused. With
// the prefix "Ref", the text "a" asks for "Ref-a" and an empty text asks for "RefId".
void SignerXades::MakeUniqueId(CXmlString& out, const CXmlString& text, const char* prefix) {
  std::string wanted = prefix;
  wanted += text.IsEmpty() ? std::string("Id") : "-" + std::string(text.GetChars());
  out = m_ids.GenerateUnusedID(CXmlString(wanted.c_str()));
}

// Without external data the base signer does all the work. Otherwise the records are lent to the
// engine through the context's userData, with a flag telling it what that pointer holds.
void SignerXades::SignDocument() {
  if (m_externalData.empty() && m_externalDigests.empty()) {
    SignerDSig::SignDocument();
    return;
  }
  ExternalRecords records(m_externalData, m_externalDigests);
  m_dsigCtx->userData = records.Array();
  m_dsigCtx->flags |= MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA;
  try {
    SignerDSig::SignDocument();
  } catch (...) {
    // The context outlives the local records, so userData is cleared on both the failing and the
    // normal path; left set, it would point at a destroyed array when the context is finalised.
    m_dsigCtx->userData = nullptr;
    throw;
  }
  m_dsigCtx->userData = nullptr;
}

}  // namespace QORCryptXmlLib
