/* Printing and registration of the qcStatements extension method. */
#include "opensslext/x509ext_qcstat.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "opensslext/qor_trace.h"
#include "opensslext/x509ext_register.h"

/* Prints decoded statements and registers the qcStatements method in a strict or a tolerant form.
   Both forms share the callbacks i2r_qcstats and r2i_qcstats and differ in the ASN.1 item, which
   the callbacks inspect to learn the reading. i2r_qcstats writes the identifier of each statement,
   asks QOR_QcStatement_InfoKind which union member is set and passes it to the matching helper.
   The helpers begin each line with a newline and end none, so the last line is left open for the
   caller. */
static void PrintSemantics(BIO* out, const SEMANTICS_INFO* info, int indent) {
  if (info->semanticsIdentifier != NULL) {
    BIO_printf(out, "\n%*sIdentifier: ", indent, "");
    i2a_ASN1_OBJECT(out, info->semanticsIdentifier);
  }
  if (info->nameRegistrationAuthorities != NULL) {
    BIO_printf(out, "\n%*sRegistrationAuthorities:", indent, "");
    /* This is OpenSSL's conversion, so the otherName texts of i2v_QOR_GENERAL_NAMES do not appear
       here. A NULL result is harmless: the count is then -1 and the loop does not run. */
    STACK_OF(CONF_VALUE)* values = i2v_GENERAL_NAMES(NULL, info->nameRegistrationAuthorities, NULL);
    for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
      const CONF_VALUE* value = sk_CONF_VALUE_value(values, i);
      BIO_printf(out, "\n%*s%s: %s", indent + 2, "", value->name != NULL ? value->name : "",
                 value->value != NULL ? value->value : "");
    }
    sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
  }
}

static void PrintPds(BIO* out, const STACK_OF(ESI_PDS_LOCATION) * locations, int indent) {
  for (int i = 0; i < sk_ESI_PDS_LOCATION_num(locations); ++i) {
    const ESI_PDS_LOCATION* location = sk_ESI_PDS_LOCATION_value(locations, i);
    BIO_printf(out, "\n%*s", indent, "");
    /* The language comes first in the output although url is the first field of the structure. */
    ASN1_STRING_print(out, location->language);
    BIO_printf(out, ": ");
    ASN1_STRING_print(out, location->url);
  }
}

static void PrintPsd2(BIO* out, const ESI_PSD2_QC_TYPE* psd2, int indent) {
  BIO_printf(out, "\n%*sRoles: ", indent, "");
  for (int i = 0; i < sk_ESI_ROLE_OF_PSP_num(psd2->rolesOfPSP); ++i) {
    if (i > 0) BIO_printf(out, ", ");
    /* Roles are shown by name; roleOfPspOid is not printed. */
    ASN1_STRING_print(out, sk_ESI_ROLE_OF_PSP_value(psd2->rolesOfPSP, i)->roleOfPspName);
  }
  BIO_printf(out, "\n%*sNCA: ", indent, "");
  ASN1_STRING_print(out, psd2->nCAName);
  BIO_printf(out, " (");
  ASN1_STRING_print(out, psd2->nCAId);
  BIO_printf(out, ")");
}

/* Statement layouts of both readings are the same; the method's item tells which one
   decoded the value. */
int i2r_qcstats(const X509V3_EXT_METHOD* method, void* value, BIO* out, int indent) {
  /* The items are compared by identity. A NULL method counts as the strict reading. */
  int tolerant = method != NULL && method->it == ASN1_ITEM_ref(QC_STATEMENTS_BADPDS);
  const STACK_OF(QC_STATEMENT)* statements = value;
  for (int i = 0; i < sk_QC_STATEMENT_num(statements); ++i) {
    const QC_STATEMENT* statement = sk_QC_STATEMENT_value(statements, i);
    if (i > 0) BIO_printf(out, "\n");
    BIO_printf(out, "%*s", indent, "");
    i2a_ASN1_OBJECT(out, statement->statementId);
    int nid = OBJ_obj2nid(statement->statementId);
    QOR_TRACE_MSG("Id=%s", nid != NID_undef ? OBJ_nid2sn(nid) : "?");
    const QC_STATEMENT_INFO* info = &statement->statementInfo;
    /* The union members are all pointers, so testing this one tells whether any information is
       present, whatever its kind. */
    if (info->other == NULL) continue;
    int kind = QOR_QcStatement_InfoKind(statement->statementId, 0);
    /* A kind that differs between the readings was left as ASN1_TYPE by the tolerant one. For
       QcPDS the strict kind is 2 and the tolerant kind 0, so the marker is printed; reading
       qcEuPDS there would treat an ASN1_TYPE as a stack. */
    int undecoded = tolerant && QOR_QcStatement_InfoKind(statement->statementId, 1) != kind;
    if (undecoded) {
      BIO_printf(out, "\n%*s<bad data>", indent + 2, "");
      continue;
    }
    switch (kind) {
      case QOR_QCS_INFO_SEMANTICS:
        PrintSemantics(out, info->semanticsInformation, indent + 2);
        break;
      case QOR_QCS_INFO_PDS:
        PrintPds(out, info->qcEuPDS, indent + 2);
        break;
      case QOR_QCS_INFO_QCTYPE:
        BIO_printf(out, "\n%*s", indent + 2, "");
        i2a_ASN1_OBJECT(out, info->qcType->qcType);
        break;
      case QOR_QCS_INFO_PSD2:
        PrintPsd2(out, info->psd2QcType, indent + 2);
        break;
      /* Information of other statements is not shown, just the identifier. */
      default:
        break;
    }
  }
  return 1;
}

/* qcStatements has no built-in method, so registering it needs none of the objects. */
static int RegisterQcStatements(ASN1_ITEM_EXP* item) {
  /* The NID is built into OpenSSL, so no OID text is needed. */
  return QORint_X509Ext_RegisterItem(NID_qcStatements, item, i2r_qcstats, r2i_qcstats, NULL);
}

/* Uses the same NID as the strict entry; the item alone carries the choice of reading. */
int QOR_X509Ext_QcStatements_BadPDS_Add(void) {
  QOR_TRACE_ENTER();
  int rc = RegisterQcStatements(ASN1_ITEM_ref(QC_STATEMENTS_BADPDS));
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}

int QOR_X509Ext_QcStatements_Add(void) {
  QOR_TRACE_ENTER();
  int rc = RegisterQcStatements(ASN1_ITEM_ref(QC_STATEMENTS));
  qor_bt_leave(qor_trace_rec_, 0);
  return rc;
}
