/* ASN.1 templates of the library's PKCS#7 SignedData model. */
#include "opensslext/qor_pkcs7_asn1.h"

#include <openssl/asn1t.h>

/* The attached key goes with the value. */
static int SignerInfoCallback(int operation, ASN1_VALUE** value, const ASN1_ITEM* it, void* exarg) {
  (void)it;
  (void)exarg;
  /* Runs after the template's fields are freed but before the structure itself, so si is still
     readable. pkey is in no template, so only this call releases it; whoever sets it gives up a
     reference. NULL is fine. */
  if (operation == ASN1_OP_FREE_POST) {
    MY_PKCS7_SIGNER_INFO* si = (MY_PKCS7_SIGNER_INFO*)*value;
    EVP_PKEY_free(si->pkey);
  }
  /* Zero would make OpenSSL treat the other operations, such as creating or decoding a value, as
     failed. */
  return 1;
}

/* Fields are encoded in the order listed. The implicit tag replaces the SET or SEQUENCE tag, so
   declaring the attributes as a SEQUENCE gives the same tag bytes but keeps their order, where a
   SET OF would be sorted on encoding. In QOR_PKCS7_SIGNED, type does not select the content, and
   d.sign may be NULL after decoding. */
ASN1_SEQUENCE_cb(MY_PKCS7_SIGNER_INFO, SignerInfoCallback) =
    {
        ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, version, ASN1_INTEGER),
        ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, issuer_and_serial, PKCS7_ISSUER_AND_SERIAL),
        ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, digest_alg, X509_ALGOR),
        ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNER_INFO, auth_attr, X509_ATTRIBUTE, 0),
        ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, digest_enc_alg, X509_ALGOR),
        ASN1_SIMPLE(MY_PKCS7_SIGNER_INFO, enc_digest, ASN1_OCTET_STRING),
        ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNER_INFO, unauth_attr, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END_cb(MY_PKCS7_SIGNER_INFO, MY_PKCS7_SIGNER_INFO)

        ASN1_NDEF_SEQUENCE(MY_PKCS7_SIGNED) =
            {
                ASN1_SIMPLE(MY_PKCS7_SIGNED, version, ASN1_INTEGER),
                ASN1_SET_OF(MY_PKCS7_SIGNED, md_algs, X509_ALGOR),
                ASN1_SIMPLE(MY_PKCS7_SIGNED, contents, PKCS7),
                ASN1_IMP_SEQUENCE_OF_OPT(MY_PKCS7_SIGNED, cert, X509, 0),
                ASN1_IMP_SET_OF_OPT(MY_PKCS7_SIGNED, crl, X509_CRL, 1),
                ASN1_SET_OF(MY_PKCS7_SIGNED, signer_info, MY_PKCS7_SIGNER_INFO),
} ASN1_NDEF_SEQUENCE_END(MY_PKCS7_SIGNED)

                ASN1_NDEF_SEQUENCE(QOR_PKCS7_SIGNED) =
                    {
                        ASN1_SIMPLE(QOR_PKCS7_SIGNED, type, ASN1_OBJECT),
                        ASN1_NDEF_EXP_OPT(QOR_PKCS7_SIGNED, d.sign, MY_PKCS7_SIGNED, 0),
} ASN1_NDEF_SEQUENCE_END(QOR_PKCS7_SIGNED)

                        IMPLEMENT_ASN1_FUNCTIONS(MY_PKCS7_SIGNER_INFO)
                            IMPLEMENT_ASN1_FUNCTIONS(MY_PKCS7_SIGNED)
                                IMPLEMENT_ASN1_FUNCTIONS(QOR_PKCS7_SIGNED)
                                    IMPLEMENT_ASN1_DUP_FUNCTION(QOR_PKCS7_SIGNED)

                                        int i2d_QOR_PKCS7_SIGNED_bio(BIO * bio,
                                                                     const QOR_PKCS7_SIGNED* value) {
  /* Returns 1 or 0, not the encoded length that the plain i2d function gives. */
  return ASN1_item_i2d_bio(ASN1_ITEM_rptr(QOR_PKCS7_SIGNED), bio, value);
}
