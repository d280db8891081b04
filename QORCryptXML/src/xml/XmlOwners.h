/*
 * Ties libxml2 and xmlsec1 objects to unique_ptr owners, so that leaving a scope early, by return
 * or exception, still releases them with the matching library call. An XmlNodeOwner suits only a
 * node that is not linked into a tree, since a document frees its linked nodes itself.
 */
#pragma once

// Owners of the libxml2 and signature-engine objects of the XML library.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xpath.h>
#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlenc.h>

#include <memory>

#include "foundation/qorstd/FreeWith.h"

namespace QORCryptXmlLib {

template <auto FreeFn>
using XmlDeleter = qorstd::FreeWith<FreeFn>;

// A functor of its own is needed because xmlFree is a replaceable function pointer variable in
// libxml2, not a function, and so cannot be a template argument of XmlDeleter.
struct XmlCharFree {
  void operator()(xmlChar* p) const noexcept {
    if (p != nullptr) xmlFree(p);
  }
};

using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDeleter<xmlFreeDoc>>;
using XmlNodeOwner = std::unique_ptr<xmlNode, XmlDeleter<xmlFreeNode>>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using XmlUriPtr = std::unique_ptr<xmlURI, XmlDeleter<xmlFreeURI>>;
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlDeleter<xmlFreeParserCtxt>>;
using XmlXPathContextPtr = std::unique_ptr<xmlXPathContext, XmlDeleter<xmlXPathFreeContext>>;
using XmlXPathObjectPtr = std::unique_ptr<xmlXPathObject, XmlDeleter<xmlXPathFreeObject>>;
using XmlSecDSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, XmlDeleter<xmlSecDSigCtxDestroy>>;
using XmlSecEncCtxPtr = std::unique_ptr<xmlSecEncCtx, XmlDeleter<xmlSecEncCtxDestroy>>;
using XmlSecKeysMngrPtr = std::unique_ptr<xmlSecKeysMngr, XmlDeleter<xmlSecKeysMngrDestroy>>;
using XmlSecKeyPtr = std::unique_ptr<xmlSecKey, XmlDeleter<xmlSecKeyDestroy>>;
using XmlSecBufferPtr = std::unique_ptr<xmlSecBuffer, XmlDeleter<xmlSecBufferDestroy>>;

}  // namespace QORCryptXmlLib
