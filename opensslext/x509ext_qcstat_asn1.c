/* ASN.1 templates of the qualified-certificate statements. The ETSI identifiers get
   their NIDs at run time, so the ANY DEFINED BY tables are keyed by information kind and
   a selector callback maps the statement's NID to its kind. */
#include <openssl/asn1t.h>
#include <openssl/objects.h>
#include <stdatomic.h>

#include "opensslext/qor_obj.h"
#include "opensslext/x509ext_qcstat.h"

/* Chooses the template by which a statement's information is decoded, encoded and freed. The
   tables call a selector, which passes the NID to KindOfNid, and that compares it with a built-in
   NID and with those cached in g_cachedNids. QOR_QcStatement_InfoKind uses the same function, so
   code reading the union agrees with the template that filled it. The choice is made anew for each
   operation: register the identifiers before decoding, and do not change statementId while
   information is set. */
enum { kSyntaxV2, kQcType, kQcPds, kPsd2, kCachedCount };
/* Indexed by the enum above, so both must keep the same order. */
static const int kCachedIds[kCachedCount] = {QOR_OBJ_ID_QCS_PKIXQCSYNTAX_V2, QOR_OBJ_ID_ETSI_QCS_QCTYPE,
                                             QOR_OBJ_ID_ETSI_QCS_QCPDS, QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT};
/* Starts as zeros, which is NID_undef and means not looked up successfully yet. The entries are
   atomic because threads may decode at the same time. */
static _Atomic int g_cachedNids[kCachedCount];

/* A NID once handed out stays valid for the process, so it is kept even after the
   registry is cleared: values decoded before a clean-up must still free through the
   same template. */
static int IsRegistered(int nid, int slot) {
  /* An unregistered OID has NID_undef, and so has an empty slot; without this line the two would
     compare equal and an unknown statement would get a typed template. */
  if (nid == NID_undef) return 0;
  int cached = g_cachedNids[slot];
  if (cached == NID_undef) {
    cached = QOR_Obj_Nid(kCachedIds[slot]);
    /* Just a successful lookup is stored, so a call made before registration does not block later
       ones from finding the NID. */
    if (cached != NID_undef) g_cachedNids[slot] = cached;
  }
  return nid == cached;
}

/* The kinds common to both readings are tested first. The tolerant reading stops after them, so a
   QcPDS identifier gives QOR_QCS_INFO_PDS in the strict reading and QOR_QCS_INFO_OTHER in the
   tolerant one. */
static int KindOfNid(long nid, int tolerant) {
  if (nid == NID_id_qcs_pkixQCSyntax_v1 || IsRegistered((int)nid, kSyntaxV2)) return QOR_QCS_INFO_SEMANTICS;
  if (IsRegistered((int)nid, kQcType)) return QOR_QCS_INFO_QCTYPE;
  if (tolerant) return QOR_QCS_INFO_OTHER;
  if (IsRegistered((int)nid, kQcPds)) return QOR_QCS_INFO_PDS;
  if (IsRegistered((int)nid, kPsd2)) return QOR_QCS_INFO_PSD2;
  return QOR_QCS_INFO_OTHER;
}

int QOR_QcStatement_InfoKind(const ASN1_OBJECT* statementId, int tolerant) {
  return statementId == NULL ? QOR_QCS_INFO_OTHER : KindOfNid(OBJ_obj2nid(statementId), tolerant);
}

/* OpenSSL passes in the NID of statementId and looks up the table with whatever is left in
   *selector, here a kind from 0 to 4. */
static int StrictSelector(long* selector) {
  *selector = KindOfNid(*selector, 0);
  /* A return of 0 would make OpenSSL fail the whole operation; unknown identifiers are no error
     and end in the default template. */
  return 1;
}

static int TolerantSelector(long* selector) {
  *selector = KindOfNid(*selector, 1);
  return 1;
}

/* Both parts are optional, so an empty SEQUENCE is accepted and leaves both pointers NULL. */
ASN1_SEQUENCE(SEMANTICS_INFO) =
    {
        ASN1_OPT(SEMANTICS_INFO, semanticsIdentifier, ASN1_OBJECT),
        ASN1_SEQUENCE_OF_OPT(SEMANTICS_INFO, nameRegistrationAuthorities, GENERAL_NAME),
} ASN1_SEQUENCE_END(SEMANTICS_INFO)

        ASN1_SEQUENCE(ESI_PDS_LOCATION) =
            {
                ASN1_SIMPLE(ESI_PDS_LOCATION, url, ASN1_IA5STRING),
                ASN1_SIMPLE(ESI_PDS_LOCATION, language, ASN1_PRINTABLESTRING),
} ASN1_SEQUENCE_END(ESI_PDS_LOCATION)

    /* QcType is a SEQUENCE OF in ETSI; exactly one type is accepted here. */
    ASN1_SEQUENCE(ESI_QC_TYPE) =
        {
            ASN1_SIMPLE(ESI_QC_TYPE, qcType, ASN1_OBJECT),
} ASN1_SEQUENCE_END(ESI_QC_TYPE)

            ASN1_SEQUENCE(ESI_ROLE_OF_PSP) =
                {
                    ASN1_SIMPLE(ESI_ROLE_OF_PSP, roleOfPspOid, ASN1_OBJECT),
                    ASN1_SIMPLE(ESI_ROLE_OF_PSP, roleOfPspName, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(ESI_ROLE_OF_PSP)

                    ASN1_SEQUENCE(ESI_PSD2_QC_TYPE) =
                        {
                            ASN1_SEQUENCE_OF(ESI_PSD2_QC_TYPE, rolesOfPSP, ESI_ROLE_OF_PSP),
                            ASN1_SIMPLE(ESI_PSD2_QC_TYPE, nCAName, ASN1_UTF8STRING),
                            ASN1_SIMPLE(ESI_PSD2_QC_TYPE, nCAId, ASN1_UTF8STRING),
} ASN1_SEQUENCE_END(ESI_PSD2_QC_TYPE)

                            ASN1_ADB_TEMPLATE(qcstatement_other) = ASN1_OPT(QC_STATEMENT, statementInfo.other,
                                                                            ASN1_ANY);

/* The entries are optional because a statement may consist of its identifier alone, which leaves
   the union NULL. Kinds without an entry take the ANY template. Information that does not fit its
   entry makes decoding of the complete extension fail. The last argument, NULL, means that a
   statement whose statementId is NULL has no template and is an error. */
ASN1_ADB(QC_STATEMENT) = {
    ADB_ENTRY(QOR_QCS_INFO_SEMANTICS,
              ASN1_OPT(QC_STATEMENT, statementInfo.semanticsInformation, SEMANTICS_INFO)),
    ADB_ENTRY(QOR_QCS_INFO_PDS, ASN1_SEQUENCE_OF_OPT(QC_STATEMENT, statementInfo.qcEuPDS, ESI_PDS_LOCATION)),
    ADB_ENTRY(QOR_QCS_INFO_QCTYPE, ASN1_OPT(QC_STATEMENT, statementInfo.qcType, ESI_QC_TYPE)),
    ADB_ENTRY(QOR_QCS_INFO_PSD2, ASN1_OPT(QC_STATEMENT, statementInfo.psd2QcType, ESI_PSD2_QC_TYPE)),
} ASN1_ADB_END(QC_STATEMENT, 0, statementId, StrictSelector, &qcstatement_other_tt, NULL);

/* statementId has to come first: the decoder fills fields in order, and the table needs the
   identifier to pick the template for what follows. */
ASN1_SEQUENCE(QC_STATEMENT) =
    {
        ASN1_SIMPLE(QC_STATEMENT, statementId, ASN1_OBJECT),
        ASN1_ADB_OBJECT(QC_STATEMENT),
} ASN1_SEQUENCE_END(QC_STATEMENT)

        ASN1_ITEM_TEMPLATE(QC_STATEMENTS) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QcStatements,
                                                                  QC_STATEMENT)
            ASN1_ITEM_TEMPLATE_END(QC_STATEMENTS)

                ASN1_ADB_TEMPLATE(qcstatement_badpds_other) = ASN1_OPT(QC_STATEMENT_BADPDS,
                                                                       statementInfo.other, ASN1_ANY);

/* QcPDS and PSD2 have no entry and TolerantSelector reports them as other, so their content is
   kept as ANY. A malformed PDS list therefore does not stop the remaining statements from being
   decoded. */
ASN1_ADB(QC_STATEMENT_BADPDS) = {
    ADB_ENTRY(QOR_QCS_INFO_SEMANTICS,
              ASN1_OPT(QC_STATEMENT_BADPDS, statementInfo.semanticsInformation, SEMANTICS_INFO)),
    ADB_ENTRY(QOR_QCS_INFO_QCTYPE, ASN1_OPT(QC_STATEMENT_BADPDS, statementInfo.qcType, ESI_QC_TYPE)),
} ASN1_ADB_END(QC_STATEMENT_BADPDS, 0, statementId, TolerantSelector, &qcstatement_badpds_other_tt, NULL);

/* Keep the fields identical to those of QC_STATEMENT, since i2r_qcstats reads values of both types
   through that structure. */
ASN1_SEQUENCE(QC_STATEMENT_BADPDS) =
    {
        ASN1_SIMPLE(QC_STATEMENT_BADPDS, statementId, ASN1_OBJECT),
        ASN1_ADB_OBJECT(QC_STATEMENT_BADPDS),
} ASN1_SEQUENCE_END(QC_STATEMENT_BADPDS)

        ASN1_ITEM_TEMPLATE(QC_STATEMENTS_BADPDS) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0,
                                                                         QcStatementsBadPds,
                                                                         QC_STATEMENT_BADPDS)
            ASN1_ITEM_TEMPLATE_END(QC_STATEMENTS_BADPDS)

                IMPLEMENT_ASN1_FUNCTIONS(SEMANTICS_INFO) IMPLEMENT_ASN1_FUNCTIONS(ESI_PDS_LOCATION)
                    IMPLEMENT_ASN1_FUNCTIONS(ESI_QC_TYPE) IMPLEMENT_ASN1_FUNCTIONS(ESI_ROLE_OF_PSP)
                        IMPLEMENT_ASN1_FUNCTIONS(ESI_PSD2_QC_TYPE) IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENT)
                            IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENTS)
                                IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENT_BADPDS)
                                    IMPLEMENT_ASN1_FUNCTIONS(QC_STATEMENTS_BADPDS)
