/* Creating and reading qualified-certificate statements (qcStatements, ETSI QcType and
   PSD2 statements). */
#ifndef QOR_X509EXT_QC_H
#define QOR_X509EXT_QC_H

#include <openssl/x509.h>

#include "opensslext/x509ext_qcstat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A statement with only its identifier, given by OpenSSL short name. */
QC_STATEMENT* QOR_X509Ext_QcStatement_StatementIdOnly_Create(const char* statementShortName);
/* A QcType statement with one type, e.g. "id-etsi-qct-esign". */
QC_STATEMENT* QOR_X509Ext_QcStatement_QcType_Create(const char* qcTypeShortName);
/* A PSD2 statement; roles is a NULL-terminated array of role short names
   ("id-psd2-role-psp-as" ...). */
QC_STATEMENT* QOR_X509Ext_QcStatement_Psd2QcType_Create(const char* const* roles, const char* ncaName,
                                                        const char* ncaId);
/* Reads a PSD2 statement: role NIDs (malloc, ended by 0) and the NCA texts (malloc);
   each output may be NULL. 0 / -1. */
int QOR_X509Ext_QcStatement_Psd2QcType_GetData(const QC_STATEMENT* statement, int** roleNids, char** ncaName,
                                               char** ncaId);

/* A new qcStatements extension with the statements of the given one (or none) and the
   statement appended; the statement is taken over once appended. */
X509_EXTENSION* QOR_X509Ext_QcStatements_AddStatement(const X509_EXTENSION* extension,
                                                      QC_STATEMENT* statement);
/* 1 when a statement with the OID (or, for a NULL OID, the NID) is present, 0 when
   not, -1 on error. */
int QOR_X509Ext_QcStatements_IsSet(const X509_EXTENSION* extension, const char* statementOid,
                                   int statementNid);
/* NID of the QC type of the last QcType statement, 0 when none, -1 on error. */
int QOR_X509Ext_QcStatements_GetQcType(const X509_EXTENSION* extension);
/* Data of the last PSD2 statement (see ..._Psd2QcType_GetData); 0 and no outputs when
   there is none; -1 on error. */
int QOR_X509Ext_QcStatements_GetPsd2QcType(const X509_EXTENSION* extension, int** roleNids, char** ncaName,
                                           char** ncaId);

#ifdef __cplusplus
}
#endif

#endif
