/* Signer or recipient identities of a PKCS#7 structure. */
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_trace.h"

/* Writes all bytes through the parameter; 0 or -1. */
static int WriteAll(QOR_PARAM* param, const void* bytes, int length) {
  BIO* bio = QOR_Param_BioOpen(param, QOR_PARAM_WRITE);
  if (bio == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
    return -1;
  }
  /* A negative length or a short write counts as failure, so a partly written output is not
     reported as success. */
  int ok = length >= 0 && BIO_write(bio, bytes, length) == length;
  /* The BIO is closed on both paths, in write mode only after a full write. A complete write whose
     close fails still gives -1. */
  int closed = QOR_Param_BioClose(param, ok ? QOR_PARAM_WRITE : QOR_PARAM_READ, bio);
  return ok && closed == 0 ? 0 : -1;
}

static int WriteText(QOR_PARAM* param, const char* text) {
  /* The terminating zero is written with the text, so "abc" puts 4 bytes in the output. A NULL
     text, such as a failed conversion in a caller, gives -1 and opens nothing. */
  return text != NULL ? WriteAll(param, text, (int)strlen(text) + 1) : -1;
}

static int WriteIssuer(QOR_PARAM* param, X509_NAME* issuer) {
  int encoding = QOR_PARAM_ENCODING(param->type);
  if (encoding == QOR_PKCS7_OUT_DER) {
    unsigned char* der = NULL;
    /* With der set to NULL, i2d allocates the buffer itself, so it has to be released with
       OPENSSL_free. */
    int length = i2d_X509_NAME(issuer, &der);
    int rc = length > 0 ? WriteAll(param, der, length) : -1;
    OPENSSL_free(der);
    return rc;
  }
  if (encoding == QOR_PKCS7_OUT_TEXT) {
    char* text = X509_NAME_oneline(issuer, NULL, 0);
    int rc = WriteText(param, text);
    OPENSSL_free(text);
    return rc;
  }
  QOR_TRACE_ERR("typ parametru funkce 'issuer'");
  return -1;
}

/* Writes the serial in one of four forms, chosen by the encoding in the parameter type. Serial
   1000 (hex 3E8) gives 02 02 03 E8 as DER, 03E8 as text, 1000 as decimal and the two bytes 03 E8
   as bytes. */
static int WriteSerial(QOR_PARAM* param, const ASN1_INTEGER* serial) {
  int encoding = QOR_PARAM_ENCODING(param->type);
  int rc = -1;
  if (encoding == QOR_PKCS7_OUT_DER) {
    unsigned char* der = NULL;
    int length = i2d_ASN1_INTEGER(serial, &der);
    rc = length > 0 ? WriteAll(param, der, length) : -1;
    OPENSSL_free(der);
  } else if (encoding == QOR_PKCS7_OUT_TEXT) {
    BIO* mem = BIO_new(BIO_s_mem());
    char* data = NULL;
    long length = 0;
    if (mem != NULL && i2a_ASN1_INTEGER(mem, serial) > 0 && BIO_write(mem, "", 1) == 1 &&
        (length = BIO_get_mem_data(mem, &data)) > 0)
      rc = WriteAll(param, data, (int)length);
    /* data points into the memory BIO, so the BIO may be freed only after WriteAll has used it. */
    BIO_free(mem);
  } else if (encoding == QOR_PKCS7_OUT_BYTES || encoding == QOR_PKCS7_OUT_DECIMAL) {
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, NULL);
    if (number != NULL && encoding == QOR_PKCS7_OUT_DECIMAL) {
      char* text = BN_bn2dec(number);
      rc = WriteText(param, text);
      OPENSSL_free(text);
    } else if (number != NULL) {
      int length = BN_num_bytes(number);
      /* Serial 0 has a length of 0 bytes; asking for at least 1 means that a NULL from malloc can
         only be lack of memory. */
      unsigned char* bytes = malloc(length > 0 ? (size_t)length : 1);
      if (bytes == NULL) abort();
      BN_bn2bin(number, bytes);
      rc = WriteAll(param, bytes, length);
      free(bytes);
    }
    BN_free(number);
  } else {
    QOR_TRACE_ERR("typ parametru funkce 'serial'");
  }
  return rc;
}

/* The one-line subject of the first certificate with this issuer and serial. */
static int WriteSubject(QOR_PARAM* param, PKCS7* p7, PKCS7_ISSUER_AND_SERIAL* ias) {
  /* Only plain SignedData is searched. For the other types certs is NULL, sk_X509_num gives -1 and
     the loop does not run. */
  STACK_OF(X509)* certs = PKCS7_type_is_signed(p7) ? p7->d.sign->cert : NULL;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* certificate = sk_X509_value(certs, i);
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), ias->serial) != 0 ||
        X509_NAME_cmp(X509_get_issuer_name(certificate), ias->issuer) != 0)
      continue;
    char* subject = X509_NAME_oneline(X509_get_subject_name(certificate), NULL, 0);
    QOR_TRACE_MSG("Subject='%s'", subject != NULL ? subject : "");
    int rc = WriteText(param, subject);
    OPENSSL_free(subject);
    return rc;
  }
  /* No matching certificate is not an error: the result is 0 and the subject output is not opened. */
  return 0;
}

/* The issuer-and-serial of entry index, or the number of entries in *count. */
static PKCS7_ISSUER_AND_SERIAL* Entry(PKCS7* p7, int index, int* count) {
  int nid = OBJ_obj2nid(p7->type);
  /* A signed-and-enveloped structure has both lists; its recipients are reported, not its signers. */
  if (nid == NID_pkcs7_enveloped || nid == NID_pkcs7_signedAndEnveloped) {
    STACK_OF(PKCS7_RECIP_INFO)* infos = nid == NID_pkcs7_enveloped
                                            ? p7->d.enveloped->recipientinfo
                                            : p7->d.signed_and_enveloped->recipientinfo;
    *count = sk_PKCS7_RECIP_INFO_num(infos);
    QOR_TRACE_MSG("RECIP_INFO_count=%i", *count);
    QOR_TRACE_MSG("RECIP_INFO_index=%i", index);
    /* *count is already set here, so even an index out of range reports the number of entries. The
       returned entry belongs to the PKCS7 and must not be freed or outlive it. */
    return index >= 0 && index < *count ? sk_PKCS7_RECIP_INFO_value(infos, index)->issuer_and_serial : NULL;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
  *count = sk_PKCS7_SIGNER_INFO_num(infos);
  QOR_TRACE_MSG("SIGNER_INFO_count=%i", *count);
  QOR_TRACE_MSG("SIGNER_INFO_index=%i", index);
  return index >= 0 && index < *count ? sk_PKCS7_SIGNER_INFO_value(infos, index)->issuer_and_serial : NULL;
}

static int Query(PKCS7* p7, QOR_PARAM* issuer, QOR_PARAM* serial, QOR_PARAM* subject, int* index, int* type) {
  int nid = OBJ_obj2nid(p7->type);
  /* The type is stored before any check, so a caller with a NULL index can ask for the type of any
     content. */
  if (type != NULL) *type = nid;
  QOR_TRACE_MSG("PKCS7Type=%s", OBJ_nid2sn(nid));
  if (index == NULL) return 0;
  if (nid != NID_pkcs7_signed && nid != NID_pkcs7_enveloped && nid != NID_pkcs7_signedAndEnveloped) {
    QOR_TRACE_ERR("ziskani 'signed info' nebo 'recipient info'");
    return -1;
  }
  /* Entry reads through these pointers, so missing content has to be caught first. */
  if ((nid == NID_pkcs7_signed && p7->d.sign == NULL) ||
      (nid == NID_pkcs7_enveloped && p7->d.enveloped == NULL) ||
      (nid == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped == NULL)) {
    QOR_TRACE_ERR("ziskani 'signed info' nebo 'recipient info'");
    return -1;
  }
  int count = 0;
  PKCS7_ISSUER_AND_SERIAL* ias = Entry(p7, *index, &count);
  /* A negative index asks for the count: with three signers, -1 is replaced by 3 and nothing is
     written. The return value is -1 here too, so the caller has to look at *index. */
  if (*index < 0) {
    *index = count;
    QOR_TRACE_ERR("ziskani vydavatele a serioveho cisla certifikatu");
    return -1;
  }
  if (ias == NULL) return -1;
  char* issuerText = X509_NAME_oneline(ias->issuer, NULL, 0);
  char* serialText = i2s_ASN1_INTEGER(NULL, ias->serial);
  QOR_TRACE_MSG("SN=%s Issuer='%s'", serialText != NULL ? serialText : "",
                issuerText != NULL ? issuerText : "");
  OPENSSL_free(serialText);
  OPENSSL_free(issuerText);
  if (issuer != NULL && WriteIssuer(issuer, ias->issuer) != 0) return -1;
  if (serial != NULL && WriteSerial(serial, ias->serial) != 0) return -1;
  if (subject != NULL && WriteSubject(subject, p7, ias) != 0) return -1;
  return 0;
}

int QOR_PKCS7_GetInfo_QorPar(QOR_PARAM* p7, QOR_PARAM* issuer, QOR_PARAM* serial, QOR_PARAM* subject,
                             int* index, int* type) {
  QOR_TRACE_ENTER();
  PKCS7* pkcs7 = p7 != NULL ? QOR_Param_Pkcs7Open(p7, QOR_PARAM_READ) : NULL;
  int rc = -1;
  if (pkcs7 == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_Pkcs7Open");
  } else {
    /* The issuer and serial that Query works with live inside pkcs7, so it is closed only after
       the outputs are written. */
    rc = Query(pkcs7, issuer, serial, subject, index, type);
    QOR_Param_Pkcs7Close(p7, QOR_PARAM_READ, pkcs7);
  }
  QOR_TRACE_LEAVE();
  return rc;
}
