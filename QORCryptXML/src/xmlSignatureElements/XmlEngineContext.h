#pragma once

#include <xmlsec/xmldsig.h>

#include <functional>
#include <memory>

#include "QORCryptXML/src/xml/XmlOwners.h"

class CallbackLogger;

namespace QORCryptXmlLib {

using XmlSecDSigReferenceCtxPtr =
    std::unique_ptr<xmlSecDSigReferenceCtx, XmlDeleter<xmlSecDSigReferenceCtxDestroy>>;
using XmlSecTransformCtxPtr = std::unique_ptr<xmlSecTransformCtx, XmlDeleter<xmlSecTransformCtxDestroy>>;

// Reference URIs limited to the document itself (empty or "#..."), reference transforms
// to the library's transform table and the digests sha1 to sha512: nothing outside the
// input is opened and no other transform (XSLT, for one) runs on outside input. Call
// before any reference context is created.
void LimitReferenceProcessing(xmlSecDSigCtxPtr context);

// The element a template builder of the signature engine added; when it added none (null):
// logText as an error record and XmlException 203 with message. The template is then as
// the builder left it.
xmlNodePtr RequireTemplateElement(xmlNodePtr element, const CallbackLogger& log, const wchar_t* logText,
                                  const wchar_t* message);
// Runs the builder in an EngineCallScope, then RequireTemplateElement.
xmlNodePtr AddTemplateElement(const std::function<xmlNodePtr()>& builder, const CallbackLogger& log,
                              const wchar_t* logText, const wchar_t* message);

}  // namespace QORCryptXmlLib
