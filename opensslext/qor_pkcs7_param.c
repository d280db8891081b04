/* PKCS#7 functions over parameter objects (files, memory, BIOs or ready objects). */
#include <openssl/err.h>
#include <openssl/objects.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_pkcs7.h"
#include "opensslext/qor_trace.h"

/* Runs PKCS#7 signing, verification, encryption and decryption on parameter objects instead of
   ready OpenSSL structures. Each operation opens its inputs in read mode, passes the resulting
   BIOs, certificates and keys to the PKCS#7 call, and stores the result through the output
   parameter. Whatever was opened must be closed with the same parameter, so the local pointers
   start as NULL and the cleanup closes just those that were set. An output BIO is closed in write
   mode after success and in read mode after failure. Certificates used to sign, encrypt or decrypt
   are traced by serial number and subject. */
static void TraceCertificate(const char* format, X509* certificate) {
  char* subject = X509_NAME_oneline(X509_get_subject_name(certificate), NULL, 0);
  char* serial = QOR_OpenSSL_ASN1_INTEGER2Dec(X509_get0_serialNumber(certificate));
  QOR_TRACE_MSG(format, serial != NULL ? serial : "", subject != NULL ? subject : "");
  OPENSSL_free(serial);
  OPENSSL_free(subject);
}

/* Opens data, certificate, key and the optional extra certificates, then leaves the signing to
   QOR_PKCS7_Sign. Gives 0 only when the signed structure has also been stored through out,
   otherwise -1. */
int QOR_PKCS7_Sign_QorPar(QOR_PARAM* out, QOR_PARAM* data, QOR_PARAM* certificate, QOR_PARAM* key,
                          pem_password_cb* callback, const char* password, QOR_PARAM* certs, int flags,
                          const EVP_MD* md, STACK_OF(X509_ATTRIBUTE) * signedAttributes,
                          STACK_OF(X509_ATTRIBUTE) * unsignedAttributes) {
  QOR_TRACE_ENTER();
  int rc = -1;
  BIO* bio = NULL;
  X509* signer = NULL;
  EVP_PKEY* pkey = NULL;
  STACK_OF(X509)* extra = NULL;
  if (out == NULL || data == NULL || certificate == NULL || key == NULL) {
    QOR_TRACE_ERR("parametry funkce");
    goto done;
  }
  if ((bio = QOR_Param_BioOpen(data, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
    goto done;
  }
  if ((signer = QOR_Param_X509Open(certificate, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509Open");
    goto done;
  }
  TraceCertificate("podpisovy certifikat: SN=%s '%s'", signer);
  if ((pkey = QOR_Param_EvpOpen(key, QOR_PARAM_READ, callback, password)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_EvpOpen");
    goto done;
  }
  if (certs != NULL) {
    if ((extra = QOR_Param_X509StackOpen(certs, QOR_PARAM_READ)) == NULL) {
      QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
      goto done;
    }
    for (int i = 0; i < sk_X509_num(extra); ++i)
      TraceCertificate("externi certifikat: SN=%s '%s'", sk_X509_value(extra, i));
  }
  PKCS7* p7 = QOR_PKCS7_Sign(signer, pkey, extra, bio, flags, md, signedAttributes, unsignedAttributes);
  if (p7 != NULL) {
    /* p7 is handed to the close call in write mode and is not freed here, whether storing succeeds
       or not. */
    if (QOR_Param_Pkcs7Close(out, QOR_PARAM_WRITE, p7) == 0) {
      rc = 0;
    } else {
      QOR_TRACE_ERR("funkce QOR_Param_Pkcs7Close");
    }
  }
done:
  /* Failed steps jump here, so a pointer that is still NULL has nothing to close. certs may itself
     be NULL, and then extra is NULL too. */
  if (extra != NULL) QOR_Param_X509StackClose(certs, QOR_PARAM_READ, extra);
  if (pkey != NULL) QOR_Param_EvpClose(key, QOR_PARAM_READ, callback, password, pkey);
  if (signer != NULL) QOR_Param_X509Close(certificate, QOR_PARAM_READ, signer);
  if (bio != NULL) QOR_Param_BioClose(data, QOR_PARAM_READ, bio);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Returns 0 on success, -4 when the PKCS#7 cannot be opened, -5 when another parameter cannot be
   opened or the trusted certificates are missing, and otherwise the code of QOR_PKCS7_Verify. -1
   also covers outputs that cannot be closed after a good verification. */
int QORint_PKCS7_Verify_QorPar(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                               QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName) {
  QOR_TRACE_ENTER();
  if (flags == 0) flags = PKCS7_BINARY;
  int rc = -5;
  BIO* outBio = NULL;
  BIO* dataBio = NULL;
  PKCS7* pkcs7 = NULL;
  STACK_OF(X509)* trustedCerts = NULL;
  STACK_OF(X509)* extra = NULL;
  STACK_OF(X509)* signerCerts = NULL;
  if (out != NULL && (outBio = QOR_Param_BioOpen(out, QOR_PARAM_WRITE)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
    goto done;
  }
  if (p7 == NULL || (pkcs7 = QOR_Param_Pkcs7Open(p7, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_Pkcs7Open");
    rc = -4;
    goto done;
  }
  if (data != NULL && (dataBio = QOR_Param_BioOpen(data, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
    goto done;
  }
  if (trusted != NULL) {
    if ((trustedCerts = QOR_Param_X509StackOpen(trusted, QOR_PARAM_READ)) == NULL) {
      QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
      goto done;
    }
  } else if (!(flags & PKCS7_NOVERIFY)) {
    /* Trusted certificates may be left out only with PKCS7_NOVERIFY, which skips the chain check. */
    QOR_TRACE_ERR("parametr funkce 'cacerts'");
    goto done;
  }
  if (certs != NULL && (extra = QOR_Param_X509StackOpen(certs, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
    goto done;
  }
  /* Opened in write mode to get a stack that QOR_PKCS7_Verify fills with copies of the signer
     certificates. */
  if (signers != NULL && (signerCerts = QOR_Param_X509StackOpen(signers, QOR_PARAM_WRITE)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
    goto done;
  }
  rc = QOR_PKCS7_Verify(outBio, signerCerts, pkcs7, dataBio, trustedCerts, extra, flags, verifyParamName);
  /* Signers are stored first, and only after a good verification. If that fails, rc becomes -1,
     the next block is skipped and the content BIO is closed in read mode at done. */
  if (rc == 0 && signerCerts != NULL) {
    int closed = QOR_Param_X509StackClose(signers, QOR_PARAM_WRITE, signerCerts);
    /* Cleared so that the cleanup does not close the same stack again. */
    signerCerts = NULL;
    if (closed != 0) {
      QOR_TRACE_ERR("funkce QOR_Param_X509StackClose");
      rc = -1;
    }
  }
  if (rc == 0 && outBio != NULL) {
    int closed = QOR_Param_BioClose(out, QOR_PARAM_WRITE, outBio);
    outBio = NULL;
    if (closed != 0) {
      QOR_TRACE_ERR("funkce QOR_Param_BioClose");
      rc = -1;
    }
  }
done:
  if (signerCerts != NULL) QOR_Param_X509StackClose(signers, QOR_PARAM_READ, signerCerts);
  if (extra != NULL) QOR_Param_X509StackClose(certs, QOR_PARAM_READ, extra);
  if (trustedCerts != NULL) QOR_Param_X509StackClose(trusted, QOR_PARAM_READ, trustedCerts);
  if (dataBio != NULL) QOR_Param_BioClose(data, QOR_PARAM_READ, dataBio);
  if (pkcs7 != NULL) QOR_Param_Pkcs7Close(p7, QOR_PARAM_READ, pkcs7);
  if (outBio != NULL) QOR_Param_BioClose(out, QOR_PARAM_READ, outBio);
  QOR_TRACE_LEAVE();
  return rc;
}

/* Passes the detailed codes on, so a caller can tell a failed signer chain (-3) from a PKCS#7 that
   cannot be opened (-4). */
int QOR_PKCS7_Verify_QorPar2(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                             QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName) {
  return QORint_PKCS7_Verify_QorPar(out, signers, p7, data, trusted, certs, flags, verifyParamName);
}

/* Makes the same checks but folds every failure into -1; a -3 from the shared function comes back
   as -1. */
int QOR_PKCS7_Verify_QorPar(QOR_PARAM* out, QOR_PARAM* signers, QOR_PARAM* p7, QOR_PARAM* data,
                            QOR_PARAM* trusted, QOR_PARAM* certs, int flags, const char* verifyParamName) {
  return QORint_PKCS7_Verify_QorPar(out, signers, p7, data, trusted, certs, flags, verifyParamName) == 0 ? 0
                                                                                                         : -1;
}

/* Writes the PKCS#7 as PEM or DER as the output parameter asks; 0 or -1. */
static int WritePkcs7(QOR_PARAM* out, PKCS7* p7) {
  /* Checked before opening, so an unsupported encoding leaves the output unopened. */
  int encoding = QOR_PARAM_ENCODING(out->type);
  if (encoding != QOR_PARAM_PEM && encoding != QOR_PARAM_DER) {
    QOR_TRACE_ERR("typ parametru funkce 'out'");
    return -1;
  }
  BIO* bio = QOR_Param_BioOpen(out, QOR_PARAM_WRITE);
  if (bio == NULL) return -1;
  int ok = encoding == QOR_PARAM_PEM ? PEM_write_bio_PKCS7(bio, p7) : i2d_PKCS7_bio(bio, p7);
  /* A failed encode switches the close to read mode, and a failed close turns a good encode into
     -1. */
  int closed = QOR_Param_BioClose(out, ok ? QOR_PARAM_WRITE : QOR_PARAM_READ, bio);
  return ok && closed == 0 ? 0 : -1;
}

/* Each step of the else-if chain runs only if the ones before it succeeded, so one cleanup at the
   end serves every path. Returns 0 or -1. */
int QOR_PKCS7_Encrypt_QorPar(QOR_PARAM* out, QOR_PARAM* data, QOR_PARAM* recipients, int flags) {
  QOR_TRACE_ENTER();
  int rc = -1;
  BIO* bio = NULL;
  STACK_OF(X509)* certs = NULL;
  if (out == NULL || data == NULL || recipients == NULL) {
    QOR_TRACE_ERR("parametry funkce");
  } else if ((bio = QOR_Param_BioOpen(data, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
  } else if ((certs = QOR_Param_X509StackOpen(recipients, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509StackOpen");
  } else {
    for (int i = 0; i < sk_X509_num(certs); ++i)
      TraceCertificate("sifrovaci certifikat: SN=%s '%s'", sk_X509_value(certs, i));
    /* The content cipher is fixed to triple DES in CBC mode, whatever the recipients are. Flags of
       0 become PKCS7_BINARY, which keeps line endings as they are. */
    PKCS7* p7 = PKCS7_encrypt(certs, bio, EVP_des_ede3_cbc(), flags == 0 ? PKCS7_BINARY : flags);
    if (p7 == NULL) {
      QOR_TRACE_SSLERR();
    } else {
      rc = WritePkcs7(out, p7);
      /* WritePkcs7 only encodes p7, so it is freed here, unlike in signing, where the close call
         receives the structure. */
      PKCS7_free(p7);
    }
  }
  if (certs != NULL) QOR_Param_X509StackClose(recipients, QOR_PARAM_READ, certs);
  if (bio != NULL) QOR_Param_BioClose(data, QOR_PARAM_READ, bio);
  QOR_TRACE_LEAVE();
  return rc;
}

/* The output is opened last, so a PKCS#7, certificate or key that cannot be opened leaves it
   unopened. Returns 0 or -1. */
int QOR_PKCS7_Decrypt_QorPar(QOR_PARAM* out, QOR_PARAM* p7, QOR_PARAM* certificate, QOR_PARAM* key,
                             pem_password_cb* callback, const char* password, int flags) {
  QOR_TRACE_ENTER();
  int rc = -1;
  PKCS7* pkcs7 = NULL;
  X509* recipient = NULL;
  EVP_PKEY* pkey = NULL;
  BIO* bio = NULL;
  if (out == NULL || p7 == NULL || certificate == NULL || key == NULL) {
    QOR_TRACE_ERR("parametry funkce");
  } else if ((pkcs7 = QOR_Param_Pkcs7Open(p7, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_Pkcs7Open");
  } else if ((recipient = QOR_Param_X509Open(certificate, QOR_PARAM_READ)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_X509Open");
  } else if ((pkey = QOR_Param_EvpOpen(key, QOR_PARAM_READ, callback, password)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_EvpOpen");
  } else if ((bio = QOR_Param_BioOpen(out, QOR_PARAM_WRITE)) == NULL) {
    QOR_TRACE_ERR("funkce QOR_Param_BioOpen");
  } else {
    TraceCertificate("desifrovaci certifikat: SN=%s '%s'", recipient);
    int ok = PKCS7_decrypt(pkcs7, pkey, recipient, bio, flags == 0 ? PKCS7_BINARY : flags);
    if (!ok) QOR_TRACE_SSLERR();
    /* Decryption may fail after some content has been written, so its result decides the mode of
       the close. */
    int closed = QOR_Param_BioClose(out, ok ? QOR_PARAM_WRITE : QOR_PARAM_READ, bio);
    bio = NULL;
    rc = ok && closed == 0 ? 0 : -1;
  }
  if (bio != NULL) QOR_Param_BioClose(out, QOR_PARAM_READ, bio);
  if (pkey != NULL) QOR_Param_EvpClose(key, QOR_PARAM_READ, callback, password, pkey);
  if (recipient != NULL) QOR_Param_X509Close(certificate, QOR_PARAM_READ, recipient);
  if (pkcs7 != NULL) QOR_Param_Pkcs7Close(p7, QOR_PARAM_READ, pkcs7);
  QOR_TRACE_LEAVE();
  return rc;
}
