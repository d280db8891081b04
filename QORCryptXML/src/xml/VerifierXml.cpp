/*
 * Carries a caller's verification settings to the engine and, for split verification, turns
 * digests made beforehand into engine records. The base hook leaves the context untouched, while
 * the split one builds a complete list of records before attaching it and setting the flag. Clone
 * is virtual, so copying through a base pointer keeps the split references.
 */
#include "QORCryptXML/src/xml/VerifierXml.h"

#include <xmlsec/list.h>

#include "QORCryptXML/src/xml/XmlException.h"
#include "xmlsecext/mrv_xmldsig.h"

namespace QORCryptXmlLib {
namespace {

// A null text stays null in the record instead of becoming an empty string.
xmlChar* Copy(const CXmlString& text) { return text.Get() != nullptr ? xmlStrdup(text.Get()) : nullptr; }

struct SplitRecordDeleter {
  void operator()(mrvXmlSecSplitVerifyReferenceData* record) const noexcept {
    mrvXmlSecSplitVerifyReferenceDataDestroy(record);
  }
};

}  // namespace

VerifierXml::~VerifierXml() = default;

std::unique_ptr<VerifierXml> VerifierXml::Clone() const { return std::make_unique<VerifierXml>(*this); }

void VerifierXml::PrepareDSigCtx(xmlSecDSigCtxPtr) {}

std::unique_ptr<VerifierXml> VerifierXmlSplit::Clone() const {
  return std::make_unique<VerifierXmlSplit>(*this);
}

void VerifierXmlSplit::PrepareDSigCtx(xmlSecDSigCtxPtr context) {
  xmlSecPtrListPtr list = xmlSecPtrListCreate(mrvXmlSecSplitVerifyReferenceDataListId);
  if (list == nullptr) ThrowXmlException(101, nullptr);
  for (const SplitReference& reference : m_references) {
    std::unique_ptr<mrvXmlSecSplitVerifyReferenceData, SplitRecordDeleter> record(
        mrvXmlSecSplitVerifyReferenceDataCreate());
    bool made = record != nullptr;
    if (made) {
      record->id = Copy(reference.Id);
      record->uri = Copy(reference.Uri);
      record->type = Copy(reference.Type);
      record->digestMethod = Copy(reference.DigestMethod);
      record->digestValue = Copy(reference.DigestValue);
      for (const CXmlString& transform : reference.Transforms) {
        made = made && xmlSecPtrListAdd(record->transforms, xmlStrdup(transform.Get())) >= 0;
      }
    }
    // A successful add passes the record to the list, hence the release below. On failure the list
    // is destroyed by hand, since no owner would free it after the throw.
    if (!made || xmlSecPtrListAdd(list, record.get()) < 0) {
      xmlSecPtrListDestroy(list);
      ThrowXmlException(101, nullptr);
    }
    record.release();
  }
  // Preparing a context twice frees the earlier list. The flag is tested first because without it
  // userData may hold something else.
  if ((context->flags & MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY) != 0 && context->userData != nullptr)
    xmlSecPtrListDestroy(static_cast<xmlSecPtrListPtr>(context->userData));
  context->flags |= MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY;
  context->userData = list;
}

}  // namespace QORCryptXmlLib
