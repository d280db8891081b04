/* XAdES template builders beside the engine's own template functions. Each appends its
   element as the last child of the given parent (the engine's child-adding operation,
   with its line feeds) and returns it, or NULL after an engine error report. */
#ifndef MRV_XMLSEC_TEMPLATES_H
#define MRV_XMLSEC_TEMPLATES_H

#include <libxml/tree.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmlsec.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MRV_XADES_DOCUMENTATION_REFERENCES 10

/* ObjectIdentifier contents: identifier required, the rest optional. */
typedef struct mrvXmlSecXadesObjectIdentifierData {
  const xmlChar* identifier;
  const xmlChar* description;
  const xmlChar* documentationReferences[MRV_XADES_DOCUMENTATION_REFERENCES];
  int documentationReferenceCount;
} mrvXmlSecXadesObjectIdentifierData;

/* The engine's Signature template; signatureValueId, when given, becomes the Id of
   SignatureValue. Any failure frees the new element. */
xmlNodePtr mrvXmlSecTmplSignatureCreateNsPref(xmlDocPtr doc, xmlSecTransformId c14nMethodId,
                                              xmlSecTransformId signMethodId, const xmlChar* id,
                                              const xmlChar* nsPrefix, const xmlChar* signatureValueId);
/* Declares a namespace on node: 0, or -1 when node or uri is NULL or the declaration fails. */
int mrvXmlSecTmplCreateNewNs(xmlNodePtr node, const xmlChar* uri, const xmlChar* prefix);

/* "Inherited" elements take the parent's namespace (a NULL namespace stays NULL). */
xmlNodePtr mrvXmlSecTmplObjectAddQualifyingProp(xmlNodePtr objectNode, const xmlChar* id,
                                                const xmlChar* target, const xmlChar* nsHref);
xmlNodePtr mrvXmlSecTmplQualPropAddSignedProp(xmlNodePtr qualifyingProperties, const xmlChar* id);
xmlNodePtr mrvXmlSecTmplQualPropAddUnsignedProp(xmlNodePtr qualifyingProperties, const xmlChar* id);
xmlNodePtr mrvXmlSecTmplSignedPropAddSignedSignProp(xmlNodePtr signedProperties);
xmlNodePtr mrvXmlSecTmplSignedPropAddSignedDataObjectProp(xmlNodePtr signedProperties);
xmlNodePtr mrvXmlSecTmplSignedPropAddSigningTime(xmlNodePtr signedSignatureProperties, const xmlChar* time);
xmlNodePtr mrvXmlSecTmplSignedPropAddSigningCert(xmlNodePtr signedSignatureProperties);
xmlNodePtr mrvXmlSecTmplSignedPropAddSigningCertV2(xmlNodePtr signedSignatureProperties);
xmlNodePtr mrvXmlSecTmplSigningCertificateCreateCertNode(xmlNodePtr signingCertificate);
xmlNodePtr mrvXmlSecTmplCertAddCertDigest(xmlNodePtr cert, const xmlChar* digestMethodHref,
                                          const xmlChar* digestValue);
xmlNodePtr mrvXmlSecTmplCertAddIssuerSerial(xmlNodePtr cert, const xmlChar* issuerName,
                                            const xmlChar* serialNumber);
xmlNodePtr mrvXmlSecTmplSigningCertificateAddCert(xmlNodePtr signingCertificate,
                                                  const xmlChar* digestMethodHref, const xmlChar* digestValue,
                                                  const xmlChar* issuerName, const xmlChar* serialNumber);
xmlNodePtr mrvXmlSecTmplSigningCertificateV2AddCert(xmlNodePtr signingCertificate,
                                                    const xmlChar* digestMethodHref,
                                                    const xmlChar* digestValue);
xmlNodePtr mrvXmlSecTmplSignedPropAddSignPolId(xmlNodePtr signedSignatureProperties, int policyIdFlag,
                                               const xmlChar* identifier, const xmlChar* digestMethodHref,
                                               const xmlChar* digestValue, int transformCount,
                                               const xmlChar* const* transformHrefs, int qualifierCount,
                                               const xmlChar* const* qualifiers);
/* All four NULL: nothing is added and the parent is returned. */
xmlNodePtr mrvXmlSecTmplSignedPropAddSignProdPlace(xmlNodePtr signedSignatureProperties, const xmlChar* city,
                                                   const xmlChar* stateOrProvince, const xmlChar* postalCode,
                                                   const xmlChar* countryName);
xmlNodePtr mrvXmlSecTmplSignedPropAddDataObjFormat(xmlNodePtr signedDataObjectProperties,
                                                   const xmlChar* objectReference, const xmlChar* description,
                                                   const mrvXmlSecXadesObjectIdentifierData* objectIdentifier,
                                                   const xmlChar* mimeType, const xmlChar* encoding);
xmlNodePtr mrvXmlSecTmplAddObjectIdentifier(xmlNodePtr parent,
                                            const mrvXmlSecXadesObjectIdentifierData* data);
xmlNodePtr mrvXmlSecTmplUnsignedPropAddUnsignedSignProp(xmlNodePtr unsignedProperties);
/* uri is required but not written. */
xmlNodePtr mrvXmlSecTmplSignatureTimeStamp(xmlNodePtr unsignedSignatureProperties, const xmlChar* id,
                                           const xmlChar* uri, const xmlChar* base64Token);
xmlNodePtr mrvXmlSecTmplEncapsulatedTimeStamp(xmlNodePtr parent, const xmlChar* id, const xmlChar* encoding,
                                              const xmlChar* base64Token);

/* Text "as content": the predefined entities and character references are resolved,
   everything else (a bare "&", "&name;") is kept literally. Returns 0 or -1. */
int mrvXmlSecSetContent(xmlNodePtr node, const xmlChar* text);

#ifdef __cplusplus
}
#endif

#endif
