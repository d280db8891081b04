/* Certificate conversions, validity test, identifier hash and the CA split. */
#include "opensslext/qor_x509cer.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "foundation/cutil/qor_hex.h"
#include "opensslext/qor_int.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/qor_x509cer_internal.h"
#include "opensslext/qor_x509ext.h"

/* Converts certificates between X509 objects, DER and PEM, tests their validity period, derives an
   identifier hash, and sorts a list into self-signed certificates and the rest. The conversions
   pass the X509 template and the PEM label to shared helpers. The other public functions check
   their arguments, do their work under a trace record and close it before returning. Results
   travel through return values and output arguments, with no state kept between calls. */
#define QOR_CER_PEM_LABEL "CERTIFICATE"
#define QOR_USER_ID_OID "1.3.6.1.4.1.80417.4.6"

int QOR_X509Cer_Int2PEM(const X509* certificate, char** pem) {
  return QORint_Int2Pem(ASN1_ITEM_rptr(X509), QOR_CER_PEM_LABEL, certificate, pem);
}

int QOR_X509Cer_DER2PEM(const unsigned char* der, long length, char** pem, X509** certificate) {
  return QORint_Der2Pem(ASN1_ITEM_rptr(X509), QOR_CER_PEM_LABEL, der, length, pem, (void**)certificate);
}

int QOR_X509Cer_PEM2DER(const char* pem, unsigned char** der, long* length, X509** certificate) {
  return QORint_Pem2Der(ASN1_ITEM_rptr(X509), QOR_CER_PEM_LABEL, pem, der, length, (void**)certificate);
}

char* QORint_OneLineSubject(const X509* certificate) {
  /* With a NULL buffer OpenSSL allocates the text itself. It is copied with strdup so that callers
     can release it with free, and a failed conversion becomes an empty string, not NULL. */
  char* text = X509_NAME_oneline(X509_get_subject_name(certificate), NULL, 0);
  char* copy = strdup(text ? text : "");
  OPENSSL_free(text);
  if (copy == NULL) abort();
  return copy;
}

/* A negative or unconvertible time is shown as "?", so the trace still gets a terminated text. For
   example, 0 gives "1970-01-01 00:00:00 GMT". */
static void FormatTime(int64_t value, char* buffer, size_t size) {
  time_t t = (time_t)value;
  struct tm tm;
  if (value < 0 || gmtime_r(&t, &tm) == NULL || strftime(buffer, size, "%Y-%m-%d %H:%M:%S GMT", &tm) == 0)
    snprintf(buffer, size, "?");
}

int QOR_X509Cer_CheckValidity(const X509* certificate, int64_t when) {
  QOR_TRACE_ENTER();
  if (certificate == NULL) {
    QOR_TRACE_ERR("parametr funkce 'cert'");
    QOR_TRACE_LEAVE();
    return -1;
  }
  const ASN1_TIME* not_before = X509_get0_notBefore(certificate);
  const ASN1_TIME* not_after = X509_get0_notAfter(certificate);
  /* The current time replaces 0 before tracing, so the trace shows the moment that was really
     tested. */
  if (when == 0) when = (int64_t)time(NULL);
  char* subject = QORint_OneLineSubject(certificate);
  char from[64], to[64], at[64];
  /* These conversions serve the trace alone; the verdict below compares the certificate's own
     ASN.1 times. */
  FormatTime(QOR_OpenSSL_ASN1_TIME2time_t(not_before), from, sizeof(from));
  FormatTime(QOR_OpenSSL_ASN1_TIME2time_t(not_after), to, sizeof(to));
  FormatTime(when, at, sizeof(at));
  QOR_TRACE_MSG("certifikat:");
  QOR_TRACE_MSG("  predmet: '%s'", subject);
  QOR_TRACE_MSG("  platnost od: %s", from);
  QOR_TRACE_MSG("  platnost do: %s", to);
  QOR_TRACE_MSG("cas overeni: %s", at);
  free(subject);
  time_t check = (time_t)when;
  /* X509_cmp_time: -1 when the time is earlier than or equal to check, 1 later, 0 error. */
  int before = X509_cmp_time(not_before, &check);
  int after = X509_cmp_time(not_after, &check);
  int rc;
  if (before == 0 || after == 0) {
    QOR_TRACE_SSLERR();
    rc = -1;
  } else {
    /* With equality reported as -1, a check at exactly notBefore passes (before is -1), while one
       at exactly notAfter gives 1 (after is -1). */
    rc = before > 0 || after < 0 ? 1 : 0;
  }
  QOR_TRACE_LEAVE();
  return rc;
}

/* The maker's user identifier: SAN otherName, else a subject serialNumber "QOR - ...". */
static char* UserId(const X509* certificate, const char** source) {
  /* Starting at -1 searches from the first extension. When the extension holds no matching value,
     the search goes on in the subject. */
  int index = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
  if (index >= 0) {
    char** values =
        QOR_X509Ext_SubjectAltName_GetData(X509_get_ext(certificate, index), GEN_OTHERNAME, QOR_USER_ID_OID);
    char* found = NULL;
    /* The first value is kept and becomes the caller's; the others are freed here, and the array
       itself after the loop. */
    for (char** v = values; v != NULL && *v != NULL; ++v) {
      if (found == NULL)
        found = *v;
      else
        free(*v);
    }
    free(values);
    if (found != NULL) {
      *source = "extension";
      return found;
    }
  }
  const X509_NAME* subject = X509_get_subject_name(certificate);
  int entry = QOR_X509Name_FindEntry(subject, "2.5.4.5", "QOR - ", 0);
  if (entry < 0) return NULL;
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, entry));
  int length = ASN1_STRING_length(data);
  /* The 6 is the length of "QOR - ", and the entry must start with it or the copy length would be
     wrong. "QOR - 1234" has 10 bytes: 4 are copied, and the zeroed buffer of 11 terminates "1234". */
  char* value = calloc((size_t)length + 1, 1);
  if (value == NULL) abort();
  memcpy(value, ASN1_STRING_get0_data(data) + 6, (size_t)(length - 6));
  *source = "subject";
  return value;
}

/* An absent and an empty key identifier both give NULL, which the caller treats as a missing part. */
static char* KeyIdHex(const ASN1_OCTET_STRING* id) {
  if (id == NULL || ASN1_STRING_length(id) <= 0) return NULL;
  return QOR_str2hex(ASN1_STRING_get0_data(id), ASN1_STRING_length(id), NULL);
}

/* SHA-256 of the four texts joined without separators. 0 / -1. */
static int HashIdentifier(const char* user, const char* akid, const char* skid, const char* customId,
                          unsigned char* output) {
  /* The total leaves out the terminator, which is allocated but not hashed. User "12", AKID "AB",
     SKID "CD" and customId "x" hash as the 7 bytes "12ABCDx", so changing the order changes the
     identifier. */
  size_t total = strlen(user) + strlen(akid) + strlen(skid) + strlen(customId);
  char* text = malloc(total + 1);
  if (text == NULL) abort();
  snprintf(text, total + 1, "%s%s%s%s", user, akid, skid, customId);
  QOR_TRACE_MSG("DataToBeHashed='%s'", text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  int ok = EVP_Digest(text, total, digest, NULL, EVP_sha256(), NULL);
  if (ok)
    memcpy(output, digest, 32);
  else
    QOR_TRACE_SSLERR();
  free(text);
  return ok ? 0 : -1;
}

/* Collects the three parts read from the certificate, then lets HashIdentifier join them with
   customId. Output is written only when the digest succeeds. */
int QOR_X509Cer_SHA256_UidAkidSkid(const X509* certificate, const char* customId, unsigned char* output,
                                   size_t size) {
  QOR_TRACE_ENTER();
  if (certificate == NULL || customId == NULL || output == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  if (size < 32) {
    QOR_TRACE_ERR("nedostatecna velikost vystupni promenne 'sha2' (%liB)", (long)size);
    QOR_TRACE_LEAVE();
    return -1;
  }
  char* akid = KeyIdHex(X509_get0_authority_key_id((X509*)certificate));
  /* Each lookup runs only if the one before it succeeded, so the first missing part is the one
     reported below. */
  char* skid = akid ? KeyIdHex(X509_get0_subject_key_id((X509*)certificate)) : NULL;
  const char* source = NULL;
  char* user = skid ? UserId(certificate, &source) : NULL;
  /* This value survives when a part is missing; otherwise HashIdentifier's 0 or -1 replaces it. */
  int rc = 1;
  if (akid != NULL) QOR_TRACE_MSG("AKID=%s", akid);
  if (skid != NULL) QOR_TRACE_MSG("SKID=%s", skid);
  if (akid == NULL) {
    QOR_TRACE_ERR("certifikat neobsahuje '%s'", "X509v3 Authority Key Identifier");
  } else if (skid == NULL) {
    QOR_TRACE_ERR("certifikat neobsahuje '%s'", "X509v3 Subject Key Identifier");
  } else if (user == NULL) {
    QOR_TRACE_ERR("certifikat neobsahuje '%s'", "Q.OR User ID");
  } else {
    QOR_TRACE_MSG("QorUserId(%s)='%s'", source, user);
    QOR_TRACE_MSG("CustomId='%s'", customId);
    rc = HashIdentifier(user, akid, skid, customId, output);
  }
  free(akid);
  free(skid);
  free(user);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Tests each certificate's signature with its own public key: 1 means self-signed, 0 means another
   issuer, and a negative result ends the split with an error. The input stack is left as it was. */
int QOR_X509Cer_SplitCaCerts(STACK_OF(X509) * input, STACK_OF(X509) * selfSigned, STACK_OF(X509) * others) {
  QOR_TRACE_ENTER();
  if (input == NULL || selfSigned == NULL || others == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return -1;
  }
  int ok = 1;
  for (int i = 0; i < sk_X509_num(input) && ok; ++i) {
    X509* certificate = sk_X509_value(input, i);
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : NULL;
    /* The mark allows the expected key-type error to be removed without losing errors queued
       earlier. */
    ERR_set_mark();
    int verified = key ? X509_verify(certificate, key) : -1;
    /* A key of another type than the signature's did not make it (an EC certificate
       under an RSA issuer): not self-signed, rather than no usable key. */
    if (verified < 0 && key != NULL && ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_ASN1 &&
        ERR_GET_REASON(ERR_peek_last_error()) == ASN1_R_WRONG_PUBLIC_KEY_TYPE) {
      ERR_pop_to_mark();
      verified = 0;
    } else {
      /* Removes the mark but keeps the errors, so that QOR_TRACE_SSLERR can still show them after
         a failure. */
      ERR_clear_last_mark();
    }
    /* The push returns the new element count, so 0 means it failed and ends the loop. */
    ok = verified >= 0 && sk_X509_push(verified == 1 ? selfSigned : others, certificate) > 0;
  }
  if (!ok) {
    QOR_TRACE_SSLERR();
    sk_X509_free(selfSigned);
    /* The comparison prevents a double free when the caller passes one stack for both outputs. */
    if (others != selfSigned) sk_X509_free(others);
  }
  QOR_TRACE_LEAVE();
  return ok ? 0 : -1;
}
