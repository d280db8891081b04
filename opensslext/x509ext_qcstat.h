/* The qualified-certificate statements extension (RFC 3739, 3.2.6; ETSI EN 319 412-5)
   with a strict and a tolerant reading, printing and parsing of configuration text. */
#ifndef X509EXT_QCSTAT_H
#define X509EXT_QCSTAT_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/safestack.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SEMANTICS_INFO_st {
  ASN1_OBJECT* semanticsIdentifier;           /* optional */
  GENERAL_NAMES* nameRegistrationAuthorities; /* optional */
} SEMANTICS_INFO;

typedef struct ESI_PDS_LOCATION_st {
  ASN1_IA5STRING* url;
  ASN1_PRINTABLESTRING* language;
} ESI_PDS_LOCATION;
DEFINE_STACK_OF(ESI_PDS_LOCATION)

typedef struct ESI_QC_TYPE_st {
  ASN1_OBJECT* qcType;
} ESI_QC_TYPE;

typedef struct ESI_ROLE_OF_PSP_st {
  ASN1_OBJECT* roleOfPspOid;
  ASN1_UTF8STRING* roleOfPspName;
} ESI_ROLE_OF_PSP;
DEFINE_STACK_OF(ESI_ROLE_OF_PSP)

typedef struct ESI_PSD2_QC_TYPE_st {
  STACK_OF(ESI_ROLE_OF_PSP) * rolesOfPSP;
  ASN1_UTF8STRING* nCAName;
  ASN1_UTF8STRING* nCAId;
} ESI_PSD2_QC_TYPE;

/* The information of a statement; which member is set follows from the identifier and
   the reading (see QOR_QcStatement_InfoKind). */
typedef union QC_STATEMENT_INFO_un {
  SEMANTICS_INFO* semanticsInformation;
  STACK_OF(ESI_PDS_LOCATION) * qcEuPDS;
  ESI_QC_TYPE* qcType;
  ESI_PSD2_QC_TYPE* psd2QcType;
  ASN1_TYPE* other;
} QC_STATEMENT_INFO;

typedef struct QC_STATEMENT_st {
  ASN1_OBJECT* statementId;
  QC_STATEMENT_INFO statementInfo;
} QC_STATEMENT;
DEFINE_STACK_OF(QC_STATEMENT)
typedef STACK_OF(QC_STATEMENT) QC_STATEMENTS;

/* Tolerant reading: QcPDS and PSD2 information stay undecoded (statementInfo.other). */
typedef struct QC_STATEMENT_BADPDS_st {
  ASN1_OBJECT* statementId;
  QC_STATEMENT_INFO statementInfo;
} QC_STATEMENT_BADPDS;
DEFINE_STACK_OF(QC_STATEMENT_BADPDS)
typedef STACK_OF(QC_STATEMENT_BADPDS) QC_STATEMENTS_BADPDS;

DECLARE_ASN1_FUNCTIONS(SEMANTICS_INFO)
DECLARE_ASN1_FUNCTIONS(ESI_PDS_LOCATION)
DECLARE_ASN1_FUNCTIONS(ESI_QC_TYPE)
DECLARE_ASN1_FUNCTIONS(ESI_ROLE_OF_PSP)
DECLARE_ASN1_FUNCTIONS(ESI_PSD2_QC_TYPE)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENT)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENTS)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENT_BADPDS)
DECLARE_ASN1_FUNCTIONS(QC_STATEMENTS_BADPDS)

/* Kinds of statement information. */
enum {
  QOR_QCS_INFO_OTHER = 0,
  QOR_QCS_INFO_SEMANTICS = 1,
  QOR_QCS_INFO_PDS = 2,
  QOR_QCS_INFO_QCTYPE = 3,
  QOR_QCS_INFO_PSD2 = 4
};

/* Which member of statementInfo a decoded statement with this identifier holds, for the
   strict (tolerant 0) or tolerant (tolerant 1) reading. */
int QOR_QcStatement_InfoKind(const ASN1_OBJECT* statementId, int tolerant);

/* Registration of the qcStatements method (NID 286): tolerant or strict reading. */
int QOR_X509Ext_QcStatements_BadPDS_Add(void);
int QOR_X509Ext_QcStatements_Add(void);

int i2r_qcstats(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent);
void* r2i_qcstats(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* value);
SEMANTICS_INFO* GetSection_SemanticsInformation(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                                STACK_OF(CONF_VALUE) * section);
STACK_OF(ESI_PDS_LOCATION) * GetSection_QcPDS(STACK_OF(CONF_VALUE) * section);

#ifdef __cplusplus
}
#endif

#endif
