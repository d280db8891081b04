/* A host that starts xmlsec1 itself, with its OpenSSL back end, and registers a transform
 * and a key data of its own before it starts the library. It keeps copies of xmlsec1's
 * lists of transforms and key data and a signature it made, then starts the library, signs
 * a detached XAdES through it and finalises it, twice: after each start its lists are
 * still there, in front of the library's RSA-PSS transform; after each finalisation they
 * are the same entries in the same order as before (in the last round with one more,
 * registered while the library ran, which stays behind them). Then it signs with its own xmlsec1
 * again (its own transform in the reference) and gets the same document, which verifies.
 * Before its OpenSSL back end joins, the host's engine is refused and left as it is.
 * Usage: mrv_xmlsec_host <input folder> (with HOME set to a scratch folder)
 *   The input folder holds ee-rsa.key, ee-rsa.pem and ee-rsa.p12.b64 (password "test1234").
 * Exit 0 when every check passed; xmlsec1 reports nothing on stderr. */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* xmlsec1's own headers build on xmlsec.h. */
/* clang-format off */
#include <xmlsec/xmlsec.h>
#include <xmlsec/base64.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/list.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
/* clang-format on */

#include "MorvaneExt.h"
#include "host_checks.h"

#define ROUNDS 2

static const char kHostDocument[] = "<invoice><total>42</total></invoice>";
static const char kRsaPssHref[] = "http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1";

/* The host's transform: hands its bytes on unchanged. */
static int host_execute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr context) {
  xmlSecBufferPtr in = &transform->inBuf;
  const xmlSecSize size = xmlSecBufferGetSize(in);
  (void)context;
  if (size > 0 && (xmlSecBufferAppend(&transform->outBuf, xmlSecBufferGetData(in), size) < 0 ||
                   xmlSecBufferRemoveHead(in, size) < 0))
    return -1;
  transform->status = last ? xmlSecTransformStatusFinished : xmlSecTransformStatusWorking;
  return 0;
}

/* An identity transform of the host's own; the fields not named are null. */
#define HOST_IDENTITY_KLASS(klassName, klassHref)                                                     \
  {                                                                                                   \
    .klassSize = sizeof(xmlSecTransformKlass), .objSize = sizeof(xmlSecTransform), .name = klassName, \
    .href = klassHref, .usage = xmlSecTransformUsageDSigTransform,                                    \
    .getDataType = xmlSecTransformDefaultGetDataType, .pushBin = xmlSecTransformDefaultPushBin,       \
    .popBin = xmlSecTransformDefaultPopBin, .execute = host_execute                                   \
  }

static xmlSecTransformKlass host_transform =
    HOST_IDENTITY_KLASS(BAD_CAST "host-identity", BAD_CAST "urn:example:host#identity");
/* The same, registered while the library runs: it stays when the library's transform goes. */
static xmlSecTransformKlass host_late_transform =
    HOST_IDENTITY_KLASS(BAD_CAST "host-late-identity", BAD_CAST "urn:example:host#late-identity");

/* A key data no KeyInfo child selects (no usage). */
static xmlSecKeyDataKlass host_key_data = {.klassSize = sizeof(xmlSecKeyDataKlass),
                                           .objSize = sizeof(xmlSecKeyData),
                                           .name = BAD_CAST "host-key",
                                           .usage = xmlSecKeyDataUsageUnknown,
                                           .href = BAD_CAST "urn:example:host#key"};

typedef struct {
  xmlSecSize size;
  xmlSecPtr* items;
} Snapshot;

static Snapshot snapshot_of(xmlSecPtrListPtr list) {
  Snapshot copy;
  xmlSecSize i;
  copy.size = xmlSecPtrListGetSize(list);
  copy.items = malloc((copy.size + 1) * sizeof(xmlSecPtr));
  if (copy.items == NULL) exit(2);
  for (i = 0; i < copy.size; ++i) copy.items[i] = xmlSecPtrListGetItem(list, i);
  return copy;
}

/* 1 when the list starts with the snapshot's entries, in its order, and holds extra more. */
static int lists_as(const char* step, const char* name, xmlSecPtrListPtr list, const Snapshot* before,
                    xmlSecSize extra) {
  xmlSecSize i;
  if (!xmlSecPtrListIsValid(list) || xmlSecPtrListGetSize(list) != before->size + extra) {
    fprintf(stderr, "%s: %s: %u entries, expected %u\n", step, name,
            xmlSecPtrListIsValid(list) ? (unsigned)xmlSecPtrListGetSize(list) : 0u,
            (unsigned)(before->size + extra));
    return 0;
  }
  for (i = 0; i < before->size; ++i) {
    if (xmlSecPtrListGetItem(list, i) != before->items[i]) {
      fprintf(stderr, "%s: %s: entry %u is %p, the host had %p\n", step, name, (unsigned)i,
              xmlSecPtrListGetItem(list, i), before->items[i]);
      return 0;
    }
  }
  return 1;
}

static xmlSecKeyPtr load_key(const char* folder) {
  char path[4096];
  xmlSecKeyPtr key;
  snprintf(path, sizeof path, "%s/ee-rsa.key", folder);
  key = xmlSecOpenSSLAppKeyLoad(path, xmlSecKeyDataFormatPem, NULL, NULL, NULL);
  if (key == NULL) exit(2);
  return key;
}

/* The host's enveloped signature over its document, through its own transform (free it);
 * NULL when signing fails. */
static char* host_sign(const char* folder) {
  xmlDocPtr doc =
      xmlReadMemory(kHostDocument, (int)strlen(kHostDocument), "invoice.xml", NULL, XML_PARSE_NONET);
  xmlNodePtr signature = NULL, reference = NULL;
  xmlSecDSigCtxPtr context = xmlSecDSigCtxCreate(NULL);
  xmlChar* text = NULL;
  char* copy = NULL;
  int size = 0;
  if (doc != NULL)
    signature =
        xmlSecTmplSignatureCreate(doc, xmlSecTransformExclC14NId, xmlSecOpenSSLTransformRsaSha256Id, NULL);
  if (signature != NULL && xmlAddChild(xmlDocGetRootElement(doc), signature) != NULL)
    reference =
        xmlSecTmplSignatureAddReference(signature, xmlSecOpenSSLTransformSha256Id, NULL, BAD_CAST "", NULL);
  if (context != NULL && reference != NULL &&
      xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) &&
      xmlSecTmplReferenceAddTransform(reference, &host_transform)) {
    context->signKey = load_key(folder);
    if (xmlSecDSigCtxSign(context, signature) == 0) xmlDocDumpMemory(doc, &text, &size);
  }
  if (text != NULL) {
    copy = malloc((size_t)size + 1);
    if (copy == NULL) exit(2);
    memcpy(copy, text, (size_t)size);
    copy[size] = '\0';
    xmlFree(text);
  }
  xmlSecDSigCtxDestroy(context);
  xmlFreeDoc(doc);
  return copy;
}

/* 1 when the host's xmlsec1 verifies the signed document with the host's key. */
static int host_verifies(const char* folder, const char* signedText) {
  xmlDocPtr doc = xmlReadMemory(signedText, (int)strlen(signedText), "invoice.xml", NULL, XML_PARSE_NONET);
  xmlNodePtr signature =
      doc != NULL ? xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs) : NULL;
  xmlSecDSigCtxPtr context = xmlSecDSigCtxCreate(NULL);
  int verified = 0;
  if (signature != NULL && context != NULL) {
    context->signKey = load_key(folder);
    verified = xmlSecDSigCtxVerify(context, signature) == 0 && context->status == xmlSecDSigStatusSucceeded;
  }
  xmlSecDSigCtxDestroy(context);
  xmlFreeDoc(doc);
  return verified;
}

/* A detached XAdES through the library, read back by it: one signature. */
static void library_signs(const char* pkcs12, const char* pem) {
  MrvStoreHandle* store = NULL;
  MrvXadesHandle* xades = NULL;
  char* signedText = NULL;
  uint32_t count = 0;
  EXPECT_CODE(MRV_OK, MrvOpenMemCertStore(pkcs12, L"test1234", &store));
  EXPECT_CODE(MRV_OK, MrvSignXadesDetached(1, store, pem, "QUJD", L"document.txt", &signedText));
  if (signedText != NULL) {
    EXPECT_CODE(MRV_OK, MrvOpenXades(signedText, &xades));
    EXPECT_CODE(MRV_OK, MrvGetXadesCountSignatures(xades, &count));
    EXPECT_TRUE(count == 1);
    if (xades != NULL) MrvCloseXades(xades);
  }
  MrvFreeBuffer(signedText);
  if (store != NULL) MrvCloseCertStore(store);
}

int main(int argc, char** argv) {
  char* pkcs12;
  char* pem;
  char* hostSigned;
  char* hostSignedAfter;
  Snapshot transforms, keyData;
  int lineSize, round;
  if (argc != 2) {
    fprintf(stderr, "usage: mrv_xmlsec_host <input folder>\n");
    return 2;
  }
  pkcs12 = read_file(argv[1], "ee-rsa.p12.b64");
  pem = read_file(argv[1], "ee-rsa.pem");

  xmlInitParser();
  if (xmlSecInit() < 0) return 2;
  if (xmlSecTransformIdsRegister(&host_transform) < 0 || xmlSecKeyDataIdsRegister(&host_key_data) < 0)
    return 2;

  /* Without its OpenSSL back end the host's engine is refused and left as it is. */
  transforms = snapshot_of(xmlSecTransformIdsGet());
  keyData = snapshot_of(xmlSecKeyDataIdsGet());
  EXPECT_CODE((int32_t)0x878800BEu, MrvInitializeLibrary(NULL));
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(lists_as("refused start", "transforms", xmlSecTransformIdsGet(), &transforms, 0));
  EXPECT_TRUE(lists_as("refused start", "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
  free(transforms.items);
  free(keyData.items);

  if (xmlSecOpenSSLAppInit(NULL) < 0 || xmlSecOpenSSLInit() < 0) return 2;
  transforms = snapshot_of(xmlSecTransformIdsGet());
  keyData = snapshot_of(xmlSecKeyDataIdsGet());
  lineSize = xmlSecBase64GetDefaultLineSize();
  hostSigned = host_sign(argv[1]);
  if (hostSigned == NULL || !host_verifies(argv[1], hostSigned)) return 2;

  for (round = 1; round <= ROUNDS; ++round) {
    char step[64];
    EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
    snprintf(step, sizeof step, "start %d", round);
    /* The library's own transform comes after the host's entries. */
    EXPECT_TRUE(lists_as(step, "transforms", xmlSecTransformIdsGet(), &transforms, 1));
    EXPECT_TRUE(lists_as(step, "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
    EXPECT_TRUE(xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST kRsaPssHref,
                                                xmlSecTransformUsageAny) != NULL);
    library_signs(pkcs12, pem);
    if (round == ROUNDS && xmlSecTransformIdsRegister(&host_late_transform) < 0) return 2;
    EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
    snprintf(step, sizeof step, "finalisation %d", round);
    if (round == ROUNDS) {
      /* The library's transform is taken out from between the host's entries. */
      EXPECT_TRUE(lists_as(step, "transforms", xmlSecTransformIdsGet(), &transforms, 1));
      EXPECT_TRUE(xmlSecPtrListGetItem(xmlSecTransformIdsGet(), transforms.size) == &host_late_transform);
    } else {
      EXPECT_TRUE(lists_as(step, "transforms", xmlSecTransformIdsGet(), &transforms, 0));
    }
    EXPECT_TRUE(lists_as(step, "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
    EXPECT_TRUE(xmlSecBase64GetDefaultLineSize() == lineSize);
  }

  /* RSA PKCS#1 v1.5 signatures are deterministic: the same document comes out. */
  hostSignedAfter = host_sign(argv[1]);
  EXPECT_TRUE(hostSignedAfter != NULL && strcmp(hostSignedAfter, hostSigned) == 0);
  EXPECT_TRUE(hostSignedAfter != NULL && host_verifies(argv[1], hostSignedAfter));

  free(hostSigned);
  free(hostSignedAfter);
  free(transforms.items);
  free(keyData.items);
  xmlSecOpenSSLShutdown();
  xmlSecOpenSSLAppShutdown();
  xmlSecShutdown();
  free(pkcs12);
  free(pem);
  printf("mrv_xmlsec_host: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
