/*
 * Builds the XAdES parts of an XML signature template as libxml2 nodes: signed and unsigned
 * properties, signing certificates, signature policy, data object formats and time stamps. Callers
 * work from the outside in, passing the node one builder returned as the parent of the next, and
 * the order of the calls becomes the order of the elements. XAdES elements copy the parent's
 * namespace, while the digest, transform and issuer elements go into the XML-DSig namespace.
 * Values are stored either as literal text or as content whose references are resolved first. No
 * state is kept between calls; everything lives in the tree.
 */
#include "xmlsecext/mrv_templates.h"

#include <libxml/parserInternals.h>
#include <string.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include "xmlsecext/mrv_errors.h"

#define DSIG_NS BAD_CAST "http://www.w3.org/2000/09/xmldsig#"

/* Appends name under parent with the parent's namespace. */
static xmlNodePtr addInherited(xmlNodePtr parent, const char* name) {
  /* Created without a namespace first; the parent's namespace pointer is then shared, so no new
     declaration is written. The parent needs its own namespace before children are added, since a
     later change is not passed down. */
  xmlNodePtr node = xmlSecAddChild(parent, BAD_CAST name, NULL);
  if (node == NULL) {
    mrvXmlSecReport("xmlSecAddChild", XMLSEC_ERRORS_R_XMLSEC_FAILED, "node=%s", name);
    return NULL;
  }
  xmlSetNs(node, parent->ns);
  return node;
}

/* Appends name in the XML-DSig namespace, reusing a declaration in scope. */
static xmlNodePtr addDSig(xmlNodePtr parent, const char* name) {
  xmlNodePtr node = xmlSecAddChild(parent, BAD_CAST name, DSIG_NS);
  if (node == NULL) mrvXmlSecReport("xmlSecAddChild", XMLSEC_ERRORS_R_XMLSEC_FAILED, "node=%s", name);
  return node;
}

static int setAttribute(xmlNodePtr node, const char* name, const xmlChar* value) {
  if (xmlSetProp(node, BAD_CAST name, value) == NULL) {
    mrvXmlSecReport("xmlSetProp", XMLSEC_ERRORS_R_XML_FAILED, "name=%s", name);
    return -1;
  }
  return 0;
}

/* Text "as text": taken literally. */
static int addText(xmlNodePtr node, const xmlChar* text) {
  /* Accepting a NULL node lets a failed addDSig or addInherited flow through as an error, so the
     calls can be nested. NULL text is no error and leaves the element empty. */
  if (node == NULL) return -1;
  /* xmlNodeAddContent does not parse entities: the input "a&amp;b" stays those seven characters
     and is written out as "a&amp;amp;b". */
  if (text != NULL) xmlNodeAddContent(node, text);
  return 0;
}

static xmlNodePtr addInheritedText(xmlNodePtr parent, const char* name, const xmlChar* text) {
  xmlNodePtr node = addInherited(parent, name);
  return addText(node, text) == 0 ? node : NULL;
}

/* Same shape as addInheritedText, but "R&amp;D" is stored as "R&D" because mrvXmlSecSetContent
   resolves it. It suits values that arrive already escaped. */
static xmlNodePtr addInheritedContent(xmlNodePtr parent, const char* name, const xmlChar* text) {
  xmlNodePtr node = addInherited(parent, name);
  if (node == NULL || mrvXmlSecSetContent(node, text) < 0) return NULL;
  return node;
}

/* xmlFreeNode does not detach a node from its parent, so unlinking has to come first or the tree
   would keep a pointer to freed memory. */
static void removeNode(xmlNodePtr node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

/* UTF-8 of a code point allowed in XML 1.0 character data; 0 when not allowed. */
static int encodeCharacter(unsigned long c, xmlChar* out) {
  /* Zero, the other control characters below 0x20 except tab, line feed and carriage return, the
     surrogates 0xD800 to 0xDFFF, 0xFFFE and 0xFFFF fall outside these ranges; a document holding
     them would not be well-formed. */
  int allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  if (!allowed) return 0;
  /* Writes one to four bytes and returns how many; for example 0xE9 becomes the two bytes 0xC3
     0xA9. */
  return xmlCopyCharMultiByte(out, (int)c);
}

/* Length of the reference at text ("&...;") resolved into out; 0 when it is not a
   predefined entity or a valid character reference. */
static int resolveReference(const xmlChar* text, xmlChar* out, int* outLength) {
  /* The names include the ampersand and the semicolon, so a match has to be complete: "&ltx"
     matches none of them. */
  static const struct {
    const char* name;
    char value;
  } predefined[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  size_t i;
  for (i = 0; i < sizeof predefined / sizeof predefined[0]; ++i) {
    size_t length = strlen(predefined[i].name);
    if (xmlStrncmp(text, BAD_CAST predefined[i].name, (int)length) == 0) {
      out[0] = (xmlChar)predefined[i].value;
      *outLength = 1;
      return (int)length;
    }
  }
  /* Reading text[1] relies on the caller having seen '&' at text[0]; at the end of the string
     text[1] is the terminator and the result is 0. */
  if (text[1] == '#') {
    int hex = text[2] == 'x';
    const xmlChar* p = text + (hex ? 3 : 2);
    const xmlChar* digits = p;
    unsigned long value = 0;
    while (*p != ';' && *p != 0) {
      int digit;
      if (*p >= '0' && *p <= '9') {
        digit = *p - '0';
      } else if (hex && *p >= 'a' && *p <= 'f') {
        digit = *p - 'a' + 10;
      } else if (hex && *p >= 'A' && *p <= 'F') {
        digit = *p - 'A' + 10;
      } else {
        return 0;
      }
      value = value * (hex ? 16 : 10) + (unsigned long)digit;
      /* Checked after each digit so that a long run cannot overflow: the largest value kept is
         0x10FFFF, and the next hexadecimal digit gives at most 0x10FFFFF, which fits in 32 bits. */
      if (value > 0x10FFFF) return 0;
      ++p;
    }
    /* Rejects a reference cut off by the end of the text and one with no digits, such as "&#;" or
       "&#x;". */
    if (*p != ';' || p == digits) return 0;
    *outLength = encodeCharacter(value, out);
    /* The count includes the semicolon: for "&#65;" p is at index 4, giving 5 consumed and the
       single byte 'A' in out. A forbidden character such as "&#0;" gives 0 and is then kept
       literally by the caller. */
    return *outLength > 0 ? (int)(p - text + 1) : 0;
  }
  return 0;
}

/* Makes one pass, copying bytes to a scratch buffer and replacing references as they are met.
   Resolved output is not scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<". The
   result is appended to whatever the node already contains. */
int mrvXmlSecSetContent(xmlNodePtr node, const xmlChar* text) {
  xmlChar* decoded;
  int used = 0;
  const xmlChar* p;
  if (node == NULL) return -1;
  /* NULL text succeeds without touching the node, which is how a missing value leaves its element
     empty. */
  if (text == NULL) return 0;
  /* Resolving never makes the text longer. */
  decoded = (xmlChar*)xmlMalloc((size_t)xmlStrlen(text) + 1);
  if (decoded == NULL) {
    mrvXmlSecReport("xmlMalloc", XMLSEC_ERRORS_R_MALLOC_FAILED, " ");
    return -1;
  }
  for (p = text; *p != 0;) {
    xmlChar resolved[8];
    int resolvedLength = 0;
    /* Zero consumed covers both an ordinary byte and an ampersand that starts no known reference;
       the byte is then copied and the scan moves on by one, so each round advances. */
    int consumed = *p == '&' ? resolveReference(p, resolved, &resolvedLength) : 0;
    if (consumed > 0) {
      memcpy(decoded + used, resolved, (size_t)resolvedLength);
      used += resolvedLength;
      p += consumed;
    } else {
      decoded[used++] = *p++;
    }
  }
  decoded[used] = 0;
  /* The decoded bytes are added as literal text, so a resolved "<" does not turn into markup.
     libxml2 copies them, and the scratch buffer can be freed. */
  xmlNodeAddContentLen(node, decoded, used);
  xmlFree(decoded);
  return 0;
}

xmlNodePtr mrvXmlSecTmplSignatureCreateNsPref(xmlDocPtr doc, xmlSecTransformId c14nMethodId,
                                              xmlSecTransformId signMethodId, const xmlChar* id,
                                              const xmlChar* nsPrefix, const xmlChar* signatureValueId) {
  xmlNodePtr signature;
  xmlNodePtr signatureValue;
  mrvXmlSecRequire(c14nMethodId != NULL && c14nMethodId->href != NULL, NULL);
  mrvXmlSecRequire(signMethodId != NULL && signMethodId->href != NULL, NULL);
  signature = xmlSecTmplSignatureCreateNsPref(doc, c14nMethodId, signMethodId, id, nsPrefix);
  if (signature == NULL) {
    mrvXmlSecReport("xmlSecTmplSignatureCreateNsPref", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
    return NULL;
  }
  if (signatureValueId == NULL) return signature;
  signatureValue = xmlSecFindChild(signature, BAD_CAST "SignatureValue", DSIG_NS);
  if (signatureValue == NULL || setAttribute(signatureValue, "Id", signatureValueId) < 0) {
    /* The engine returns the Signature unattached to a parent, so freeing it releases the whole
       new subtree without unlinking. */
    xmlFreeNode(signature);
    return NULL;
  }
  return signature;
}

int mrvXmlSecTmplCreateNewNs(xmlNodePtr node, const xmlChar* uri, const xmlChar* prefix) {
  mrvXmlSecRequire(node != NULL, -1);
  mrvXmlSecRequire(uri != NULL, -1);
  /* Only declares the namespace; the one the node itself is in does not change. A NULL prefix
     declares the default namespace, and xmlNewNs refuses a prefix that this node already declares,
     so a repeated call is reported as an error. */
  if (xmlNewNs(node, uri, prefix) == NULL) {
    mrvXmlSecReport("xmlNewNs", XMLSEC_ERRORS_R_XML_FAILED, "prefix=%s", xmlSecErrorsSafeString(prefix));
    return -1;
  }
  return 0;
}

/* Starts the XAdES subtree. With nsHref the element gets that namespace and the elements later
   added below it inherit it; without nsHref the namespace of objectNode is carried down instead.
   Target is mandatory, Id optional. */
xmlNodePtr mrvXmlSecTmplObjectAddQualifyingProp(xmlNodePtr objectNode, const xmlChar* id,
                                                const xmlChar* target, const xmlChar* nsHref) {
  xmlNodePtr node;
  mrvXmlSecRequire(objectNode != NULL, NULL);
  mrvXmlSecRequire(target != NULL, NULL);
  if (nsHref != NULL) {
    node = xmlSecAddChild(objectNode, BAD_CAST "QualifyingProperties", nsHref);
    if (node == NULL)
      mrvXmlSecReport("xmlSecAddChild", XMLSEC_ERRORS_R_XMLSEC_FAILED, "node=QualifyingProperties");
  } else {
    node = addInherited(objectNode, "QualifyingProperties");
  }
  if (node == NULL) return NULL;
  if (id != NULL && setAttribute(node, "Id", id) < 0) return NULL;
  if (setAttribute(node, "Target", target) < 0) return NULL;
  return node;
}

/* Shared body of the plain container builders: a NULL parent is refused, and Id is written only
   when one is given. Callers whose element takes no Id pass NULL. */
static xmlNodePtr addWithOptionalId(xmlNodePtr parent, const char* name, const xmlChar* id) {
  xmlNodePtr node;
  mrvXmlSecRequire(parent != NULL, NULL);
  node = addInherited(parent, name);
  if (node == NULL) return NULL;
  if (id != NULL && setAttribute(node, "Id", id) < 0) return NULL;
  return node;
}

xmlNodePtr mrvXmlSecTmplQualPropAddSignedProp(xmlNodePtr qualifyingProperties, const xmlChar* id) {
  return addWithOptionalId(qualifyingProperties, "SignedProperties", id);
}

xmlNodePtr mrvXmlSecTmplQualPropAddUnsignedProp(xmlNodePtr qualifyingProperties, const xmlChar* id) {
  return addWithOptionalId(qualifyingProperties, "UnsignedProperties", id);
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSignedSignProp(xmlNodePtr signedProperties) {
  return addWithOptionalId(signedProperties, "SignedSignatureProperties", NULL);
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSignedDataObjectProp(xmlNodePtr signedProperties) {
  return addWithOptionalId(signedProperties, "SignedDataObjectProperties", NULL);
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSigningTime(xmlNodePtr signedSignatureProperties, const xmlChar* time) {
  mrvXmlSecRequire(signedSignatureProperties != NULL, NULL);
  return addInheritedText(signedSignatureProperties, "SigningTime", time);
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSigningCert(xmlNodePtr signedSignatureProperties) {
  return addWithOptionalId(signedSignatureProperties, "SigningCertificate", NULL);
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSigningCertV2(xmlNodePtr signedSignatureProperties) {
  return addWithOptionalId(signedSignatureProperties, "SigningCertificateV2", NULL);
}

xmlNodePtr mrvXmlSecTmplSigningCertificateCreateCertNode(xmlNodePtr signingCertificate) {
  return addWithOptionalId(signingCertificate, "Cert", NULL);
}

/* CertDigest takes the parent's namespace, but its two children are XML-DSig elements. The digest
   must already be encoded as text, since it is written unchanged. */
xmlNodePtr mrvXmlSecTmplCertAddCertDigest(xmlNodePtr cert, const xmlChar* digestMethodHref,
                                          const xmlChar* digestValue) {
  xmlNodePtr certDigest;
  xmlNodePtr digestMethod;
  mrvXmlSecRequire(cert != NULL, NULL);
  certDigest = addInherited(cert, "CertDigest");
  if (certDigest == NULL) return NULL;
  digestMethod = addDSig(certDigest, "DigestMethod");
  if (digestMethod == NULL || setAttribute(digestMethod, "Algorithm", digestMethodHref) < 0) return NULL;
  if (addText(addDSig(certDigest, "DigestValue"), digestValue) < 0) return NULL;
  return certDigest;
}

/* Both values are literal text, so an ampersand in an issuer name such as "O=A&B" needs no
   escaping by the caller. */
xmlNodePtr mrvXmlSecTmplCertAddIssuerSerial(xmlNodePtr cert, const xmlChar* issuerName,
                                            const xmlChar* serialNumber) {
  xmlNodePtr issuerSerial;
  mrvXmlSecRequire(cert != NULL, NULL);
  issuerSerial = addInherited(cert, "IssuerSerial");
  if (issuerSerial == NULL) return NULL;
  if (addText(addDSig(issuerSerial, "X509IssuerName"), issuerName) < 0) return NULL;
  if (addText(addDSig(issuerSerial, "X509SerialNumber"), serialNumber) < 0) return NULL;
  return issuerSerial;
}

xmlNodePtr mrvXmlSecTmplSigningCertificateAddCert(xmlNodePtr signingCertificate,
                                                  const xmlChar* digestMethodHref, const xmlChar* digestValue,
                                                  const xmlChar* issuerName, const xmlChar* serialNumber) {
  xmlNodePtr cert = mrvXmlSecTmplSigningCertificateCreateCertNode(signingCertificate);
  if (cert == NULL) return NULL;
  if (mrvXmlSecTmplCertAddCertDigest(cert, digestMethodHref, digestValue) == NULL) return NULL;
  if (mrvXmlSecTmplCertAddIssuerSerial(cert, issuerName, serialNumber) == NULL) return NULL;
  return cert;
}

xmlNodePtr mrvXmlSecTmplSigningCertificateV2AddCert(xmlNodePtr signingCertificate,
                                                    const xmlChar* digestMethodHref,
                                                    const xmlChar* digestValue) {
  xmlNodePtr cert = mrvXmlSecTmplSigningCertificateCreateCertNode(signingCertificate);
  if (cert == NULL) return NULL;
  if (mrvXmlSecTmplCertAddCertDigest(cert, digestMethodHref, digestValue) == NULL) return NULL;
  return cert;
}

/* Writes one of two shapes. A policyIdFlag of zero or less gives only SignaturePolicyImplied and
   ignores the remaining arguments; a positive flag gives SignaturePolicyId with the identifier,
   optional transforms, the hash and optional qualifiers, in that order. In both cases the outer
   SignaturePolicyIdentifier is returned. */
xmlNodePtr mrvXmlSecTmplSignedPropAddSignPolId(xmlNodePtr signedSignatureProperties, int policyIdFlag,
                                               const xmlChar* identifier, const xmlChar* digestMethodHref,
                                               const xmlChar* digestValue, int transformCount,
                                               const xmlChar* const* transformHrefs, int qualifierCount,
                                               const xmlChar* const* qualifiers) {
  xmlNodePtr identifierNode;
  xmlNodePtr policyId;
  xmlNodePtr sigPolicyId;
  xmlNodePtr hash;
  xmlNodePtr method;
  int i;
  mrvXmlSecRequire(signedSignatureProperties != NULL, NULL);
  identifierNode = addInherited(signedSignatureProperties, "SignaturePolicyIdentifier");
  if (identifierNode == NULL) return NULL;
  if (policyIdFlag <= 0)
    return addInherited(identifierNode, "SignaturePolicyImplied") != NULL ? identifierNode : NULL;

  policyId = addInherited(identifierNode, "SignaturePolicyId");
  if (policyId == NULL) return NULL;
  sigPolicyId = addInherited(policyId, "SigPolicyId");
  if (sigPolicyId == NULL || addInheritedText(sigPolicyId, "Identifier", identifier) == NULL) return NULL;
  if (transformCount > 0) {
    xmlNodePtr transforms;
    /* The array must hold at least transformCount entries; with a count of zero or less it is not
       read and no Transforms element appears. */
    mrvXmlSecRequire(transformHrefs != NULL, NULL);
    transforms = addDSig(policyId, "Transforms");
    if (transforms == NULL) return NULL;
    for (i = 0; i < transformCount; ++i) {
      xmlNodePtr transform = addDSig(transforms, "Transform");
      if (transform == NULL || setAttribute(transform, "Algorithm", transformHrefs[i]) < 0) return NULL;
    }
  }
  hash = addInherited(policyId, "SigPolicyHash");
  if (hash == NULL) return NULL;
  method = addDSig(hash, "DigestMethod");
  if (method == NULL || setAttribute(method, "Algorithm", digestMethodHref) < 0) return NULL;
  method = addDSig(hash, "DigestValue");
  /* Unlike the value in CertDigest, this one is resolved as content, so "AB&#43;C" is stored as
     "AB+C". */
  if (method == NULL || mrvXmlSecSetContent(method, digestValue) < 0) return NULL;
  if (qualifierCount > 0) {
    xmlNodePtr list;
    mrvXmlSecRequire(qualifiers != NULL, NULL);
    list = addInherited(policyId, "SigPolicyQualifiers");
    if (list == NULL) return NULL;
    for (i = 0; i < qualifierCount; ++i) {
      if (addInheritedText(list, "SigPolicyQualifier", qualifiers[i]) == NULL) return NULL;
    }
  }
  return identifierNode;
}

xmlNodePtr mrvXmlSecTmplSignedPropAddSignProdPlace(xmlNodePtr signedSignatureProperties, const xmlChar* city,
                                                   const xmlChar* stateOrProvince, const xmlChar* postalCode,
                                                   const xmlChar* countryName) {
  /* The table fixes the output order whatever subset is given: city "Rome" and country "IT" alone
     produce City followed by CountryName. */
  const struct {
    const char* name;
    const xmlChar* text;
  } parts[] = {{"City", city},
               {"StateOrProvince", stateOrProvince},
               {"PostalCode", postalCode},
               {"CountryName", countryName}};
  xmlNodePtr place;
  size_t i;
  mrvXmlSecRequire(signedSignatureProperties != NULL, NULL);
  if (city == NULL && stateOrProvince == NULL && postalCode == NULL && countryName == NULL) {
    return signedSignatureProperties;
  }
  place = addInherited(signedSignatureProperties, "SignatureProductionPlace");
  if (place == NULL) return NULL;
  for (i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
    if (parts[i].text != NULL && addInheritedText(place, parts[i].name, parts[i].text) == NULL) return NULL;
  }
  return place;
}

/* Optional parts are skipped when NULL, and DocumentationReferences is left out when the count is
   not positive, so no empty container is written. The texts are resolved as content. */
xmlNodePtr mrvXmlSecTmplAddObjectIdentifier(xmlNodePtr parent,
                                            const mrvXmlSecXadesObjectIdentifierData* data) {
  xmlNodePtr node;
  mrvXmlSecRequire(parent != NULL, NULL);
  mrvXmlSecRequire(data != NULL, NULL);
  mrvXmlSecRequire(data->identifier != NULL, NULL);
  node = addInherited(parent, "ObjectIdentifier");
  if (node == NULL || addInheritedContent(node, "Identifier", data->identifier) == NULL) return NULL;
  if (data->description != NULL && addInheritedContent(node, "Description", data->description) == NULL)
    return NULL;
  if (data->documentationReferenceCount > 0) {
    int count = data->documentationReferenceCount;
    int i;
    xmlNodePtr references = addInherited(node, "DocumentationReferences");
    if (references == NULL) return NULL;
    /* Limits the loop to the array in the struct: a count of 12 writes the first 10 references. */
    if (count > MRV_XADES_DOCUMENTATION_REFERENCES) count = MRV_XADES_DOCUMENTATION_REFERENCES;
    for (i = 0; i < count; ++i) {
      if (addInheritedContent(references, "DocumentationReference", data->documentationReferences[i]) ==
          NULL) {
        return NULL;
      }
    }
  }
  return node;
}

/* ObjectReference is mandatory; the other four parts are optional and keep this fixed order. A
   given objectIdentifier nests a whole ObjectIdentifier between Description and MimeType. */
xmlNodePtr mrvXmlSecTmplSignedPropAddDataObjFormat(xmlNodePtr signedDataObjectProperties,
                                                   const xmlChar* objectReference, const xmlChar* description,
                                                   const mrvXmlSecXadesObjectIdentifierData* objectIdentifier,
                                                   const xmlChar* mimeType, const xmlChar* encoding) {
  xmlNodePtr node;
  mrvXmlSecRequire(signedDataObjectProperties != NULL, NULL);
  mrvXmlSecRequire(objectReference != NULL, NULL);
  node = addInherited(signedDataObjectProperties, "DataObjectFormat");
  if (node == NULL || setAttribute(node, "ObjectReference", objectReference) < 0) return NULL;
  if (description != NULL && addInheritedContent(node, "Description", description) == NULL) return NULL;
  if (objectIdentifier != NULL && mrvXmlSecTmplAddObjectIdentifier(node, objectIdentifier) == NULL)
    return NULL;
  if (mimeType != NULL && addInheritedContent(node, "MimeType", mimeType) == NULL) return NULL;
  if (encoding != NULL && addInheritedContent(node, "Encoding", encoding) == NULL) return NULL;
  return node;
}

xmlNodePtr mrvXmlSecTmplUnsignedPropAddUnsignedSignProp(xmlNodePtr unsignedProperties) {
  return addWithOptionalId(unsignedProperties, "UnsignedSignatureProperties", NULL);
}

xmlNodePtr mrvXmlSecTmplEncapsulatedTimeStamp(xmlNodePtr parent, const xmlChar* id, const xmlChar* encoding,
                                              const xmlChar* base64Token) {
  xmlNodePtr node;
  mrvXmlSecRequire(parent != NULL, NULL);
  mrvXmlSecRequire(base64Token != NULL, NULL);
  node = addInherited(parent, "EncapsulatedTimeStamp");
  if (node == NULL) return NULL;
  /* The attributes are set before the token is added, so a failure here removes an element that is
     still empty. */
  if ((id != NULL && setAttribute(node, "Id", id) < 0) ||
      (encoding != NULL && setAttribute(node, "Encoding", encoding) < 0)) {
    removeNode(node);
    return NULL;
  }
  addText(node, base64Token);
  return node;
}

/* Wraps the token in two levels: SignatureTimeStamp carries the optional Id, and the inner
   EncapsulatedTimeStamp is made with neither Id nor Encoding. The outer element is returned. */
xmlNodePtr mrvXmlSecTmplSignatureTimeStamp(xmlNodePtr unsignedSignatureProperties, const xmlChar* id,
                                           const xmlChar* uri, const xmlChar* base64Token) {
  xmlNodePtr node;
  mrvXmlSecRequire(unsignedSignatureProperties != NULL, NULL);
  mrvXmlSecRequire(uri != NULL, NULL);
  mrvXmlSecRequire(base64Token != NULL, NULL);
  node = addInherited(unsignedSignatureProperties, "SignatureTimeStamp");
  if (node == NULL) return NULL;
  if (id != NULL && setAttribute(node, "Id", id) < 0) {
    removeNode(node);
    return NULL;
  }
  if (mrvXmlSecTmplEncapsulatedTimeStamp(node, NULL, NULL, base64Token) == NULL) return NULL;
  return node;
}
