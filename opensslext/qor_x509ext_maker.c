/* Creating and reading the maker's extensions, CertHash and expiredCertsOnCRL. */
#include "opensslext/qor_x509ext_maker.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_int.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_genname.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_qcstat.h"
#include "opensslext/x509ext_register.h"

/* Builds X.509 extensions from plain values and reads two of them back. Each creator fills an
   ASN.1 structure, passes it with the extension's NID and ASN.1 template to QORint_X509Ext_Create,
   and returns NULL on failure. Structures made here are freed on success and failure alike, so the
   returned extension is all the caller has to free. OBJ_txt2nid resolves only OIDs that OpenSSL
   knows, so QOR_X509Ext_AddAll, which registers the objects and then the extension methods,
   belongs before the other calls. */
X509_EXTENSION* QOR_X509Ext_QorCertInterconnection_Create(const char* id, int certCount, int masterCert,
                                                          const char* productName) {
  QOR_TRACE_ENTER();
  if (id == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_EXTENSION* extension = NULL;
  QOR_CERT_INTERCONNECTION* value = QOR_CERT_INTERCONNECTION_new();
  if (value == NULL) abort();
  /* Any non-zero argument becomes 0xFF, the DER encoding of TRUE, and reads back as 1: masterCert
     5 is stored as 0xFF and QOR_X509Ext_QorCertInterconnection_GetData returns 1. */
  value->masterCert = masterCert != 0 ? 0xFF : 0;
  /* A length of -1 makes ASN1_STRING_set take strlen and copy the text, so the caller keeps id. */
  int ok = ASN1_STRING_set(value->id, id, -1) && ASN1_INTEGER_set(value->certCount, certCount);
  /* The product name is optional: without one the field is left alone, and the reader gives NULL
     for a missing field. */
  if (ok && productName != NULL) {
    value->productName = ASN1_UTF8STRING_new();
    ok = value->productName != NULL && ASN1_STRING_set(value->productName, productName, -1);
  }
  if (ok) {
    extension = QORint_X509Ext_Create(OBJ_txt2nid(QOR_OID_CERT_INTERCONNECTION),
                                      ASN1_ITEM_rptr(QOR_CERT_INTERCONNECTION), value);
  }
  if (extension == NULL) QOR_TRACE_SSLERR();
  QOR_CERT_INTERCONNECTION_free(value);
  QOR_TRACE_LEAVE();
  return extension;
}

/* Decodes through the registered extension method, then copies out what the caller asked for. The
   outputs are written only after a successful decode; on -1 they keep their old contents. */
int QOR_X509Ext_QorCertInterconnection_GetData(X509_EXTENSION* extension, char** id, int* certCount,
                                               int* masterCert, char** productName) {
  QOR_TRACE_ENTER();
  if (extension == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  /* Only an extension of this type decodes through this type's method. */
  int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
  /* X509V3_EXT_d2i returns an untyped pointer whose real type depends on the NID, so the NID must
     match before the result is used as this structure. The NID_undef test matters because an
     unknown extension and an unregistered OID both give NID_undef and would otherwise compare
     equal. */
  QOR_CERT_INTERCONNECTION* value =
      nid != NID_undef && nid == OBJ_txt2nid(QOR_OID_CERT_INTERCONNECTION) ? X509V3_EXT_d2i(extension) : NULL;
  if (value == NULL) {
    QOR_TRACE_SSLERR();
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (id != NULL) *id = QORint_X509Ext_DupText(value->id);
  if (certCount != NULL) *certCount = (int)ASN1_INTEGER_get(value->certCount);
  /* OpenSSL marks an absent BOOLEAN with -1, so the test is for a positive value and not for
     non-zero. */
  if (masterCert != NULL) *masterCert = value->masterCert > 0 ? 1 : 0;
  if (productName != NULL)
    *productName = value->productName != NULL ? QORint_X509Ext_DupText(value->productName) : NULL;
  QOR_CERT_INTERCONNECTION_free(value);
  QOR_TRACE_LEAVE();
  return 0;
}

X509_EXTENSION* QOR_X509Ext_QORTwinId_Create(const char* text) {
  QOR_TRACE_ENTER();
  X509_EXTENSION* extension = NULL;
  /* No value is allocated for a NULL text; the free at the end accepts NULL. */
  ASN1_VISIBLESTRING* value = text != NULL ? ASN1_VISIBLESTRING_new() : NULL;
  if (text == NULL) {
    QOR_TRACE_ERR("parametr funkce");
  } else if (value != NULL && ASN1_STRING_set(value, text, -1)) {
    extension =
        QORint_X509Ext_Create(OBJ_txt2nid(QOR_OID_TWIN_ID), ASN1_ITEM_rptr(ASN1_VISIBLESTRING), value);
    if (extension == NULL) QOR_TRACE_SSLERR();
  }
  ASN1_VISIBLESTRING_free(value);
  QOR_TRACE_LEAVE();
  return extension;
}

/* Decodes the value directly as a VisibleString, so it needs no registered method. The extension's
   OID is not compared; choosing the right extension is up to the caller. */
char* QOR_X509Ext_QORTwinId_GetData(const X509_EXTENSION* extension) {
  QOR_TRACE_ENTER();
  if (extension == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data((X509_EXTENSION*)extension);
  /* d2i moves this pointer past the bytes it reads, so it works on a local copy and the
     extension's data stays as it was. */
  const unsigned char* p = ASN1_STRING_get0_data(data);
  ASN1_VISIBLESTRING* value = d2i_ASN1_VISIBLESTRING(NULL, &p, ASN1_STRING_length(data));
  char* text = NULL;
  if (value == NULL) {
    QOR_TRACE_SSLERR();
  } else {
    text = QORint_X509Ext_DupText(value);
    ASN1_VISIBLESTRING_free(value);
  }
  QOR_TRACE_LEAVE();
  return text;
}

/* Wraps one application name in a list with a single entry. Ownership moves inward step by step,
   name into info and info into sign, and each pointer is set to NULL once handed over. */
X509_EXTENSION* QOR_X509Ext_QORMobileSignature_Create(const char* applicationName) {
  QOR_TRACE_ENTER();
  if (applicationName == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_EXTENSION* extension = NULL;
  QOR_MOBILE_SIGN* sign = QOR_MOBILE_SIGN_new();
  QOR_MOBILE_SIGN_INFO* info = QOR_MOBILE_SIGN_INFO_new();
  ASN1_VISIBLESTRING* name = ASN1_VISIBLESTRING_new();
  if (sign == NULL || info == NULL || name == NULL) abort();
  if (ASN1_STRING_set(name, applicationName, -1)) {
    /* The constructor may already have put an empty string here; it is freed before being
       replaced, or it would leak. */
    ASN1_STRING_free(info->appName);
    info->appName = name;
    name = NULL;
    if (sk_QOR_MOBILE_SIGN_INFO_push(sign, info)) {
      /* The list now owns info, and freeing it again below would be a double free. */
      info = NULL;
      extension =
          QORint_X509Ext_Create(OBJ_txt2nid(QOR_OID_MOBILE_SIGNATURE), ASN1_ITEM_rptr(QOR_MOBILE_SIGN), sign);
    }
  }
  if (extension == NULL) QOR_TRACE_SSLERR();
  /* Frees only what was not handed over. If the push failed, info is still held here and takes the
     name with it. */
  ASN1_VISIBLESTRING_free(name);
  QOR_MOBILE_SIGN_INFO_free(info);
  QOR_MOBILE_SIGN_free(sign);
  QOR_TRACE_LEAVE();
  return extension;
}

/* Hashes the certificate's complete DER encoding, signature included, and stores the algorithm
   beside the digest. With NID_sha256 the digest is 32 bytes. */
X509_EXTENSION* QOR_X509Ext_CommonPkiCertHash_Create(X509* certificate, int hashNid) {
  QOR_TRACE_ENTER();
  if (certificate == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  X509_EXTENSION* extension = NULL;
  unsigned char* der = NULL;
  unsigned char* digest = NULL;
  COMMON_PKI_CERT_HASH* value = NULL;
  ASN1_OBJECT* algorithm = OBJ_nid2obj(hashNid);
  int derLength = i2d_X509(certificate, &der);
  int digestLength = -1;
  /* OBJ_nid2obj returns a valid object even for NID_undef, so the NID needs its own test. */
  if (algorithm == NULL || hashNid == NID_undef || derLength <= 0) {
    QOR_TRACE_SSLERR();
  } else {
    digestLength = QORint_Hash(der, derLength, hashNid, &digest);
  }
  /* digestLength starts at -1, so a failed encoding skips this block as a failed hash does. */
  if (digestLength > 0) {
    value = COMMON_PKI_CERT_HASH_new();
    if (value == NULL) abort();
    if (X509_ALGOR_set0(value->hashAlgorithm, algorithm, V_ASN1_NULL, NULL) &&
        ASN1_OCTET_STRING_set(value->certificateHash, digest, digestLength)) {
      extension = QORint_X509Ext_Create(OBJ_txt2nid(QOR_OID_COMMON_PKI_CERTHASH),
                                        ASN1_ITEM_rptr(COMMON_PKI_CERT_HASH), value);
    }
    if (extension == NULL) QOR_TRACE_SSLERR();
  }
  COMMON_PKI_CERT_HASH_free(value);
  /* The two buffers come from different allocators: i2d_X509 allocates with OpenSSL's, while the
     digest is released with free. */
  OPENSSL_free(der);
  free(digest);
  QOR_TRACE_LEAVE();
  return extension;
}

/* The caller's time is encoded directly and remains the caller's; nothing is freed here. */
X509_EXTENSION* QOR_X509Ext_ExpiredCertsOnCRL_Create(const ASN1_GENERALIZEDTIME* time) {
  QOR_TRACE_ENTER();
  X509_EXTENSION* extension = NULL;
  if (time == NULL) {
    QOR_TRACE_ERR("parametr funkce");
  } else {
    extension = QORint_X509Ext_Create(OBJ_txt2nid(QOR_OID_EXPIRED_CERTS_ON_CRL),
                                      ASN1_ITEM_rptr(ASN1_GENERALIZEDTIME), time);
    if (extension == NULL) QOR_TRACE_SSLERR();
  }
  QOR_TRACE_LEAVE();
  return extension;
}

int QOR_X509Ext_AddAll(void) {
  QOR_TRACE_ENTER();
  typedef int (*Registration)(void);
  static const Registration kRegistrations[] = {
      QOR_X509Ext_CommonPkiCertHash_Add,      QOR_X509Ext_ExpiredCertsOnCRL_Add,
      QOR_X509Ext_QorCertInterconnection_Add, QOR_X509Ext_QorStatements_Add,
      QOR_X509Ext_QorMobileSignature_Add,     QOR_X509Ext_QorTwinId_Add,
      QOR_X509Ext_QcStatements_Add,           QOR_X509Ext_SubjectAltName_Add};
  /* Objects come before methods because OpenSSL finds an extension method by its NID, which exists
     only once the object is known. */
  if (!QOR_Obj_IsRegistered()) (void)QOR_Obj_AddAll();
  int rc = 0;
  /* Stops at the first non-zero result and keeps it. If the third registration fails, the first
     two stay registered and the remaining five are not tried. */
  for (size_t i = 0; rc == 0 && i < sizeof(kRegistrations) / sizeof(kRegistrations[0]); ++i)
    rc = kRegistrations[i]();
  QOR_TRACE_LEAVE();
  return rc;
}
