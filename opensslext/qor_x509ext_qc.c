/* Creating and reading qualified-certificate statements. */
#include "opensslext/qor_x509ext_qc.h"

#include <openssl/objects.h>
#include <stdlib.h>
#include <string.h>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_register.h"

/* Builds qualified-certificate statements, appends them to a qcStatements extension and reads them
   back. A creator makes a statement with an identifier and, where needed, attaches the matching
   information; QOR_X509Ext_QcStatements_AddStatement then puts it into a newly encoded extension.
   The readers decode the whole extension, look for a statement by NID, copy out the result and
   free the decoded list. Identifiers are looked up by short name or through QOR_Obj_Nid, so the
   library's objects must be registered before these calls. */
typedef struct {
  /* Not an OpenSSL NID: QOR_Obj_Nid has to translate it before it can be compared with one. */
  int logicalId;
  const char* name;
} PspRole;

/* The names are also written into certificates as roleOfPspName, so changing one changes the
   encoded statement. */
static const PspRole kPspRoles[] = {{QOR_OBJ_ID_PSD2_ROLE_PSP_AS, "PSP_AS"},
                                    {QOR_OBJ_ID_PSD2_ROLE_PSP_PI, "PSP_PI"},
                                    {QOR_OBJ_ID_PSD2_ROLE_PSP_AI, "PSP_AI"},
                                    {QOR_OBJ_ID_PSD2_ROLE_PSP_IC, "PSP_IC"}};

/* Gives the constant name for a role's NID, or NULL when the NID is not one of the PSD2 roles. The
   text is static and must not be freed. */
static const char* RoleName(int nid) {
  for (size_t i = 0; i < sizeof(kPspRoles) / sizeof(kPspRoles[0]); ++i)
    if (nid != NID_undef && nid == QOR_Obj_Nid(kPspRoles[i].logicalId)) return kPspRoles[i].name;
  return NULL;
}

static int IsStatement(const ASN1_OBJECT* id, int logicalId) {
  int nid = OBJ_obj2nid(id);
  /* An OID unknown to OpenSSL and an unregistered logical id may both come out as NID_undef;
     without the first test they would count as the same statement. */
  return nid != NID_undef && nid == QOR_Obj_Nid(logicalId);
}

/* Creates a statement that has an identifier and no information. The other creators start from it
   and attach their own part. The name must be a registered short name, since OBJ_sn2nid does not
   accept dotted OIDs. */
QC_STATEMENT* QOR_X509Ext_QcStatement_StatementIdOnly_Create(const char* statementShortName) {
  QOR_TRACE_ENTER();
  int nid = statementShortName != NULL ? OBJ_sn2nid(statementShortName) : NID_undef;
  QC_STATEMENT* statement = nid != NID_undef ? QC_STATEMENT_new() : NULL;
  if (statement != NULL) {
    /* Releases the object set by the constructor before the pointer is replaced. */
    ASN1_OBJECT_free(statement->statementId);
    /* OBJ_nid2obj returns an entry of OpenSSL's object table. Freeing the statement later does not
       harm it, because ASN1_OBJECT_free skips objects that are not marked as dynamic. */
    statement->statementId = OBJ_nid2obj(nid);
  } else {
    QOR_TRACE_ERR("neznamy OID '%s'", statementShortName != NULL ? statementShortName : "(null)");
  }
  QOR_TRACE_LEAVE();
  return statement;
}

/* Builds the type first and the surrounding statement second. The statement becomes the owner of
   the type only when both exist. */
QC_STATEMENT* QOR_X509Ext_QcStatement_QcType_Create(const char* qcTypeShortName) {
  QOR_TRACE_ENTER();
  QC_STATEMENT* statement = NULL;
  int nid = qcTypeShortName != NULL ? OBJ_sn2nid(qcTypeShortName) : NID_undef;
  if (nid == NID_undef) {
    QOR_TRACE_ERR("neznamy OID '%s'", qcTypeShortName != NULL ? qcTypeShortName : "(null)");
  } else {
    ESI_QC_TYPE* type = ESI_QC_TYPE_new();
    if (type == NULL) abort();
    ASN1_OBJECT_free(type->qcType);
    type->qcType = OBJ_nid2obj(nid);
    statement = QOR_X509Ext_QcStatement_StatementIdOnly_Create("id-etsi-qcs-QcType");
    if (statement == NULL) {
      /* The type is not attached to anything yet, so it has to be freed here. */
      ESI_QC_TYPE_free(type);
    } else {
      /* The member used must agree with the statementId set above, because readers choose the
         member by that identifier. */
      statement->statementInfo.qcType = type;
    }
  }
  QOR_TRACE_LEAVE();
  return statement;
}

/* The PSD2 information for the roles; NULL (traced) on an unknown role. */
static ESI_PSD2_QC_TYPE* CreatePsd2Info(const char* const* roles, const char* ncaName, const char* ncaId) {
  ESI_PSD2_QC_TYPE* info = ESI_PSD2_QC_TYPE_new();
  if (info == NULL) abort();
  /* The array ends with a NULL pointer. An empty array is accepted and gives information without
     roles. */
  for (const char* const* role = roles; *role != NULL; ++role) {
    int nid = OBJ_sn2nid(*role);
    /* Accepts only the four PSD2 roles. Another registered short name has a NID but no role name,
       and is refused here. */
    const char* name = RoleName(nid);
    if (name == NULL) {
      QOR_TRACE_ERR("neznama role '%s' (NID=%i)", *role, nid);
      goto fail;
    }
    ESI_ROLE_OF_PSP* entry = ESI_ROLE_OF_PSP_new();
    if (entry == NULL) abort();
    ASN1_OBJECT_free(entry->roleOfPspOid);
    entry->roleOfPspOid = OBJ_nid2obj(nid);
    /* The push is the last step, so on either failure the entry still belongs to this function and
       is freed apart from info. */
    if (!ASN1_STRING_set(entry->roleOfPspName, name, -1) ||
        !sk_ESI_ROLE_OF_PSP_push(info->rolesOfPSP, entry)) {
      ESI_ROLE_OF_PSP_free(entry);
      goto fail;
    }
  }
  /* Both texts are copied, so the caller keeps its own. If a copy fails, control falls through to
     the cleanup. */
  if (ASN1_STRING_set(info->nCAName, ncaName, -1) && ASN1_STRING_set(info->nCAId, ncaId, -1)) return info;
fail:
  ESI_PSD2_QC_TYPE_free(info);
  return NULL;
}

QC_STATEMENT* QOR_X509Ext_QcStatement_Psd2QcType_Create(const char* const* roles, const char* ncaName,
                                                        const char* ncaId) {
  QOR_TRACE_ENTER();
  if (roles == NULL || ncaName == NULL || ncaId == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  QC_STATEMENT* statement = NULL;
  ESI_PSD2_QC_TYPE* info = CreatePsd2Info(roles, ncaName, ncaId);
  if (info != NULL) {
    statement = QOR_X509Ext_QcStatement_StatementIdOnly_Create("id-etsi-psd2-qcStatement");
    if (statement == NULL) {
      /* Without a statement to hold it, the information would leak. */
      ESI_PSD2_QC_TYPE_free(info);
    } else {
      statement->statementInfo.psd2QcType = info;
    }
  }
  QOR_TRACE_LEAVE();
  return statement;
}

/* Each output pointer may be NULL when that value is not wanted. The texts and the role array are
   new and do not depend on the statement, so they stay valid after it is freed. */
int QOR_X509Ext_QcStatement_Psd2QcType_GetData(const QC_STATEMENT* statement, int** roleNids, char** ncaName,
                                               char** ncaId) {
  QOR_TRACE_ENTER();
  if (statement == NULL) {
    QOR_TRACE_ERR("parametry funkce -'qcs'");
    QOR_TRACE_LEAVE();
    return -1;
  }
  /* The identifier decides which member of statementInfo is valid, so it must be checked before
     psd2QcType is read. */
  if (!IsStatement(statement->statementId, QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT)) {
    QOR_TRACE_ERR("parametry funkce -'qcs' neobsahuje %s", "id-etsi-psd2-qcStatement");
    QOR_TRACE_LEAVE();
    return -1;
  }
  const ESI_PSD2_QC_TYPE* info = statement->statementInfo.psd2QcType;
  /* A statement without information still returns 0 and leaves the outputs unwritten, so callers
     should initialise them. */
  if (info != NULL) {
    if (ncaId != NULL) *ncaId = QORint_X509Ext_DupText(info->nCAId);
    if (ncaName != NULL) *ncaName = QORint_X509Ext_DupText(info->nCAName);
    /* The length limits the output, because an ASN.1 string need not end with a zero byte. */
    QOR_TRACE_MSG("NcaId: %.*s", ASN1_STRING_length(info->nCAId),
                  (const char*)ASN1_STRING_get0_data(info->nCAId));
    QOR_TRACE_MSG("NcaName: %.*s", ASN1_STRING_length(info->nCAName),
                  (const char*)ASN1_STRING_get0_data(info->nCAName));
    int count = sk_ESI_ROLE_OF_PSP_num(info->rolesOfPSP);
    /* One element more than there are roles, and calloc leaves it 0 as the end mark: two roles
       give three ints, the two NIDs and then 0. */
    int* nids = roleNids != NULL ? calloc((size_t)count + 1, sizeof(int)) : NULL;
    if (roleNids != NULL && nids == NULL) abort();
    for (int i = 0; i < count; ++i) {
      const ESI_ROLE_OF_PSP* role = sk_ESI_ROLE_OF_PSP_value(info->rolesOfPSP, i);
      if (nids != NULL) nids[i] = OBJ_obj2nid(role->roleOfPspOid);
      QOR_TRACE_MSG("PspRole: %.*s", ASN1_STRING_length(role->roleOfPspName),
                    (const char*)ASN1_STRING_get0_data(role->roleOfPspName));
    }
    if (roleNids != NULL) *roleNids = nids;
  }
  QOR_TRACE_LEAVE();
  return 0;
}

/* The statements of a qcStatements extension (strict reading); NULL when undecodable. */
static QC_STATEMENTS* DecodeStatements(const X509_EXTENSION* extension) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data((X509_EXTENSION*)extension);
  /* d2i advances this pointer, so it must be a local copy and not the extension's own. */
  const unsigned char* p = ASN1_STRING_get0_data(data);
  QC_STATEMENTS* statements = d2i_QC_STATEMENTS(NULL, &p, ASN1_STRING_length(data));
  if (statements == NULL) QOR_TRACE_SSLERR();
  return statements;
}

/* Decodes the old list, appends the statement and encodes everything into a new extension; the old
   one is not changed. After a successful call the statement is gone and the caller must not use or
   free it. */
X509_EXTENSION* QOR_X509Ext_QcStatements_AddStatement(const X509_EXTENSION* extension,
                                                      QC_STATEMENT* statement) {
  QOR_TRACE_ENTER();
  if (statement == NULL) {
    QOR_TRACE_ERR("parametr funkce");
    QOR_TRACE_LEAVE();
    return NULL;
  }
  QC_STATEMENTS* statements = NULL;
  if (extension != NULL) {
    if (OBJ_obj2nid(X509_EXTENSION_get_object((X509_EXTENSION*)extension)) != NID_qcStatements) {
      QOR_TRACE_ERR("parametry funkce - 'x509ext' neobsahuje %s", "qcStatements");
      QOR_TRACE_LEAVE();
      return NULL;
    }
    /* When decoding fails the list is NULL, the push is skipped and the function returns NULL. */
    statements = DecodeStatements(extension);
  } else {
    statements = sk_QC_STATEMENT_new_null();
  }
  X509_EXTENSION* created = NULL;
  /* Statements of the same kind are not replaced. A second QcType is added behind the first, and
     QOR_X509Ext_QcStatements_GetQcType then reports the new one, because it reads the last. */
  if (statements != NULL && sk_QC_STATEMENT_push(statements, statement)) {
    created = QORint_X509Ext_Create(NID_qcStatements, ASN1_ITEM_rptr(QC_STATEMENTS), statements);
    if (created == NULL) QOR_TRACE_SSLERR();
    QC_STATEMENTS_free(statements); /* frees the appended statement too */
  } else {
    QC_STATEMENTS_free(statements);
  }
  QOR_TRACE_LEAVE();
  return created;
}

/* Returns 1 when the statement is present, 0 when it is absent and -1 on error. The OID text takes
   precedence over the NID. */
int QOR_X509Ext_QcStatements_IsSet(const X509_EXTENSION* extension, const char* statementOid,
                                   int statementNid) {
  QOR_TRACE_ENTER();
  int nid = statementOid != NULL ? OBJ_txt2nid(statementOid) : statementNid;
  /* Statements with unknown OIDs also map to NID_undef, so a search for it would give false
     matches. */
  if (nid == NID_undef) {
    QOR_TRACE_ERR("parametr funkce obsahuje neznamy OID '%s'", statementOid != NULL ? statementOid : "");
    QOR_TRACE_LEAVE();
    return -1;
  }
  QC_STATEMENTS* statements = extension != NULL ? DecodeStatements(extension) : NULL;
  if (statements == NULL) {
    QOR_TRACE_LEAVE();
    return -1;
  }
  int found = 0;
  for (int i = 0; !found && i < sk_QC_STATEMENT_num(statements); ++i)
    found = OBJ_obj2nid(sk_QC_STATEMENT_value(statements, i)->statementId) == nid;
  QC_STATEMENTS_free(statements);
  QOR_TRACE_MSG("%s %s nastaven", OBJ_nid2ln(nid), found ? "je" : "neni");
  QOR_TRACE_LEAVE();
  return found;
}

/* The last statement of the kind, or NULL. */
static const QC_STATEMENT* LastStatement(const QC_STATEMENTS* statements, int logicalId) {
  /* Runs through the complete list without stopping at a match: with the kind at positions 0 and
     2, the statement at 2 is returned. The result points into the list and is valid only until the
     list is freed. */
  const QC_STATEMENT* last = NULL;
  for (int i = 0; i < sk_QC_STATEMENT_num(statements); ++i) {
    const QC_STATEMENT* statement = sk_QC_STATEMENT_value(statements, i);
    if (IsStatement(statement->statementId, logicalId)) last = statement;
  }
  return last;
}

/* Returns the NID of the QcType, 0 when there is no such statement and -1 when the extension is
   NULL or cannot be decoded. Callers have to tell 0 from -1. */
int QOR_X509Ext_QcStatements_GetQcType(const X509_EXTENSION* extension) {
  QOR_TRACE_ENTER();
  QC_STATEMENTS* statements = extension != NULL ? DecodeStatements(extension) : NULL;
  if (statements == NULL) {
    QOR_TRACE_LEAVE();
    return -1;
  }
  const QC_STATEMENT* statement = LastStatement(statements, QOR_OBJ_ID_ETSI_QCS_QCTYPE);
  int nid = 0;
  if (statement != NULL && statement->statementInfo.qcType != NULL)
    nid = OBJ_obj2nid(statement->statementInfo.qcType->qcType);
  /* The NID was read out before this, since statement points into the list being freed. */
  QC_STATEMENTS_free(statements);
  QOR_TRACE_MSG("QcType: %s", nid != 0 ? OBJ_nid2ln(nid) : "-");
  QOR_TRACE_LEAVE();
  return nid;
}

/* An extension without a PSD2 statement is not an error: the result is 0 and the outputs stay
   untouched, so initialise them to tell this case apart. */
int QOR_X509Ext_QcStatements_GetPsd2QcType(const X509_EXTENSION* extension, int** roleNids, char** ncaName,
                                           char** ncaId) {
  QOR_TRACE_ENTER();
  if (extension == NULL) {
    QOR_TRACE_ERR("parametr funkce 'x509ext'");
    QOR_TRACE_LEAVE();
    return -1;
  }
  QC_STATEMENTS* statements = DecodeStatements(extension);
  if (statements == NULL) {
    QOR_TRACE_LEAVE();
    return -1;
  }
  const QC_STATEMENT* statement = LastStatement(statements, QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT);
  int rc =
      statement != NULL ? QOR_X509Ext_QcStatement_Psd2QcType_GetData(statement, roleNids, ncaName, ncaId) : 0;
  /* Can be freed now, because the outputs are copies. */
  QC_STATEMENTS_free(statements);
  QOR_TRACE_LEAVE();
  return rc;
}
