/* Object registration, the run-time NID registry and library start-up. */
#include "opensslext/qor_obj.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <string.h>

#include "foundation/cutil/qor_time.h"
#include "opensslext/qor_trace.h"

/* Registers a fixed set of OIDs with OpenSSL and translates between logical ids, OID texts and the
   NIDs that OpenSSL assigns at run time. Two constant tables describe the objects, and two int
   arrays in the same row order hold the NIDs found or created. QOR_Obj_AddAll has to succeed
   before NID translation works, and a clean-up switches translation off until the next
   registration. The code also holds the trace switch and subject mask that decide which
   certificates are listed, and it converts ASN.1 times and integers. */
typedef struct {
  int logical_id;
  const char* oid;
  const char* short_name; /* NULL: none */
  const char* long_name;
} QorObjDef;

/* The ETSI/PSD2 objects carry their name as short and long name. */
static const QorObjDef kEtsiObjects[] = {
    {QOR_OBJ_ID_QCS_PKIXQCSYNTAX_V2, "1.3.6.1.5.5.7.11.2", "id-qcs-pkixQCSyntax-v2",
     "id-qcs-pkixQCSyntax-v2"},
    {QOR_OBJ_ID_ETSI, "0.4.0", "id-etsi", "id-etsi"},
    {QOR_OBJ_ID_ETSI_QCS, "0.4.0.1862.1", "id-etsi-qcs", "id-etsi-qcs"},
    {QOR_OBJ_ID_ETSI_QCS_QCCOMPLIANCE, "0.4.0.1862.1.1", "id-etsi-qcs-QcCompliance",
     "id-etsi-qcs-QcCompliance"},
    {QOR_OBJ_ID_ETSI_QCS_QCLIMITVALUE, "0.4.0.1862.1.2", "id-etsi-qcs-QcLimitValue",
     "id-etsi-qcs-QcLimitValue"},
    {QOR_OBJ_ID_ETSI_QCS_QCRETENTIONPERIOD, "0.4.0.1862.1.3", "id-etsi-qcs-QcRetentionPeriod",
     "id-etsi-qcs-QcRetentionPeriod"},
    {QOR_OBJ_ID_ETSI_QCS_QCSSCD, "0.4.0.1862.1.4", "id-etsi-qcs-QcSSCD", "id-etsi-qcs-QcSSCD"},
    {QOR_OBJ_ID_ETSI_QCS_QCPDS, "0.4.0.1862.1.5", "id-etsi-qcs-QcPDS", "id-etsi-qcs-QcPDS"},
    {QOR_OBJ_ID_ETSI_QCS_QCTYPE, "0.4.0.1862.1.6", "id-etsi-qcs-QcType", "id-etsi-qcs-QcType"},
    {QOR_OBJ_ID_ETSI_QCT_ESIGN, "0.4.0.1862.1.6.1", "id-etsi-qct-esign", "id-etsi-qct-esign"},
    {QOR_OBJ_ID_ETSI_QCT_ESEAL, "0.4.0.1862.1.6.2", "id-etsi-qct-eseal", "id-etsi-qct-eseal"},
    {QOR_OBJ_ID_ETSI_QCT_WEB, "0.4.0.1862.1.6.3", "id-etsi-qct-web", "id-etsi-qct-web"},
    {QOR_OBJ_ID_ETSI_TSTS, "0.4.0.19422.1", "id-etsi-tsts", "id-etsi-tsts"},
    {QOR_OBJ_ID_ETSI_TSTS_EUQCOMPLIANCE, "0.4.0.19422.1.1", "id-etsi-tsts-EuQCompliance",
     "id-etsi-tsts-EuQCompliance"},
    {QOR_OBJ_ID_ETSI_PSD2_ROLES, "0.4.0.19495.1", "etsi-psd2-roles", "etsi-psd2-roles"},
    {QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT, "0.4.0.19495.2", "id-etsi-psd2-qcStatement",
     "id-etsi-psd2-qcStatement"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_AS, "0.4.0.19495.1.1", "id-psd2-role-psp-as", "id-psd2-role-psp-as"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_PI, "0.4.0.19495.1.2", "id-psd2-role-psp-pi", "id-psd2-role-psp-pi"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_AI, "0.4.0.19495.1.3", "id-psd2-role-psp-ai", "id-psd2-role-psp-ai"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_IC, "0.4.0.19495.1.4", "id-psd2-role-psp-ic", "id-psd2-role-psp-ic"},
};

/* Rows with a NULL short name can be shown only by their long name. Lookups compare logical_id, so
   a row's position matters only as its index into g_maker_nids. */
static const QorObjDef kMakerObjects[] = {
    {QOR_OBJ_ID_COMMON_PKI_CERTHASH, "1.3.36.8.3.13", NULL, "Common PKI CertHash"},
    {QOR_OBJ_ID_EOP_KEY_ORIGIN_PROOF, "1.2.203.7064.1.1.12.20180406", "eOP KeyOriginProof",
     "eOP Proof of the Origin of the Key"},
    {QOR_OBJ_ID_SMART_CARD_INFO_ST30, "1.3.6.1.4.1.80417.4.1", NULL, "Q.OR Smart Card Info (ST 3.0)"},
    {QOR_OBJ_ID_SMART_CARD_INFO_QSCD_ST35, "1.3.6.1.4.1.80417.4.8", NULL,
     "Q.OR Smart Card Info QSCD (ST 3.5)"},
    {QOR_OBJ_ID_SMART_CARD_INFO_QSCD_ST37, "1.3.6.1.4.1.80417.4.10", NULL,
     "Q.OR Smart Card Info QSCD (ST 3.7)"},
    {QOR_OBJ_ID_SERVICE_QSCD_INFO, "1.3.6.1.4.1.80417.4.9", NULL, "Q.OR Service QSCD Info"},
    {QOR_OBJ_ID_SERVICE_QSCD_INFO_V2, "1.3.6.1.4.1.80417.4.11", NULL, "Q.OR Service QSCD Info V2"},
    {QOR_OBJ_ID_PROOF_RELATED_DATA_REMOTE_SIGN, "1.3.6.1.4.1.80417.4.11.1", "QorProofRelatedDataRemoteSign",
     "Q.OR Service QSCD Info V2 Proof Related Data for Remote Sign"},
    {QOR_OBJ_ID_CERTIFICATES_INTERCONNECTION, "1.3.6.1.4.1.80417.4.7", NULL,
     "Q.OR Certificates Interconnection"},
    {QOR_OBJ_ID_CRYPTO_SERVICE_PROVIDER, "1.3.6.1.4.1.80417.4.2", NULL, "Q.OR Crypto Service Provider"},
    {QOR_OBJ_ID_DOCUMENT_HASHES, "1.3.6.1.4.1.80417.4.12", NULL, "Q.OR Document Hashes"},
    {QOR_OBJ_ID_TWIN_ID, "1.3.6.1.4.1.80417.4.3", NULL, "Q.OR Twin ID"},
    {QOR_OBJ_ID_RA_ID, "1.3.6.1.4.1.80417.4.4", NULL, "Q.OR RA ID"},
    {QOR_OBJ_ID_SESSION_ID, "1.3.6.1.4.1.80417.4.13", NULL, "Q.OR Session ID"},
    {QOR_OBJ_ID_MOBILE_SIGNATURE, "1.3.6.1.4.1.80417.4.5", NULL, "Q.OR Mobile Signature"},
    {QOR_OBJ_ID_USER_ID, "1.3.6.1.4.1.80417.4.6", NULL, "Q.OR User ID"},
    {QOR_OBJ_ID_STATEMENTS, "1.3.6.1.4.1.80417.5", NULL, "Q.OR Statements"},
    {QOR_OBJ_ID_EXPIRED_CERTS_ON_CRL, "2.5.29.60", "expiredCertsOnCRL", "X509v3 Expired Certificates On CRL"},
    {QOR_OBJ_ID_MPSV_IDS, "1.3.6.1.4.1.11801.2.3", NULL, "MPSV IDS"},
    {QOR_OBJ_ID_MPSV_IK, "1.3.6.1.4.1.11801.2.1", NULL, "MPSV IK"},
    {QOR_OBJ_ID_MS_DOCUMENT_SIGNING, "1.3.6.1.4.1.311.10.3.12", "msDocumentSigning",
     "Microsoft Document Signing"},
};

/* The counts come from the tables and also size the NID arrays, so a new row gets its slot without
   further changes. */
#define QOR_ETSI_COUNT (sizeof(kEtsiObjects) / sizeof(kEtsiObjects[0]))
#define QOR_MAKER_COUNT (sizeof(kMakerObjects) / sizeof(kMakerObjects[0]))

/* Process-wide state; hosts start and clean up the library from one thread. */
static int g_objects_registered = 0;
/* The value 1 lists every certificate whatever the mask says; other values leave the choice to the
   mask. */
static int g_trace_switch = 0;
/* Holds the caller's pointer, not a copy of the text. */
static const char* g_subject_mask = "Q.OR";
/* The slots count only while g_objects_registered is 1. After a clean-up they keep their old
   numbers, but the lookups no longer give them out. */
static int g_etsi_nids[QOR_ETSI_COUNT];
static int g_maker_nids[QOR_MAKER_COUNT];

/* NID of an existing object with exactly this OID, NID_undef when OpenSSL lacks it. */
static int FindNidByOid(const char* oid) {
  /* The 1 makes OpenSSL accept dotted numbers only, so the text is not looked up as a name. */
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  if (obj == NULL) return NID_undef;
  int nid = OBJ_obj2nid(obj);
  ASN1_OBJECT_free(obj);
  return nid;
}

/* Finds or creates one object; NID_undef when OpenSSL refuses it. An OID that is
   already known (an earlier start-up of this process, or a newer OpenSSL) is
   taken as it is, so a start-up after a clean-up succeeds again. */
static int FindOrCreate(const QorObjDef* def) {
  /* The search must come first, because OBJ_create refuses an OID that already exists. */
  int nid = FindNidByOid(def->oid);
  if (nid != NID_undef) return nid;
  return OBJ_create(def->oid, def->short_name, def->long_name);
}

/* Stops at the first object that fails. Rows before it stay registered in OpenSSL, and a later
   attempt finds them by OID and goes on from there. */
static int RegisterTable(const QorObjDef* defs, size_t count, int* nids) {
  for (size_t i = 0; i < count; ++i) {
    int nid = FindOrCreate(&defs[i]);
    if (nid == NID_undef) {
      QOR_TRACE_ERR("OID=%s (%s)", defs[i].oid, defs[i].long_name);
      QOR_TRACE_SSLMSG();
      return -1;
    }
    nids[i] = nid;
  }
  return 0;
}

int QOR_Obj_AddAll(void) {
  QOR_TRACE_ENTER();
  if (g_objects_registered) {
    QOR_TRACE_MSG("OID byla jiz pridana");
    QOR_TRACE_LEAVE();
    return 0;
  }
  int rc = RegisterTable(kEtsiObjects, QOR_ETSI_COUNT, g_etsi_nids);
  if (rc == 0) rc = RegisterTable(kMakerObjects, QOR_MAKER_COUNT, g_maker_nids);
  /* The flag is set only when both tables are complete, so after a partial failure lookups still
     answer as unregistered and the next call tries again. */
  if (rc == 0) g_objects_registered = 1;
  QOR_TRACE_LEAVE();
  return rc;
}

int QOR_Obj_IsRegistered(void) { return g_objects_registered; }

/* Searches both tables and, when asked, points nid_slot at the NID in the matching row. On an
   unknown id it returns NULL and leaves nid_slot as it was. It does not look at the registration
   flag, so callers that need a valid NID must check that themselves. */
static const QorObjDef* FindDef(int logicalId, int** nid_slot) {
  for (size_t i = 0; i < QOR_ETSI_COUNT; ++i) {
    if (kEtsiObjects[i].logical_id == logicalId) {
      if (nid_slot) *nid_slot = &g_etsi_nids[i];
      return &kEtsiObjects[i];
    }
  }
  for (size_t i = 0; i < QOR_MAKER_COUNT; ++i) {
    if (kMakerObjects[i].logical_id == logicalId) {
      if (nid_slot) *nid_slot = &g_maker_nids[i];
      return &kMakerObjects[i];
    }
  }
  return NULL;
}

int QOR_Obj_Nid(int logicalId) {
  int* slot = NULL;
  /* The flag is tested first because a slot is still 0 before the first registration and may hold
     an old number after a clean-up. */
  if (!g_objects_registered || FindDef(logicalId, &slot) == NULL) return NID_undef;
  return *slot;
}

/* The reverse of QOR_Obj_Nid, a linear search through both NID arrays. The 0 for a foreign NID
   cannot be mistaken for a result, as no logical id is 0. */
int QOR_Obj_LogicalId(int nid) {
  if (!g_objects_registered || nid == NID_undef) return 0;
  for (size_t i = 0; i < QOR_ETSI_COUNT; ++i)
    if (g_etsi_nids[i] == nid) return kEtsiObjects[i].logical_id;
  for (size_t i = 0; i < QOR_MAKER_COUNT; ++i)
    if (g_maker_nids[i] == nid) return kMakerObjects[i].logical_id;
  return 0;
}

/* Reads only the constant tables, so it works before registration too. */
const char* QOR_Obj_Oid(int logicalId) {
  const QorObjDef* def = FindDef(logicalId, NULL);
  return def ? def->oid : NULL;
}

static void TraceVersions(void) {
  /* The first text is fixed when this code is compiled, the second comes from the library loaded
     now, so the trace shows when the two differ. */
  QOR_TRACE_MSG("Compilation: %s", OPENSSL_VERSION_TEXT);
  QOR_TRACE_MSG("Runtime: %s", OpenSSL_version(OPENSSL_VERSION));
}

/* Only traces the versions; the objects still need a separate call to QOR_Obj_AddAll. */
int QOR_OpenSSL_SSL_Startup(void) {
  QOR_TRACE_ENTER();
  TraceVersions();
  QOR_TRACE_LEAVE();
  return 0;
}

void QOR_OpenSSL_Crypto_Startup(void) {
  QOR_TRACE_ENTER();
  TraceVersions();
  QOR_TRACE_LEAVE();
}

int QOR_OpenSSL_Crypto_Cleanup(void) {
  QOR_TRACE_ENTER();
  /* Only the flag is cleared. The objects stay in OpenSSL, so the next QOR_Obj_AddAll finds them
     again and refills the slots. */
  g_objects_registered = 0;
  QOR_TRACE_LEAVE();
  return 0;
}

/* Returns the previous value so that a caller can change the switch for a while and then put it
   back. */
int QOR_OpenSSL_SetTrace(int value) {
  int previous = g_trace_switch;
  g_trace_switch = value;
  return previous;
}

int QOR_OpenSSL_GetTrace(void) { return g_trace_switch; }

/* The text must stay valid and unchanged for as long as it is the mask, because later listing
   calls read it through this pointer. NULL turns listing off unless the trace switch is 1. */
void QOR_OpenSSL_SetSubjectMask(const char* mask) { g_subject_mask = mask; }

int QOR_OpenSSL_ListingMode(void) {
  /* The switch wins over the mask, even over a NULL one. Otherwise NULL gives 0, "*" gives 2, and
     a text such as the default "Q.OR" gives 1. */
  if (g_trace_switch == 1) return 2;
  if (g_subject_mask == NULL) return 0;
  if (strcmp(g_subject_mask, "*") == 0) return 2;
  return 1;
}

int QOR_OpenSSL_IsListed(int mode, const char* subject) {
  /* The mask is tested again because the mode is passed in and the mask may have been set to NULL
     since it was worked out. The match is a case-sensitive substring search. */
  if (mode == 1) return subject != NULL && g_subject_mask != NULL && strstr(subject, g_subject_mask) != NULL;
  return mode == 2;
}

void QOR_OpenSSL_TraceListingFilter(int mode) {
  if (mode == 1)
    QOR_TRACE_MSG("vypsany jsou jen certifikaty vyhovujici filtru: subject_mask='%s'", g_subject_mask);
}

int64_t QOR_OpenSSL_ASN1_TIME2time_t(const ASN1_TIME* time) {
  /* Room beyond the 31 characters of the usual forms, so that a long fraction of a
     second is still read; a longer text is refused rather than cut. */
  char text[64] = {0};
  if (time != NULL) {
    int length = ASN1_STRING_length(time);
    const unsigned char* data = ASN1_STRING_get0_data(time);
    /* At most 63 bytes are accepted, so the zero-filled array always keeps a terminator after the
       copy. ASN.1 strings are not relied on to bring their own. */
    if (length >= (int)sizeof(text)) return -1;
    if (length > 0 && data != NULL) memcpy(text, data, (size_t)length);
  }
  /* A NULL or empty time reaches the parser as an empty text, so the parser decides the result for
     it. */
  return QOR_Time_ParseAsn1Time(text);
}

/* Goes through a BIGNUM, so integers too large for a machine word, such as long serial numbers,
   keep all their digits. NULL input and failed conversions give NULL. */
char* QOR_OpenSSL_ASN1_INTEGER2Dec(const ASN1_INTEGER* integer) {
  if (integer == NULL) return NULL;
  BIGNUM* bn = ASN1_INTEGER_to_BN(integer, NULL);
  if (bn == NULL) return NULL;
  /* BN_bn2dec allocates with OpenSSL's allocator, so the caller releases this text with
     OPENSSL_free, unlike the copies made by the helpers in qor_int.c. */
  char* text = BN_bn2dec(bn);
  BN_free(bn);
  return text;
}
