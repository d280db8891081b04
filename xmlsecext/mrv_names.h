/* Node, attribute and namespace names of XML signatures (W3C XML Signature Syntax and
   Processing), with the engine's texts. The engine's own name strings are variables of
   its library, which a library that loads the engine at its first call cannot refer to. */
#ifndef MRV_XMLSEC_NAMES_H
#define MRV_XMLSEC_NAMES_H

#include <libxml/xmlstring.h>

static const xmlChar mrvXmlSecDSigNs[] = "http://www.w3.org/2000/09/xmldsig#";

static const xmlChar mrvXmlSecNodeSignature[] = "Signature";
static const xmlChar mrvXmlSecNodeSignedInfo[] = "SignedInfo";
static const xmlChar mrvXmlSecNodeSignatureValue[] = "SignatureValue";
static const xmlChar mrvXmlSecNodeCanonicalizationMethod[] = "CanonicalizationMethod";
static const xmlChar mrvXmlSecNodeSignatureMethod[] = "SignatureMethod";
static const xmlChar mrvXmlSecNodeDigestMethod[] = "DigestMethod";
static const xmlChar mrvXmlSecNodeDigestValue[] = "DigestValue";
static const xmlChar mrvXmlSecNodeObject[] = "Object";
static const xmlChar mrvXmlSecNodeManifest[] = "Manifest";
static const xmlChar mrvXmlSecNodeReference[] = "Reference";
static const xmlChar mrvXmlSecNodeKeyInfo[] = "KeyInfo";
static const xmlChar mrvXmlSecNodeTransforms[] = "Transforms";
static const xmlChar mrvXmlSecNodeTransform[] = "Transform";

static const xmlChar mrvXmlSecAttrId[] = "Id";
static const xmlChar mrvXmlSecAttrURI[] = "URI";
static const xmlChar mrvXmlSecAttrType[] = "Type";
static const xmlChar mrvXmlSecAttrAlgorithm[] = "Algorithm";

#endif
