/* Writes into OpenSSL's CMS structures where OpenSSL 3.0 has no setter: the SignedData
   version and the "other" RevocationInfoChoice (RFC 5652, 5.1 and 10.2.1). The field
   offsets come from libcrypto's own ASN.1 templates (CMS_ContentInfo_it and the items it
   references), which its encoder and decoder use; every pointer is checked before it is
   followed. */
#ifndef QOR_CMS_LAYOUT_H
#define QOR_CMS_LAYOUT_H

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  size_t contentType;              /* CMS_ContentInfo: the contentType pointer */
  size_t content;                  /* CMS_ContentInfo: the pointer to the SignedData */
  size_t contentInfoSize;          /* sizeof CMS_ContentInfo */
  size_t version;                  /* CMS_SignedData: the embedded int32_t version */
  size_t signerInfos;              /* CMS_SignedData: the signerInfos stack */
  size_t crls;                     /* CMS_SignedData: the crls stack (RevocationInfoChoices) */
  size_t signedDataSize;           /* sizeof CMS_SignedData */
  size_t revocationSelector;       /* CMS_RevocationInfoChoice: the CHOICE selector (int) */
  size_t revocationOther;          /* CMS_RevocationInfoChoice: the pointer to the "other" form */
  size_t revocationChoiceSize;     /* sizeof CMS_RevocationInfoChoice */
  const ASN1_ITEM* revocationItem; /* RevocationInfoChoice */
  int otherSelector;               /* the selector value of the "other" alternative */
  const ASN1_ITEM* otherItem;      /* OtherRevocationInfoFormat */
  size_t otherFormat;              /* OtherRevocationInfoFormat: otherRevInfoFormat */
  size_t otherValue;               /* OtherRevocationInfoFormat: otherRevInfo */
} QOR_CMS_LAYOUT;

/* Reads the layout from libcrypto's templates. 1 on success; 0 (an entry on the error
   queue) when a template is not as this code expects. */
int QOR_CMS_ReadLayout(QOR_CMS_LAYOUT* layout);

/* Sets the version of a SignedData whose structure now holds stated. 1 on success; 0 (the
   structure unchanged, an entry on the error queue) when cms is no SignedData, the layout
   cannot be read or the structure does not hold stated where the layout puts it. */
int QOR_CMS_WriteSignedDataVersion(CMS_ContentInfo* cms, int64_t stated, int32_t version);

/* Adds an "other" RevocationInfoChoice of the format and value to a SignedData. On success
   (1) the structure owns both; on failure (0, an entry on the error queue) they stay the
   caller's and the SignedData is as it was: a choice already added is taken out again, and
   a crls field the add made is removed. */
int QOR_CMS_AddOtherRevocationInfo(CMS_ContentInfo* cms, ASN1_OBJECT* format, ASN1_TYPE* value);

#ifdef __cplusplus
}
#endif

#endif
