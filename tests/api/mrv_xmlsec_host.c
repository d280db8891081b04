/* A host that starts xmlsec1 itself, with its OpenSSL back end, and registers a transform
 * and a key data of its own before it starts the library. It keeps copies of xmlsec1's
 * lists of transforms and key data and a signature it made, then starts the library, signs
 * a detached XAdES through it and finalises it, twice: after each start its lists are
 * still there, in front of the library's RSA-PSS transform; after each finalisation they
 * are the same entries in the same order as before (in the last round with one more,
 * registered while the library ran, which stays behind them). Then it signs with its own xmlsec1
 * again (its own transform in the reference) and gets the same document, which verifies.
 * Before its OpenSSL back end joins, the host's engine is refused and left as it is.
 * Then the host shuts xmlsec1 down and starts it again while the library runs: after the
 * library's start; with the library started twice; and shut down again before the library
 * finalises. Each time the host's lists, its signing and the library's signing hold.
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

/* The host's own xmlsec1 signs its document as it did at first, and verifies it. */
static void host_signs_as_before(const char* folder, const char* hostSigned) {
  char* again = host_sign(folder);
  EXPECT_TRUE(again != NULL && strcmp(again, hostSigned) == 0);
  EXPECT_TRUE(again != NULL && host_verifies(folder, again));
  free(again);
}

static int lists_transform_href(const char* href) {
  return xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST href, xmlSecTransformUsageAny) !=
         NULL;
}

/* The host starts xmlsec1 while the library runs: xmlSecInit makes the lists anew, then the
 * host registers its own entries and its OpenSSL back end; copies of its lists go where asked.
 * Ends the host with status 2 when xmlsec1 refuses. */
static void host_starts_xmlsec(Snapshot* transforms, Snapshot* keyData) {
  if (xmlSecInit() < 0 || xmlSecTransformIdsRegister(&host_transform) < 0 ||
      xmlSecKeyDataIdsRegister(&host_key_data) < 0 || xmlSecOpenSSLAppInit(NULL) < 0 ||
      xmlSecOpenSSLInit() < 0)
    exit(2);
  if (transforms != NULL) *transforms = snapshot_of(xmlSecTransformIdsGet());
  if (keyData != NULL) *keyData = snapshot_of(xmlSecKeyDataIdsGet());
}

static void host_stops_xmlsec(void) {
  xmlSecOpenSSLShutdown();
  xmlSecOpenSSLAppShutdown();
  xmlSecShutdown();
}

/* The library starts xmlsec1 itself, with no xmlsec1 running. The host's xmlSecInit that
 * follows drops the lists this start made without freeing them (xmlsec1 makes its lists anew
 * at each xmlSecInit): tests/valgrind.supp and tests/lsan.supp name this frame. */
__attribute__((noinline)) static void library_starts_before_the_host(void) {
  EXPECT_TRUE(!xmlSecPtrListIsValid(xmlSecTransformIdsGet()));
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
  EXPECT_TRUE(lists_transform_href(kRsaPssHref));
}

/* The host's xmlsec1 started before the library, checked at each start and finalisation. */
static void host_starts_first(const char* folder, const char* pkcs12, const char* pem,
                              const char* hostSigned) {
  Snapshot transforms = snapshot_of(xmlSecTransformIdsGet());
  Snapshot keyData = snapshot_of(xmlSecKeyDataIdsGet());
  const int lineSize = xmlSecBase64GetDefaultLineSize();
  int round;
  for (round = 1; round <= ROUNDS; ++round) {
    char step[64];
    EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
    snprintf(step, sizeof step, "start %d", round);
    /* The library's own transform comes after the host's entries. */
    EXPECT_TRUE(lists_as(step, "transforms", xmlSecTransformIdsGet(), &transforms, 1));
    EXPECT_TRUE(lists_as(step, "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
    EXPECT_TRUE(lists_transform_href(kRsaPssHref));
    library_signs(pkcs12, pem);
    if (round == ROUNDS && xmlSecTransformIdsRegister(&host_late_transform) < 0) exit(2);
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
  host_signs_as_before(folder, hostSigned);
  free(transforms.items);
  free(keyData.items);
}

/* The host starts xmlsec1 after the library did: the library's finalisation leaves it running
 * with the host's lists, and the library's next start joins it. */
static void host_starts_after(const char* folder, const char* pkcs12, const char* pem,
                              const char* hostSigned) {
  Snapshot transforms, keyData;
  const int lineSize = xmlSecBase64GetDefaultLineSize();
  library_starts_before_the_host();
  host_starts_xmlsec(&transforms, &keyData);
  EXPECT_TRUE(!lists_transform_href(kRsaPssHref));
  /* The library still signs: its RSA-PSS transform only verifies. */
  library_signs(pkcs12, pem);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(
      lists_as("finalisation after the host's start", "transforms", xmlSecTransformIdsGet(), &transforms, 0));
  EXPECT_TRUE(
      lists_as("finalisation after the host's start", "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
  EXPECT_TRUE(xmlSecBase64GetDefaultLineSize() == lineSize);
  host_signs_as_before(folder, hostSigned);

  /* The next start joins the host's xmlsec1 as if it had been there first. */
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
  EXPECT_TRUE(lists_as("start over the host's", "transforms", xmlSecTransformIdsGet(), &transforms, 1));
  EXPECT_TRUE(lists_transform_href(kRsaPssHref));
  library_signs(pkcs12, pem);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(
      lists_as("finalisation over the host's", "transforms", xmlSecTransformIdsGet(), &transforms, 0));
  EXPECT_TRUE(lists_as("finalisation over the host's", "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
  host_signs_as_before(folder, hostSigned);
  host_stops_xmlsec();
  free(transforms.items);
  free(keyData.items);
}

/* The library is started a second time after the host started xmlsec1: that start joins the
 * host's xmlsec1, and the one finalisation takes back only the library's transform. */
static void library_starts_twice(const char* folder, const char* pkcs12, const char* pem,
                                 const char* hostSigned) {
  Snapshot transforms, keyData;
  library_starts_before_the_host();
  host_starts_xmlsec(&transforms, &keyData);
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
  EXPECT_TRUE(lists_as("second start", "transforms", xmlSecTransformIdsGet(), &transforms, 1));
  EXPECT_TRUE(lists_transform_href(kRsaPssHref));
  library_signs(pkcs12, pem);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(lists_as("after two starts", "transforms", xmlSecTransformIdsGet(), &transforms, 0));
  EXPECT_TRUE(lists_as("after two starts", "key data", xmlSecKeyDataIdsGet(), &keyData, 0));
  host_signs_as_before(folder, hostSigned);
  host_stops_xmlsec();
  free(transforms.items);
  free(keyData.items);
}

/* The host starts xmlsec1 after the library and shuts it down before the library finalises:
 * the library's XAdES calls answer "not started" instead of reading lists that are gone, its
 * finalisation does not shut xmlsec1 down a second time, and its next start starts it again. */
static void host_stops_before_the_library(const char* pkcs12, const char* pem) {
  MrvStoreHandle* store = NULL;
  char* signedText = NULL;
  library_starts_before_the_host();
  host_starts_xmlsec(NULL, NULL);
  host_stops_xmlsec();
  EXPECT_CODE(MRV_OK, MrvOpenMemCertStore(pkcs12, L"test1234", &store));
  EXPECT_CODE((int32_t)0x878800BEu,
              MrvSignXadesDetached(1, store, pem, "QUJD", L"document.txt", &signedText));
  EXPECT_TRUE(signedText == NULL);
  if (store != NULL) MrvCloseCertStore(store);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(!xmlSecPtrListIsValid(xmlSecTransformIdsGet()));
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
  library_signs(pkcs12, pem);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(!xmlSecPtrListIsValid(xmlSecTransformIdsGet()));
}

int main(int argc, char** argv) {
  char* pkcs12;
  char* pem;
  char* hostSigned;
  Snapshot transforms, keyData;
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
  hostSigned = host_sign(argv[1]);
  if (hostSigned == NULL || !host_verifies(argv[1], hostSigned)) return 2;
  host_starts_first(argv[1], pkcs12, pem, hostSigned);
  host_stops_xmlsec();

  host_starts_after(argv[1], pkcs12, pem, hostSigned);
  library_starts_twice(argv[1], pkcs12, pem, hostSigned);
  host_stops_before_the_library(pkcs12, pem);

  free(hostSigned);
  free(pkcs12);
  free(pem);
  printf("mrv_xmlsec_host: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
