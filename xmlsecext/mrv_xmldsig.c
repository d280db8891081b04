/*
 * Signs and verifies XML-DSig signatures on top of xmlsec, walking the Signature element itself so
 * that references outside the document are fed from the caller's bytes or digests rather than
 * opened as URIs. Signing and verifying share one path: Objects with their Manifests, the methods
 * in SignedInfo, the key, the references, and last the canonicalized SignedInfo. The steps share
 * one xmlSecDSigCtx, whose status stays unknown until a reference fails or the signature is
 * decided. Its userData holds either a list of split verification records or an array of external
 * reference records, depending on the flags.
 */
#include "xmlsecext/mrv_xmldsig.h"

#include <string.h>
#include <xmlsec/base64.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/membuf.h>
#include <xmlsec/nodeset.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include "xmlsecext/mrv_errors.h"
#include "xmlsecext/mrv_signatures.h"

static const xmlChar* mrvDSigIds[] = {BAD_CAST "Id", NULL};

/* The library call returns the node itself when it is already an element, so loops must pass
   cur->next to move on. NULL gives NULL. */
static xmlNodePtr nextElement(xmlNodePtr node) { return xmlSecGetNextElementNode(node); }

/* A NULL node simply does not match, so the end of the siblings takes the same error path as a
   wrong element. */
static int isDSig(xmlNodePtr node, const xmlChar* name) {
  return node != NULL && xmlSecCheckNodeName(node, name, xmlSecDSigNs);
}

static int invalidNode(xmlNodePtr node, const xmlChar* expected) {
  mrvXmlSecReport(xmlSecErrorsSafeString(node != NULL ? node->name : NULL), XMLSEC_ERRORS_R_INVALID_NODE,
                  "expected=%s", expected);
  return -1;
}

static int unexpectedNode(xmlNodePtr node) {
  mrvXmlSecReport(xmlSecErrorsSafeString(node->name), XMLSEC_ERRORS_R_UNEXPECTED_NODE, " ");
  return -1;
}

/* ---- caller bytes of references ---- */

mrvXmlSecSignExternalReferenceData* mrvXmlSecSignExternalReferenceDataCreate(void) {
  mrvXmlSecSignExternalReferenceData* data = (mrvXmlSecSignExternalReferenceData*)xmlMalloc(sizeof(*data));
  if (data == NULL) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_MALLOC_FAILED, "sizeof(xmlSecSignExternalReferenceData)=%d",
                    (int)sizeof(*data));
    return NULL;
  }
  /* Zeroing makes the pointer fields NULL, so Finalize can free a record that was only partly
     filled. */
  memset(data, 0, sizeof(*data));
  return data;
}

/* The record owns its strings and buffers: uri and digestMethod must come from libxml2's
   allocator, data and digest from xmlSecBufferCreate. Clearing the struct afterwards lets a second
   call find nothing left to free. */
void mrvXmlSecSignExternalReferenceDataFinalize(mrvXmlSecSignExternalReferenceData* data) {
  if (data == NULL) return;
  if (data->uri != NULL) xmlFree(data->uri);
  if (data->data != NULL) xmlSecBufferDestroy(data->data);
  if (data->digestMethod != NULL) xmlFree(data->digestMethod);
  if (data->digest != NULL) xmlSecBufferDestroy(data->digest);
  memset(data, 0, sizeof(*data));
}

void mrvXmlSecSignExternalReferenceDataDestroy(mrvXmlSecSignExternalReferenceData* data) {
  if (data == NULL) return;
  mrvXmlSecSignExternalReferenceDataFinalize(data);
  xmlFree(data);
}

/* ---- records of split verification ---- */

static void splitListDestroyItem(xmlSecPtr item) {
  mrvXmlSecSplitVerifyReferenceDataDestroy((mrvXmlSecSplitVerifyReferenceData*)item);
}

/* The address of this table is the list's identity: splitList and the find function compare
   list->id with it. With no duplicate callback, a copied list would share its records with the
   original. */
static xmlSecPtrListKlass mrvSplitListKlass = {
    BAD_CAST "split-verify-reference-list", NULL, splitListDestroyItem, NULL, NULL,
};

xmlSecPtrListId mrvXmlSecSplitVerifyReferenceDataListGetKlass(void) { return &mrvSplitListKlass; }

int mrvXmlSecSplitVerifyReferenceDataInitialize(mrvXmlSecSplitVerifyReferenceData* data) {
  mrvXmlSecRequire(data != NULL, -1);
  memset(data, 0, sizeof(*data));
  data->transforms = xmlSecPtrListCreate(xmlSecStringListId);
  if (data->transforms == NULL) {
    mrvXmlSecReport("xmlSecPtrListCreate", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
    return -1;
  }
  return 0;
}

mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataCreate(void) {
  mrvXmlSecSplitVerifyReferenceData* data = (mrvXmlSecSplitVerifyReferenceData*)xmlMalloc(sizeof(*data));
  if (data == NULL) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_MALLOC_FAILED, "sizeof(xmlSecSplitVerifyReferenceData)=%d",
                    (int)sizeof(*data));
    return NULL;
  }
  if (mrvXmlSecSplitVerifyReferenceDataInitialize(data) < 0) {
    xmlFree(data);
    return NULL;
  }
  return data;
}

void mrvXmlSecSplitVerifyReferenceDataFinalize(mrvXmlSecSplitVerifyReferenceData* data) {
  if (data == NULL) return;
  if (data->transforms != NULL) xmlSecPtrListDestroy(data->transforms);
  if (data->id != NULL) xmlFree(data->id);
  if (data->uri != NULL) xmlFree(data->uri);
  if (data->type != NULL) xmlFree(data->type);
  if (data->digestMethod != NULL) xmlFree(data->digestMethod);
  if (data->digestValue != NULL) xmlFree(data->digestValue);
  memset(data, 0, sizeof(*data));
}

void mrvXmlSecSplitVerifyReferenceDataDestroy(mrvXmlSecSplitVerifyReferenceData* data) {
  if (data == NULL) return;
  mrvXmlSecSplitVerifyReferenceDataFinalize(data);
  xmlFree(data);
}

/* Reads a Reference strictly in its XML-DSig order: optional Transforms, then DigestMethod,
   DigestValue and nothing more. Any other element destroys the half-filled record and gives NULL.
   The caller owns the result. */
mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(xmlNodePtr node) {
  mrvXmlSecSplitVerifyReferenceData* data;
  xmlNodePtr cur;
  mrvXmlSecRequire(node != NULL, NULL);
  data = mrvXmlSecSplitVerifyReferenceDataCreate();
  if (data == NULL) return NULL;
  data->uri = xmlGetProp(node, xmlSecAttrURI);
  data->id = xmlGetProp(node, xmlSecAttrId);
  data->type = xmlGetProp(node, xmlSecAttrType);

  cur = nextElement(node->children);
  if (isDSig(cur, xmlSecNodeTransforms)) {
    xmlNodePtr transform;
    for (transform = nextElement(cur->children); transform != NULL;
         transform = nextElement(transform->next)) {
      xmlChar* algorithm;
      if (!isDSig(transform, xmlSecNodeTransform)) {
        unexpectedNode(transform);
        goto failed;
      }
      /* A Transform without Algorithm is recorded as an empty string, so the list keeps its length
         and order for the comparison. */
      algorithm = xmlGetProp(transform, xmlSecAttrAlgorithm);
      /* The strings list copies the text. */
      if (xmlSecPtrListAdd(data->transforms,
                           algorithm != NULL ? xmlStrdup(algorithm) : xmlStrdup(BAD_CAST "")) < 0) {
        if (algorithm != NULL) xmlFree(algorithm);
        goto failed;
      }
      if (algorithm != NULL) xmlFree(algorithm);
    }
    cur = nextElement(cur->next);
  }
  if (!isDSig(cur, xmlSecNodeDigestMethod)) {
    invalidNode(cur, xmlSecNodeDigestMethod);
    goto failed;
  }
  data->digestMethod = xmlGetProp(cur, xmlSecAttrAlgorithm);
  cur = nextElement(cur->next);
  if (!isDSig(cur, xmlSecNodeDigestValue)) {
    invalidNode(cur, xmlSecNodeDigestValue);
    goto failed;
  }
  data->digestValue = xmlNodeGetContent(cur);
  cur = nextElement(cur->next);
  if (cur != NULL) {
    unexpectedNode(cur);
    goto failed;
  }
  return data;

failed:
  mrvXmlSecSplitVerifyReferenceDataDestroy(data);
  return NULL;
}

/* NULL equals only NULL, so a Reference without a URI attribute does not match a record whose URI
   is empty. */
static int sameText(const xmlChar* a, const xmlChar* b) {
  if (a == NULL || b == NULL) return a == b;
  return xmlStrEqual(a, b);
}

/* Returns 1 for a match, 0 for a difference and -1 when a record is NULL. DigestValue takes no
   part: the caller first finds the record by its other fields and then compares the decoded
   digests. */
int mrvXmlSecSplitVerifyReferenceDataEqual(const mrvXmlSecSplitVerifyReferenceData* fromList,
                                           const mrvXmlSecSplitVerifyReferenceData* fromNode) {
  xmlSecSize size;
  xmlSecSize i;
  if (fromList == NULL || fromNode == NULL) return -1;
  if (!sameText(fromList->uri, fromNode->uri) || !sameText(fromList->id, fromNode->id) ||
      !sameText(fromList->type, fromNode->type) ||
      !sameText(fromList->digestMethod, fromNode->digestMethod)) {
    return 0;
  }
  size = fromList->transforms != NULL ? xmlSecPtrListGetSize(fromList->transforms) : 0;
  /* With equal sizes the loop can index both lists with one bound. Order counts: transforms A, B
     do not match B, A. */
  if (size != (fromNode->transforms != NULL ? xmlSecPtrListGetSize(fromNode->transforms) : 0)) return 0;
  for (i = 0; i < size; ++i) {
    if (!sameText((const xmlChar*)xmlSecPtrListGetItem(fromList->transforms, i),
                  (const xmlChar*)xmlSecPtrListGetItem(fromNode->transforms, i))) {
      return 0;
    }
  }
  return 1;
}

/* Linear search in which the first match wins; the returned record still belongs to the list. */
mrvXmlSecSplitVerifyReferenceData* mrvXmlSecSplitVerifyReferenceDataListFind(
    xmlSecPtrListPtr list, const mrvXmlSecSplitVerifyReferenceData* data) {
  xmlSecSize i;
  mrvXmlSecRequire(list != NULL && list->id == mrvXmlSecSplitVerifyReferenceDataListId, NULL);
  mrvXmlSecRequire(data != NULL, NULL);
  for (i = 0; i < xmlSecPtrListGetSize(list); ++i) {
    mrvXmlSecSplitVerifyReferenceData* item =
        (mrvXmlSecSplitVerifyReferenceData*)xmlSecPtrListGetItem(list, i);
    /* The test is for exactly 1, because the -1 given for a NULL item would also count as true. */
    if (mrvXmlSecSplitVerifyReferenceDataEqual(item, data) == 1) return item;
  }
  return NULL;
}

/* userData has two possible meanings, so the flag is checked before the cast and the list's id
   after it. A mismatch gives NULL, which callers take as no split list. */
static xmlSecPtrListPtr splitList(xmlSecDSigCtxPtr dsigCtx) {
  xmlSecPtrListPtr list;
  if ((dsigCtx->flags & MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY) == 0 || dsigCtx->userData == NULL) return NULL;
  list = (xmlSecPtrListPtr)dsigCtx->userData;
  return list->id == mrvXmlSecSplitVerifyReferenceDataListId ? list : NULL;
}

/* Base64 text decoded into a new buffer, or NULL. */
static xmlSecBufferPtr decodeDigest(const xmlChar* text) {
  xmlSecBufferPtr buffer;
  xmlSecSize size = 0;
  if (text == NULL) return NULL;
  /* Room for the decoded bytes with a margin: a SHA-256 digest has 44 characters, giving 44 * 3 /
     4 + 2 = 35 bytes for the 32 needed. */
  buffer = xmlSecBufferCreate((xmlSecSize)(xmlStrlen(text) * 3 / 4 + 2));
  if (buffer == NULL) return NULL;
  if (xmlSecBase64Decode_ex(text, xmlSecBufferGetData(buffer), xmlSecBufferGetMaxSize(buffer), &size) < 0 ||
      xmlSecBufferSetSize(buffer, size) < 0) {
    xmlSecBufferDestroy(buffer);
    return NULL;
  }
  return buffer;
}

/* Verifies a Reference without reading the content it names: a prepared record is looked up by the
   Reference's attributes, transforms and digest method, and its digest is compared with the
   DigestValue in the document. No matching record is an error (-1); a differing digest returns 0
   with the status invalid. */
int mrvXmlSecDSigReferenceCtxProcessNodeSplitVerify(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node) {
  xmlSecPtrListPtr list;
  mrvXmlSecSplitVerifyReferenceData* fromNode;
  mrvXmlSecSplitVerifyReferenceData* fromList;
  xmlSecBufferPtr expected;
  xmlSecBufferPtr actual;
  mrvXmlSecRequire(dsigRefCtx != NULL && dsigRefCtx->dsigCtx != NULL, -1);
  mrvXmlSecRequire(node != NULL, -1);
  list = splitList(dsigRefCtx->dsigCtx);
  mrvXmlSecRequire(list != NULL, -1);

  fromNode = mrvXmlSecSplitVerifyReferenceDataCreateFromReferenceNode(node);
  if (fromNode == NULL) return -1;
  /* Separate copies, because fromNode is destroyed below while the reference context keeps and
     frees its own strings. */
  if (fromNode->uri != NULL) dsigRefCtx->uri = xmlStrdup(fromNode->uri);
  if (fromNode->id != NULL) dsigRefCtx->id = xmlStrdup(fromNode->id);
  if (fromNode->type != NULL) dsigRefCtx->type = xmlStrdup(fromNode->type);

  fromList = mrvXmlSecSplitVerifyReferenceDataListFind(list, fromNode);
  if (fromList == NULL) {
    mrvXmlSecReport(
        NULL, XMLSEC_ERRORS_R_INVALID_DATA,
        "corresponding reference was not found among the preprocessed references in SignedDataSummary");
    mrvXmlSecSplitVerifyReferenceDataDestroy(fromNode);
    return -1;
  }
  expected = decodeDigest(fromList->digestValue);
  actual = decodeDigest(fromNode->digestValue);
  /* Decoded bytes are compared, so line breaks inside the Base64 text do not matter. A NULL on
     either side, as from text that does not decode, makes the reference invalid rather than an
     error. */
  if (expected != NULL && actual != NULL && xmlSecBufferGetSize(expected) == xmlSecBufferGetSize(actual) &&
      memcmp(xmlSecBufferGetData(expected), xmlSecBufferGetData(actual), xmlSecBufferGetSize(actual)) == 0) {
    dsigRefCtx->status = xmlSecDSigStatusSucceeded;
  } else {
    dsigRefCtx->status = xmlSecDSigStatusInvalid;
  }
  if (expected != NULL) xmlSecBufferDestroy(expected);
  if (actual != NULL) xmlSecBufferDestroy(actual);
  mrvXmlSecSplitVerifyReferenceDataDestroy(fromNode);
  return 0;
}

/* ---- references ---- */

static int isSameDocumentUri(const xmlChar* uri) { return uri == NULL || uri[0] == 0 || uri[0] == '#'; }

#define MRV_XMLSEC_PUSH_PIECE ((xmlSecSize)1 << 20)

/* Feeds the bytes to the first transform of the chain. With 2621440 bytes the pieces are 1048576,
   1048576 and 524288, and only the third has last set, which tells the transforms to finish. */
static int pushExternalData(xmlSecTransformCtxPtr transformCtx, const xmlSecByte* bytes, xmlSecSize size) {
  xmlSecSize done = 0;
  /* Connects the transforms and adds what the chain needs to store its result, so it must follow
     the last append and come before the first push. */
  if (xmlSecTransformCtxPrepare(transformCtx, xmlSecTransformDataTypeBin) < 0) return -1;
  /* A do loop, so that size 0 still makes one push: piece is 0, last is 1 and the digest of empty
     input is produced. */
  do {
    xmlSecSize piece = size - done < MRV_XMLSEC_PUSH_PIECE ? size - done : MRV_XMLSEC_PUSH_PIECE;
    int last = done + piece == size;
    if (xmlSecTransformPushBin(transformCtx->first, bytes != NULL ? bytes + done : NULL, piece, last,
                               transformCtx) < 0) {
      return -1;
    }
    done += piece;
  } while (done < size);
  return 0;
}

/* The caller's digest of the bytes as the reference's DigestValue (Base64 as the digest
   transforms write it). It stands for the bytes only when signing, with nothing to
   transform them and the same digest method. */
static int writeGivenDigest(xmlSecDSigReferenceCtxPtr dsigRefCtx,
                            const mrvXmlSecSignExternalReferenceData* record, xmlNodePtr digestValueNode,
                            int hasTransforms) {
  xmlChar* text;
  const xmlChar* method = dsigRefCtx->digestMethod->id != NULL ? dsigRefCtx->digestMethod->id->href : NULL;
  if (dsigRefCtx->dsigCtx->operation != xmlSecTransformOperationSign || hasTransforms ||
      record->digestMethod == NULL || method == NULL || !xmlStrEqual(method, record->digestMethod) ||
      xmlSecBufferGetSize(record->digest) == 0) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_INVALID_TRANSFORM, "uri=%s: the given digest does not fit",
                    xmlSecErrorsSafeString(dsigRefCtx->uri));
    return -1;
  }
  text = xmlSecBase64Encode(xmlSecBufferGetData(record->digest), xmlSecBufferGetSize(record->digest),
                            xmlSecBase64GetDefaultLineSize());
  if (text == NULL) {
    mrvXmlSecReport("xmlSecBase64Encode", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
    return -1;
  }
  xmlNodeSetContent(digestValueNode, text);
  xmlFree(text);
  dsigRefCtx->status = xmlSecDSigStatusSucceeded;
  return 0;
}

static mrvXmlSecSignExternalReferenceData* externalData(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node);

/* A reference to bytes outside the document: the engine never opens the URI; the bytes
   come from the reference context's user data (the caller's buffer), or, without them,
   their digest from the caller's record for the URI. */
static int processExternalReference(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node) {
  xmlSecTransformCtxPtr transformCtx = &(dsigRefCtx->transformCtx);
  xmlSecDSigCtxPtr dsigCtx = dsigRefCtx->dsigCtx;
  xmlSecBufferPtr data = (xmlSecBufferPtr)dsigRefCtx->userData;
  const mrvXmlSecSignExternalReferenceData* record = data == NULL ? externalData(dsigCtx, node) : NULL;
  int hasTransforms = 0;
  xmlNodePtr digestValueNode;
  xmlNodePtr cur;

  dsigRefCtx->uri = xmlGetProp(node, xmlSecAttrURI);
  dsigRefCtx->id = xmlGetProp(node, xmlSecAttrId);
  dsigRefCtx->type = xmlGetProp(node, xmlSecAttrType);

  cur = nextElement(node->children);
  if (isDSig(cur, xmlSecNodeTransforms)) {
    /* Appends each listed transform to the chain. The order of the appends in this function is the
       order in which the bytes will flow: transforms, optional memory buffer, digest, and Base64
       when signing. */
    if (xmlSecTransformCtxNodesListRead(transformCtx, cur, xmlSecTransformUsageDSigTransform) < 0) {
      mrvXmlSecReport("xmlSecTransformCtxNodesListRead", XMLSEC_ERRORS_R_XMLSEC_FAILED, " ");
      return -1;
    }
    hasTransforms = 1;
    cur = nextElement(cur->next);
  }
  if ((dsigRefCtx->origin == xmlSecDSigReferenceOriginSignedInfo &&
       (dsigCtx->flags & XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES) != 0) ||
      (dsigRefCtx->origin == xmlSecDSigReferenceOriginManifest &&
       (dsigCtx->flags & XMLSEC_DSIG_FLAGS_STORE_MANIFEST_REFERENCES) != 0)) {
    /* Placed between the transforms and the digest, this buffer keeps the exact bytes that get
       digested, for callers that asked to store them. */
    dsigRefCtx->preDigestMemBufMethod =
        xmlSecTransformCtxCreateAndAppend(transformCtx, xmlSecTransformMemBufId);
    if (dsigRefCtx->preDigestMemBufMethod == NULL) return -1;
  }
  if (isDSig(cur, xmlSecNodeDigestMethod)) {
    dsigRefCtx->digestMethod =
        xmlSecTransformCtxNodeRead(transformCtx, cur, xmlSecTransformUsageDigestMethod);
    cur = nextElement(cur->next);
  } else if (dsigCtx->defDigestMethodId != xmlSecTransformIdUnknown) {
    dsigRefCtx->digestMethod = xmlSecTransformCtxCreateAndAppend(transformCtx, dsigCtx->defDigestMethodId);
  } else {
    return invalidNode(cur, xmlSecNodeDigestMethod);
  }
  if (dsigRefCtx->digestMethod == NULL) return -1;
  /* The digest transform computes or checks depending on this setting, so it has to be made before
     any data is pushed. */
  dsigRefCtx->digestMethod->operation = dsigCtx->operation;

  if (!isDSig(cur, xmlSecNodeDigestValue)) return invalidNode(cur, xmlSecNodeDigestValue);
  digestValueNode = cur;
  cur = nextElement(cur->next);
  if (cur != NULL) return unexpectedNode(cur);
  /* Comes after the parsing because the check needs the digest method, the DigestValue node and
     whether transforms were listed. */
  if (record != NULL && record->data == NULL && record->digest != NULL)
    return writeGivenDigest(dsigRefCtx, record, digestValueNode, hasTransforms);

  if (dsigCtx->operation == xmlSecTransformOperationSign) {
    /* Only signing writes text into DigestValue; on verification the chain ends with the raw
       digest, which xmlSecTransformVerifyNodeContent checks against the node. */
    xmlSecTransformPtr base64 = xmlSecTransformCtxCreateAndAppend(transformCtx, xmlSecTransformBase64Id);
    if (base64 == NULL) return -1;
    base64->operation = xmlSecTransformOperationEncode;
  }
  transformCtx->userData = data;
  /* There are no bytes for this URI, so the reference fails here instead of falling back to
     loading it. */
  if (data == NULL) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_INVALID_TRANSFORM, "transform=%s", "input-uri");
    return -1;
  }
  /* Pushed in pieces (the transforms copy and clear what they are given), the last one
     final; empty content is one final push (the stock binary execution refuses it). */
  if (pushExternalData(transformCtx, xmlSecBufferGetData(data), xmlSecBufferGetSize(data)) < 0) {
    mrvXmlSecReport("xmlSecTransformPushBin", XMLSEC_ERRORS_R_XMLSEC_FAILED, "uri=%s",
                    xmlSecErrorsSafeString(dsigRefCtx->uri));
    return -1;
  }
  transformCtx->status = xmlSecTransformStatusFinished;
  dsigRefCtx->result = transformCtx->result;

  if (dsigCtx->operation == xmlSecTransformOperationSign) {
    if (dsigRefCtx->result == NULL || xmlSecBufferGetData(dsigRefCtx->result) == NULL) {
      mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_INVALID_RESULT, "digest result=NULL");
      return -1;
    }
    xmlNodeSetContentLen(digestValueNode, xmlSecBufferGetData(dsigRefCtx->result),
                         (int)xmlSecBufferGetSize(dsigRefCtx->result));
    dsigRefCtx->status = xmlSecDSigStatusSucceeded;
    return 0;
  }
  /* A mismatch is not a failure of the call: it shows in the transform's status, and -1 is left
     for processing errors. */
  if (xmlSecTransformVerifyNodeContent(dsigRefCtx->digestMethod, digestValueNode, transformCtx) < 0)
    return -1;
  dsigRefCtx->status = dsigRefCtx->digestMethod->status == xmlSecTransformStatusOk ? xmlSecDSigStatusSucceeded
                                                                                   : xmlSecDSigStatusInvalid;
  return 0;
}

/* Absent, empty and "#..." URIs go to xmlsec's own processing, the others to the external path.
   For example "#obj" is in the document, while "data.xml#obj" is external because its first
   character is not '#'. */
static int processReference(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node) {
  xmlChar* uri = xmlGetProp(node, xmlSecAttrURI);
  int sameDocument = isSameDocumentUri(uri);
  if (uri != NULL) xmlFree(uri);
  if (sameDocument) return xmlSecDSigReferenceCtxProcessNode(dsigRefCtx, node);
  return processExternalReference(dsigRefCtx, node);
}

int mrvXmlSecDSigReferenceCtxProcessNode(xmlSecDSigReferenceCtxPtr dsigRefCtx, xmlNodePtr node) {
  mrvXmlSecRequire(dsigRefCtx != NULL, -1);
  mrvXmlSecRequire(node != NULL, -1);
  return processReference(dsigRefCtx, node);
}

/* The caller's record for a reference URI (byte comparison), or NULL. */
static mrvXmlSecSignExternalReferenceData* externalData(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  mrvXmlSecSignExternalReferenceData** records;
  xmlChar* uri;
  mrvXmlSecSignExternalReferenceData* found = NULL;
  /* The split flag also claims userData, so it takes precedence here and keeps that list from
     being read as an array of records. */
  if ((dsigCtx->flags & MRV_XMLSEC_DSIG_FLAGS_EXTERNAL_REFERENCE_DATA) == 0 ||
      (dsigCtx->flags & MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY) != 0 || dsigCtx->userData == NULL) {
    return NULL;
  }
  uri = xmlGetProp(node, xmlSecAttrURI);
  if (uri == NULL) return NULL;
  /* The caller's array must end with a NULL pointer. Records without a URI are passed over and the
     first equal URI wins; nothing is normalized, so "a.txt" and "./a.txt" are different keys. */
  for (records = (mrvXmlSecSignExternalReferenceData**)dsigCtx->userData; *records != NULL; ++records) {
    if ((*records)->uri != NULL && xmlStrcmp((*records)->uri, uri) == 0) {
      found = *records;
      break;
    }
  }
  xmlFree(uri);
  return found;
}

/* Processes the References of SignedInfo in document order, on a context where none has been
   processed yet. It returns 0 both when all succeed, leaving the status unknown for the signature
   step, and when one does not match, with the status set to invalid, so callers have to look at
   the status. */
int mrvXmlSecDSigCtxProcessReferences(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr firstReference) {
  xmlNodePtr cur;
  mrvXmlSecRequire(dsigCtx != NULL, -1);
  mrvXmlSecRequire(dsigCtx->operation == xmlSecTransformOperationSign ||
                       dsigCtx->operation == xmlSecTransformOperationVerify,
                   -1);
  mrvXmlSecRequire(dsigCtx->status == xmlSecDSigStatusUnknown, -1);
  mrvXmlSecRequire(xmlSecPtrListGetSize(&(dsigCtx->signedInfoReferences)) == 0, -1);
  mrvXmlSecRequire(firstReference != NULL, -1);

  for (cur = firstReference; cur != NULL; cur = nextElement(cur->next)) {
    xmlSecDSigReferenceCtxPtr dsigRefCtx;
    int ret;
    if (!isDSig(cur, xmlSecNodeReference)) return invalidNode(cur, xmlSecNodeReference);
    dsigRefCtx = xmlSecDSigReferenceCtxCreate(dsigCtx, xmlSecDSigReferenceOriginSignedInfo);
    if (dsigRefCtx == NULL) return -1;
    {
      mrvXmlSecSignExternalReferenceData* record = externalData(dsigCtx, cur);
      /* Set before processing, since processExternalReference takes its bytes from here. A record
         with only a digest leaves it NULL and is looked up again by URI. */
      dsigRefCtx->userData = record != NULL ? record->data : NULL;
    }
    /* Once added, the reference context belongs to the list and is freed with the signature
       context, so only a failed add needs the explicit destroy. */
    if (xmlSecPtrListAdd(&(dsigCtx->signedInfoReferences), dsigRefCtx) < 0) {
      xmlSecDSigReferenceCtxDestroy(dsigRefCtx);
      return -1;
    }
    ret = (dsigCtx->flags & MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY) != 0
              ? mrvXmlSecDSigReferenceCtxProcessNodeSplitVerify(dsigRefCtx, cur)
              : processReference(dsigRefCtx, cur);
    if (ret < 0) return -1;
    /* Stops at the first failure: if the second of three references does not match, the third is
       not digested and gets no entry in signedInfoReferences. */
    if (dsigRefCtx->status != xmlSecDSigStatusSucceeded) {
      dsigCtx->status = xmlSecDSigStatusInvalid;
      return 0;
    }
  }
  return 0;
}

/* ---- Signature, SignedInfo, KeyInfo, Object ---- */

static int processManifest(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  xmlNodePtr cur;
  for (cur = nextElement(node->children); isDSig(cur, xmlSecNodeReference); cur = nextElement(cur->next)) {
    int ret;
    xmlSecDSigReferenceCtxPtr dsigRefCtx =
        xmlSecDSigReferenceCtxCreate(dsigCtx, xmlSecDSigReferenceOriginManifest);
    if (dsigRefCtx == NULL) return -1;
    if (xmlSecPtrListAdd(&(dsigCtx->manifestReferences), dsigRefCtx) < 0) {
      xmlSecDSigReferenceCtxDestroy(dsigRefCtx);
      return -1;
    }
    /* A Manifest reference's status does not decide the signature's. */
    ret = (dsigCtx->flags & MRV_XMLSEC_DSIG_FLAGS_SPLIT_VERIFY) != 0
              ? mrvXmlSecDSigReferenceCtxProcessNodeSplitVerify(dsigRefCtx, cur)
              : processReference(dsigRefCtx, cur);
    if (ret < 0) return -1;
  }
  if (cur != NULL) return unexpectedNode(cur);
  return 0;
}

/* Looks only at direct children of Object; elements other than Manifest are left alone, since an
   Object may hold any content. */
static int processObject(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  xmlNodePtr cur;
  for (cur = nextElement(node->children); cur != NULL; cur = nextElement(cur->next)) {
    if (isDSig(cur, xmlSecNodeManifest) && processManifest(dsigCtx, cur) < 0) return -1;
  }
  return 0;
}

/* SignatureMethod as the digest transform of its algorithm. */
static xmlSecTransformPtr readSignatureMethodAsDigest(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  xmlSecTransformCtxPtr ctx = &(dsigCtx->transformCtx);
  xmlChar* href = xmlGetProp(node, xmlSecAttrAlgorithm);
  const xmlChar* digestHref = href != NULL ? mrvXmlSecGetDigestHrefFromSignatureHref(href) : NULL;
  xmlSecTransformId id = xmlSecTransformIdUnknown;
  if (digestHref != NULL) {
    id = xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), digestHref,
                                         xmlSecTransformUsageDigestMethod);
  }
  /* A non-empty enabledTransforms list is a restriction set on the context; an empty one allows
     the registered digest without further checks. */
  if (id == xmlSecTransformIdUnknown || (xmlSecPtrListGetSize(&(ctx->enabledTransforms)) > 0 &&
                                         xmlSecTransformIdListFind(&(ctx->enabledTransforms), id) != 1)) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_INVALID_TRANSFORM, "href=%s", xmlSecErrorsSafeString(href));
    if (href != NULL) xmlFree(href);
    return NULL;
  }
  xmlFree(href);
  return xmlSecTransformCtxCreateAndAppend(ctx, id);
}

/* The transform of an optional method element at *cur (which then moves on), else of the
   context's default; NULL after an error report. */
static xmlSecTransformPtr readMethod(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr* cur, const xmlChar* name,
                                     xmlSecTransformUsage usage, xmlSecTransformId defaultId) {
  xmlSecTransformPtr transform;
  if (isDSig(*cur, name)) {
    /* With this flag the signature step of the chain hashes the canonical SignedInfo instead of
       signing it, so the chain yields a digest. */
    int asDigest = usage == xmlSecTransformUsageSignatureMethod &&
                   (dsigCtx->transformCtx.flags & MRV_XMLSEC_TRANSFORMCTX_FLAGS_SIGNATURE_AS_DIGEST) != 0;
    transform = asDigest ? readSignatureMethodAsDigest(dsigCtx, *cur)
                         : xmlSecTransformCtxNodeRead(&(dsigCtx->transformCtx), *cur, usage);
    *cur = nextElement((*cur)->next);
    return transform;
  }
  if (defaultId != xmlSecTransformIdUnknown)
    return xmlSecTransformCtxCreateAndAppend(&(dsigCtx->transformCtx), defaultId);
  invalidNode(*cur, name);
  return NULL;
}

/* Builds the SignedInfo chain in flow order: canonicalization, optional memory buffer, signature
   method. References are only checked by name here and handed back through firstReference;
   digesting them waits until the key has been handled. */
static int processSignedInfo(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node, xmlNodePtr* firstReference) {
  xmlNodePtr cur = nextElement(node->children);
  dsigCtx->c14nMethod = readMethod(dsigCtx, &cur, xmlSecNodeCanonicalizationMethod,
                                   xmlSecTransformUsageC14NMethod, dsigCtx->defC14NMethodId);
  if (dsigCtx->c14nMethod == NULL) return -1;

  if ((dsigCtx->flags & XMLSEC_DSIG_FLAGS_STORE_SIGNATURE) != 0) {
    dsigCtx->preSignMemBufMethod =
        xmlSecTransformCtxCreateAndAppend(&(dsigCtx->transformCtx), xmlSecTransformMemBufId);
    if (dsigCtx->preSignMemBufMethod == NULL) return -1;
  }

  dsigCtx->signMethod = readMethod(dsigCtx, &cur, xmlSecNodeSignatureMethod,
                                   xmlSecTransformUsageSignatureMethod, dsigCtx->defSignMethodId);
  if (dsigCtx->signMethod == NULL) return -1;
  dsigCtx->signMethod->operation = dsigCtx->operation;

  if (!isDSig(cur, xmlSecNodeReference)) {
    mrvXmlSecReport(xmlSecNodeReference, XMLSEC_ERRORS_R_NODE_NOT_FOUND, "no references");
    return -1;
  }
  *firstReference = cur;
  while (isDSig(cur, xmlSecNodeReference)) cur = nextElement(cur->next);
  if (cur != NULL) return unexpectedNode(cur);
  return 0;
}

/* A signing key the caller set may hold its private part in a token or an engine, where
   the engine's key data cannot see it (it then reads as a public key): for signing, such
   a key is matched on everything but its key type. */
static int signKeyMatches(xmlSecDSigCtxPtr dsigCtx, int callerKey) {
  /* A copy, so relaxing the key type does not change the context's own requirements. */
  xmlSecKeyReq req = dsigCtx->keyInfoReadCtx.keyReq;
  if (callerKey && dsigCtx->operation == xmlSecTransformOperationSign) req.keyType = xmlSecKeyDataTypeUnknown;
  return xmlSecKeyMatch(dsigCtx->signKey, NULL, &req);
}

/* Gives the signature transform its key, either the one the caller set or one found through the
   keys manager. A missing KeyInfo is passed on as NULL, leaving the manager to choose. When
   signing, an existing KeyInfo element is then filled from the key. */
static int processKeyInfo(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  xmlSecKeyInfoCtxPtr readCtx = &(dsigCtx->keyInfoReadCtx);
  unsigned int savedFlags = readCtx->flags;
  xmlSecPtrList savedKeyData;
  int ret = 0;

  /* Taken before the lookup, which fills the same field; afterwards the two cases could not be
     told apart. */
  int callerKey = dsigCtx->signKey != NULL;
  /* Writes what the signature method needs into keyReq, which guides the lookup and is tested
     again by signKeyMatches. */
  if (xmlSecTransformSetKeyReq(dsigCtx->signMethod, &(readCtx->keyReq)) < 0) return -1;
  if (dsigCtx->signKey == NULL && readCtx->keysMngr != NULL && readCtx->keysMngr->getKey != NULL) {
    /* The additions map onto stock settings for the lookup: KeyValue is skipped by
       enabling X509Data alone, the end certificate is taken unverified. */
    if (xmlSecPtrListInitialize(&savedKeyData, xmlSecKeyDataIdListId) < 0) return -1;
    if ((savedFlags & MRV_XMLSEC_KEYINFO_FLAGS_SKIP_KEYVALUE) != 0) {
      /* Swaps the enabled list for one holding just X509 data; the saved copy is put back below
         even when the lookup finds no key. */
      ret = xmlSecPtrListCopy(&savedKeyData, &(readCtx->enabledKeyData));
      xmlSecPtrListEmpty(&(readCtx->enabledKeyData));
      if (ret >= 0) ret = xmlSecPtrListAdd(&(readCtx->enabledKeyData), (xmlSecPtr)xmlSecOpenSSLKeyDataX509Id);
    }
    if ((savedFlags & MRV_XMLSEC_KEYINFO_FLAGS_X509DATA_END_CERT) != 0) {
      readCtx->flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    }
    /* These two bits belong to this extension, so they are removed for the stock lookup and come
       back with savedFlags. */
    readCtx->flags &=
        ~(unsigned int)(MRV_XMLSEC_KEYINFO_FLAGS_SKIP_KEYVALUE | MRV_XMLSEC_KEYINFO_FLAGS_X509DATA_END_CERT);
    if (ret >= 0) dsigCtx->signKey = (readCtx->keysMngr->getKey)(node, readCtx);
    readCtx->flags = savedFlags;
    if ((savedFlags & MRV_XMLSEC_KEYINFO_FLAGS_SKIP_KEYVALUE) != 0) {
      xmlSecPtrListEmpty(&(readCtx->enabledKeyData));
      if (xmlSecPtrListCopy(&(readCtx->enabledKeyData), &savedKeyData) < 0) ret = -1;
    }
    xmlSecPtrListFinalize(&savedKeyData);
    if (ret < 0) return -1;
  }
  if (dsigCtx->signKey == NULL || !signKeyMatches(dsigCtx, callerKey)) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_KEY_NOT_FOUND, " ");
    return -1;
  }
  if (xmlSecTransformSetKey(dsigCtx->signMethod, dsigCtx->signKey) < 0) return -1;
  /* KeyInfo is written before the references are processed, so a Reference covering it digests its
     final content. */
  if (dsigCtx->operation == xmlSecTransformOperationSign && node != NULL &&
      xmlSecKeyInfoNodeWrite(node, dsigCtx->signKey, &(dsigCtx->keyInfoWriteCtx)) < 0) {
    return -1;
  }
  return 0;
}

/* Runs everything except the last step, which Sign and Verify do themselves: writing
   SignatureValue or checking it. A negative return is an error; 0 means the steps ran, possibly
   ending early with the status already decided. */
static int processSignature(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  xmlNodePtr signedInfo;
  xmlNodePtr keyInfo = NULL;
  xmlNodePtr firstReference = NULL;
  xmlNodePtr cur;
  xmlSecTransformDataType firstType;

  if (!isDSig(node, xmlSecNodeSignature)) {
    invalidNode(node, xmlSecNodeSignature);
    return MRV_XMLSEC_DSIG_R_NOT_SIGNATURE;
  }
  if (dsigCtx->id == NULL) dsigCtx->id = xmlGetProp(node, xmlSecAttrId);

  cur = nextElement(node->children);
  if (!isDSig(cur, xmlSecNodeSignedInfo)) {
    invalidNode(cur, xmlSecNodeSignedInfo);
    return MRV_XMLSEC_DSIG_R_NO_SIGNED_INFO;
  }
  signedInfo = cur;
  cur = nextElement(cur->next);
  if (!isDSig(cur, xmlSecNodeSignatureValue)) {
    invalidNode(cur, xmlSecNodeSignatureValue);
    return MRV_XMLSEC_DSIG_R_NO_SIGNATURE_VALUE;
  }
  dsigCtx->signValueNode = cur;
  cur = nextElement(cur->next);
  if (isDSig(cur, xmlSecNodeKeyInfo)) {
    keyInfo = cur;
    cur = nextElement(cur->next);
  }
  for (; cur != NULL; cur = nextElement(cur->next)) {
    if (!isDSig(cur, xmlSecNodeObject)) return unexpectedNode(cur);
    /* Manifests come before the references because signing fills in their DigestValues; a
       Reference to a Manifest must digest it with those values present. */
    if ((dsigCtx->flags & XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS) == 0 && processObject(dsigCtx, cur) < 0) {
      return MRV_XMLSEC_DSIG_R_OBJECT;
    }
  }

  if (processSignedInfo(dsigCtx, signedInfo, &firstReference) < 0) return MRV_XMLSEC_DSIG_R_SIGNED_INFO;
  if (dsigCtx->signMethod == NULL || dsigCtx->c14nMethod == NULL) return MRV_XMLSEC_DSIG_R_FAILED;
  if (processKeyInfo(dsigCtx, keyInfo) < 0) return MRV_XMLSEC_DSIG_R_KEY_INFO;
  if (dsigCtx->signKey == NULL) return MRV_XMLSEC_DSIG_R_FAILED;
  if (mrvXmlSecDSigCtxProcessReferences(dsigCtx, firstReference) < 0) return MRV_XMLSEC_DSIG_R_REFERENCES;
  /* A status that is no longer unknown means a reference failed, so SignedInfo is not executed and
     the caller finds the verdict in the status. */
  if (dsigCtx->status != xmlSecDSigStatusUnknown) return 0;

  if (dsigCtx->operation == xmlSecTransformOperationSign) {
    /* Appended after the signature method, so that the result is text ready for SignatureValue;
       verification needs the chain to end at the signature method itself. */
    xmlSecTransformPtr base64 =
        xmlSecTransformCtxCreateAndAppend(&(dsigCtx->transformCtx), xmlSecTransformBase64Id);
    if (base64 == NULL) return MRV_XMLSEC_DSIG_R_FAILED;
    base64->operation = xmlSecTransformOperationEncode;
  }
  firstType = xmlSecTransformGetDataType(dsigCtx->transformCtx.first, xmlSecTransformModePush,
                                         &(dsigCtx->transformCtx));
  if ((firstType & xmlSecTransformDataTypeXml) != 0) {
    int ret;
    /* The set holds SignedInfo with its descendants, comments included; whether comments are kept
       is then up to the canonicalization method. */
    xmlSecNodeSetPtr nodeset = xmlSecNodeSetGetChildren(signedInfo->doc, signedInfo, 1, 0);
    if (nodeset == NULL) return MRV_XMLSEC_DSIG_R_SIGNATURE_TRANSFORMS;
    ret = xmlSecTransformCtxXmlExecute(&(dsigCtx->transformCtx), nodeset);
    xmlSecNodeSetDestroy(nodeset);
    if (ret < 0) return MRV_XMLSEC_DSIG_R_SIGNATURE_TRANSFORMS;
  } else {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_NOT_IMPLEMENTED,
                    "the binary c14n transforms are not supported yet");
    return MRV_XMLSEC_DSIG_R_FAILED;
  }
  return 0;
}

int mrvXmlSecDSigCtxSign(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr tmpl) {
  mrvXmlSecRequire(dsigCtx != NULL, -1);
  mrvXmlSecRequire(dsigCtx->result == NULL, -1);
  mrvXmlSecRequire(tmpl != NULL && tmpl->doc != NULL, -1);
  dsigCtx->operation = xmlSecTransformOperationSign;
  dsigCtx->status = xmlSecDSigStatusUnknown;
  /* Registered before processing, as same-document references such as "#obj" are resolved through
     these IDs. */
  xmlSecAddIDs(tmpl->doc, tmpl, mrvDSigIds);

  if (processSignature(dsigCtx, tmpl) < 0) return -1;
  if (dsigCtx->status != xmlSecDSigStatusUnknown) return 0;
  /* Only borrowed: the buffer belongs to the transform context and lives as long as that does. */
  dsigCtx->result = dsigCtx->transformCtx.result;
  if (dsigCtx->result == NULL || xmlSecBufferGetData(dsigCtx->result) == NULL) {
    mrvXmlSecReport(NULL, XMLSEC_ERRORS_R_INVALID_RESULT, "signature result=NULL");
    return -1;
  }
  xmlNodeSetContentLen(dsigCtx->signValueNode, xmlSecBufferGetData(dsigCtx->result),
                       (int)xmlSecBufferGetSize(dsigCtx->result));
  dsigCtx->status = xmlSecDSigStatusSucceeded;
  return 0;
}

/* A return of 0 says that verification ran, not that the signature is valid: the verdict is in
   dsigCtx->status. Negative codes are errors, and most of them tell which stage of
   processSignature stopped. */
int mrvXmlSecDSigCtxVerify(xmlSecDSigCtxPtr dsigCtx, xmlNodePtr node) {
  int ret;
  mrvXmlSecRequire(dsigCtx != NULL, MRV_XMLSEC_DSIG_R_FAILED);
  mrvXmlSecRequire(node != NULL && node->doc != NULL, MRV_XMLSEC_DSIG_R_FAILED);
  dsigCtx->operation = xmlSecTransformOperationVerify;
  dsigCtx->status = xmlSecDSigStatusUnknown;
  xmlSecAddIDs(node->doc, node, mrvDSigIds);

  ret = processSignature(dsigCtx, node);
  if (ret < 0) return ret;
  if (dsigCtx->status != xmlSecDSigStatusUnknown) return 0;
  /* The signature method has consumed the canonical SignedInfo by now; this step hands it the
     decoded SignatureValue, and a mismatch shows in its status, not in the return value. */
  if (xmlSecTransformVerifyNodeContent(dsigCtx->signMethod, dsigCtx->signValueNode,
                                       &(dsigCtx->transformCtx)) < 0) {
    return MRV_XMLSEC_DSIG_R_SIGNATURE_VALUE;
  }
  dsigCtx->status = dsigCtx->signMethod->status == xmlSecTransformStatusOk ? xmlSecDSigStatusSucceeded
                                                                           : xmlSecDSigStatusInvalid;
  return 0;
}

void mrvXmlSecDSigCtxFinalize(xmlSecDSigCtxPtr dsigCtx) {
  xmlSecPtrListPtr list;
  if (dsigCtx == NULL) return;
  /* Looked up first, because xmlSecDSigCtxFinalize clears the flags and userData on which
     splitList depends. The context owns a split list, whereas an array of external records is left
     to the caller. */
  list = splitList(dsigCtx);
  if (list != NULL) {
    xmlSecPtrListDestroy(list);
    dsigCtx->userData = NULL;
  }
  xmlSecDSigCtxFinalize(dsigCtx);
}

X509* mrvXmlSecOpenSSLX509StoreGetEndCert(STACK_OF(X509) * certs) {
  int i;
  int j;
  int count;
  mrvXmlSecRequire(certs != NULL, NULL);
  count = sk_X509_num(certs);
  for (i = 0; i < count; ++i) {
    X509* candidate = sk_X509_value(certs, i);
    unsigned long subject = X509_subject_name_hash(candidate);
    int issuedAnother = 0;
    for (j = 0; j < count && !issuedAnother; ++j) {
      /* Skipping j == i keeps a self-signed certificate from counting as its own issuer, so a
         stack with just that one returns it. */
      if (j != i && X509_issuer_name_hash(sk_X509_value(certs, j)) == subject) issuedAnother = 1;
    }
    if (!issuedAnother) return candidate;
  }
  return NULL;
}
