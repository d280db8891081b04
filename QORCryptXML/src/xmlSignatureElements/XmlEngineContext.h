#pragma once

#include <xmlsec/xmldsig.h>

#include <memory>

#include "QORCryptXML/src/xml/XmlOwners.h"

namespace QORCryptXmlLib {

using XmlSecDSigReferenceCtxPtr =
    std::unique_ptr<xmlSecDSigReferenceCtx, XmlDeleter<xmlSecDSigReferenceCtxDestroy>>;
using XmlSecTransformCtxPtr = std::unique_ptr<xmlSecTransformCtx, XmlDeleter<xmlSecTransformCtxDestroy>>;

// Reference URIs limited to the document itself (empty or "#..."), reference transforms
// to the library's transform table and the digests sha1 to sha512: nothing outside the
// input is opened and no other transform (XSLT, for one) runs on outside input. Call
// before any reference context is created.
void LimitReferenceProcessing(xmlSecDSigCtxPtr context);

}  // namespace QORCryptXmlLib
