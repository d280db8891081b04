/* Object registration, the run-time NID registry and library start-up. */
#ifndef QOR_OBJ_H
#define QOR_OBJ_H

#include <openssl/asn1.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logical identifiers of the objects this library registers. OpenSSL 3.0 hands out
   the NIDs at run time: always translate with QOR_Obj_Nid, never use these values as
   NIDs. The ETSI/PSD2 values equal their historic numbers only for readability. */
enum QOR_OBJ_ID {
  QOR_OBJ_ID_QCS_PKIXQCSYNTAX_V2 = 1195,   /* 1.3.6.1.5.5.7.11.2 */
  QOR_OBJ_ID_ETSI = 1196,                  /* 0.4.0 */
  QOR_OBJ_ID_ETSI_QCS = 1197,              /* 0.4.0.1862.1 */
  QOR_OBJ_ID_ETSI_QCS_QCCOMPLIANCE = 1198, /* 0.4.0.1862.1.1 */
  QOR_OBJ_ID_ETSI_QCS_QCLIMITVALUE = 1199,
  QOR_OBJ_ID_ETSI_QCS_QCRETENTIONPERIOD = 1200,
  QOR_OBJ_ID_ETSI_QCS_QCSSCD = 1201,
  QOR_OBJ_ID_ETSI_QCS_QCPDS = 1202,
  QOR_OBJ_ID_ETSI_QCS_QCTYPE = 1203,
  QOR_OBJ_ID_ETSI_QCT_ESIGN = 1204,
  QOR_OBJ_ID_ETSI_QCT_ESEAL = 1205,
  QOR_OBJ_ID_ETSI_QCT_WEB = 1206,
  QOR_OBJ_ID_ETSI_TSTS = 1207,
  QOR_OBJ_ID_ETSI_TSTS_EUQCOMPLIANCE = 1208,
  QOR_OBJ_ID_ETSI_PSD2_ROLES = 1209,
  QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT = 1210,
  QOR_OBJ_ID_PSD2_ROLE_PSP_AS = 1211,
  QOR_OBJ_ID_PSD2_ROLE_PSP_PI = 1212,
  QOR_OBJ_ID_PSD2_ROLE_PSP_AI = 1213,
  QOR_OBJ_ID_PSD2_ROLE_PSP_IC = 1214,

  /* The maker's and other issuers' objects, in creation order. */
  QOR_OBJ_ID_COMMON_PKI_CERTHASH = 1301,            /* 1.3.36.8.3.13 */
  QOR_OBJ_ID_EOP_KEY_ORIGIN_PROOF = 1302,           /* 1.2.203.7064.1.1.12.20180406 */
  QOR_OBJ_ID_SMART_CARD_INFO_ST30 = 1303,           /* 1.3.6.1.4.1.80417.4.1 */
  QOR_OBJ_ID_SMART_CARD_INFO_QSCD_ST35 = 1304,      /* .4.8 */
  QOR_OBJ_ID_SMART_CARD_INFO_QSCD_ST37 = 1305,      /* .4.10 */
  QOR_OBJ_ID_SERVICE_QSCD_INFO = 1306,              /* .4.9 */
  QOR_OBJ_ID_SERVICE_QSCD_INFO_V2 = 1307,           /* .4.11 */
  QOR_OBJ_ID_PROOF_RELATED_DATA_REMOTE_SIGN = 1308, /* .4.11.1 */
  QOR_OBJ_ID_CERTIFICATES_INTERCONNECTION = 1309,   /* .4.7 */
  QOR_OBJ_ID_CRYPTO_SERVICE_PROVIDER = 1310,        /* .4.2 */
  QOR_OBJ_ID_DOCUMENT_HASHES = 1311,                /* .4.12 */
  QOR_OBJ_ID_TWIN_ID = 1312,                        /* .4.3 */
  QOR_OBJ_ID_RA_ID = 1313,                          /* .4.4 */
  QOR_OBJ_ID_SESSION_ID = 1314,                     /* .4.13 */
  QOR_OBJ_ID_MOBILE_SIGNATURE = 1315,               /* .4.5 */
  QOR_OBJ_ID_USER_ID = 1316,                        /* .4.6 */
  QOR_OBJ_ID_STATEMENTS = 1317,                     /* 1.3.6.1.4.1.80417.5 */
  QOR_OBJ_ID_EXPIRED_CERTS_ON_CRL = 1318,           /* 2.5.29.60 */
  QOR_OBJ_ID_MPSV_IDS = 1319,                       /* 1.3.6.1.4.1.11801.2.3 */
  QOR_OBJ_ID_MPSV_IK = 1320,                        /* 1.3.6.1.4.1.11801.2.1 */
  QOR_OBJ_ID_MS_DOCUMENT_SIGNING = 1321             /* 1.3.6.1.4.1.311.10.3.12 */
};

/* Registers the ETSI/PSD2 objects and the 21 maker objects (created with OBJ_create,
   or taken over when OpenSSL already knows the OID). 0 when all exist, -1 on failure. */
int QOR_Obj_AddAll(void);
/* 1 when QOR_Obj_AddAll completed since start or the last clean-up. */
int QOR_Obj_IsRegistered(void);
/* Run-time NID of a logical identifier; NID_undef when not registered or unknown. */
int QOR_Obj_Nid(int logicalId);
/* Logical identifier of a run-time NID; 0 when the NID is none of ours. */
int QOR_Obj_LogicalId(int nid);
/* Dotted OID text of a logical identifier, NULL when unknown. */
const char* QOR_Obj_Oid(int logicalId);

int QOR_OpenSSL_SSL_Startup(void);
void QOR_OpenSSL_Crypto_Startup(void);
int QOR_OpenSSL_Crypto_Cleanup(void);
int QOR_OpenSSL_SetTrace(int value);
int QOR_OpenSSL_GetTrace(void);
void QOR_OpenSSL_SetSubjectMask(const char* mask);

int64_t QOR_OpenSSL_ASN1_TIME2time_t(const ASN1_TIME* time);
char* QOR_OpenSSL_ASN1_INTEGER2Dec(const ASN1_INTEGER* integer);

/* Verification trace listing: 2 list all, 1 list subjects containing the mask, 0 none. */
int QOR_OpenSSL_ListingMode(void);
/* 1 when a certificate with this one-line subject is listed in the given mode. */
int QOR_OpenSSL_IsListed(int mode, const char* subject);
/* Traces the mask notice of listing mode 1 (no effect in other modes). */
void QOR_OpenSSL_TraceListingFilter(int mode);

/* Error-text function for call-trace extension 1: OpenSSL's error queue as text
   (consumes the queue); register it with qor_bt_register_extension. */
char* QOR_OpenSSL_ErrorText(const char* indent);
/* Registers QOR_OpenSSL_ErrorText as call-trace extension 1 (after qor_bt_init). */
void QOR_OpenSSL_RegisterTraceExtension(void);

#ifdef __cplusplus
}
#endif

#endif
