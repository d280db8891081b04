/*
 * Checks that private objects get registered in OpenSSL's object table and can be found again both
 * ways, by logical id and by NID, and also covers start-up traces, listing modes and two ASN.1
 * conversions. A table of expected OIDs and names drives the main test, which compares the
 * registry's answers with what OpenSSL itself reports. Registration, the trace switch and the
 * subject mask are process-wide state, so tests call QOR_Obj_AddAll themselves, put the trace
 * switch back, and run the clash case in a process of its own.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>

#include "foundation/bt/qor_bt.h"
#include "opensslext/qor_obj.h"
#include "x509cer_pki.h"

namespace {

// One expected registration. The OID text is compared literally with QOR_Obj_Oid, so it must be in
// plain dotted form.
struct ObjCase {
  int logical;
  const char* oid;
  const char* short_name;  // nullptr: none
  const char* long_name;
};

const ObjCase kCases[] = {
    {QOR_OBJ_ID_QCS_PKIXQCSYNTAX_V2, "1.3.6.1.5.5.7.11.2", "id-qcs-pkixQCSyntax-v2",
     "id-qcs-pkixQCSyntax-v2"},
    {QOR_OBJ_ID_ETSI_QCS_QCPDS, "0.4.0.1862.1.5", "id-etsi-qcs-QcPDS", "id-etsi-qcs-QcPDS"},
    {QOR_OBJ_ID_ETSI_QCS_QCTYPE, "0.4.0.1862.1.6", "id-etsi-qcs-QcType", "id-etsi-qcs-QcType"},
    {QOR_OBJ_ID_ETSI_PSD2_QCSTATEMENT, "0.4.0.19495.2", "id-etsi-psd2-qcStatement",
     "id-etsi-psd2-qcStatement"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_AI, "0.4.0.19495.1.3", "id-psd2-role-psp-ai", "id-psd2-role-psp-ai"},
    {QOR_OBJ_ID_PSD2_ROLE_PSP_IC, "0.4.0.19495.1.4", "id-psd2-role-psp-ic", "id-psd2-role-psp-ic"},
    {QOR_OBJ_ID_COMMON_PKI_CERTHASH, "1.3.36.8.3.13", nullptr, "Common PKI CertHash"},
    {QOR_OBJ_ID_EOP_KEY_ORIGIN_PROOF, "1.2.203.7064.1.1.12.20180406", "eOP KeyOriginProof",
     "eOP Proof of the Origin of the Key"},
    {QOR_OBJ_ID_TWIN_ID, "1.3.6.1.4.1.80417.4.3", nullptr, "Q.OR Twin ID"},
    {QOR_OBJ_ID_PROOF_RELATED_DATA_REMOTE_SIGN, "1.3.6.1.4.1.80417.4.11.1", "QorProofRelatedDataRemoteSign",
     "Q.OR Service QSCD Info V2 Proof Related Data for Remote Sign"},
    {QOR_OBJ_ID_EXPIRED_CERTS_ON_CRL, "2.5.29.60", "expiredCertsOnCRL", "X509v3 Expired Certificates On CRL"},
    {QOR_OBJ_ID_MS_DOCUMENT_SIGNING, "1.3.6.1.4.1.311.10.3.12", "msDocumentSigning",
     "Microsoft Document Signing"},
};

// Looks the OID up in OpenSSL directly, bypassing the registry. The flag 1 accepts only dotted
// numbers, so a name cannot match by accident; an OID that OpenSSL does not know gives NID_undef.
int NidOfOid(const char* oid) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  int nid = OBJ_obj2nid(obj);
  ASN1_OBJECT_free(obj);
  return nid;
}

TEST(ObjRegistry, RegistersEveryObjectWithItsNames) {
  ASSERT_EQ(QOR_Obj_AddAll(), 0);
  for (const ObjCase& c : kCases) {
    SCOPED_TRACE(c.oid);
    int nid = QOR_Obj_Nid(c.logical);
    // Stops here on failure, because the name lookups below would otherwise run on NID_undef,
    // which has names of its own.
    ASSERT_NE(nid, NID_undef);
    EXPECT_EQ(NidOfOid(c.oid), nid);
    EXPECT_EQ(QOR_Obj_LogicalId(nid), c.logical);
    EXPECT_STREQ(QOR_Obj_Oid(c.logical), c.oid);
    // A missing short name must stay missing in OpenSSL too: the lookup gives a null pointer, not
    // an empty string or a copy of the long name.
    if (c.short_name)
      EXPECT_STREQ(OBJ_nid2sn(nid), c.short_name);
    else
      EXPECT_EQ(OBJ_nid2sn(nid), nullptr);
    EXPECT_STREQ(OBJ_nid2ln(nid), c.long_name);
  }
  // Unknown input in both directions: an unused logical id gives NID_undef, and a NID that OpenSSL
  // knows but the registry did not add gives 0.
  EXPECT_EQ(QOR_Obj_Nid(12345), NID_undef);
  EXPECT_EQ(QOR_Obj_LogicalId(NID_sha256), 0);
  // The registry never relies on the historic fixed numbers.
  EXPECT_NE(OBJ_nid2sn(1210), nullptr);
  EXPECT_STRNE(OBJ_nid2sn(1210), "id-etsi-psd2-qcStatement");
}

TEST(ObjRegistry, SecondCallCreatesNothingAndRestartAfterCleanupWorks) {
  ASSERT_EQ(QOR_Obj_AddAll(), 0);
  // Kept to compare with the NID found after the clean-up and restart.
  int twin = QOR_Obj_Nid(QOR_OBJ_ID_TWIN_ID);
  {
    oe1::TraceScope trace;
    qor_bt_set_error();  // a failed trace keeps the records of normal returns
    EXPECT_EQ(QOR_Obj_AddAll(), 0);
    EXPECT_NE(trace.Dump().find("OID byla jiz pridana"), std::string::npos);
  }
  // Clean-up empties the registry's own mapping, so the lookup fails although OpenSSL still has
  // the object.
  EXPECT_EQ(QOR_OpenSSL_Crypto_Cleanup(), 0);
  EXPECT_EQ(QOR_Obj_IsRegistered(), 0);
  EXPECT_EQ(QOR_Obj_Nid(QOR_OBJ_ID_TWIN_ID), NID_undef);
  // A start-up after a clean-up finds the objects OpenSSL still holds.
  EXPECT_EQ(QOR_Obj_AddAll(), 0);
  // The same NID as before shows that the existing object was taken over, not created a second
  // time.
  EXPECT_EQ(QOR_Obj_Nid(QOR_OBJ_ID_TWIN_ID), twin);
}

TEST(ObjRegistryDeathTest, ClashingLongNameFailsAtFirstObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with OpenSSL's own table
  // The parent sees only the exit code, so the child folds its three conditions into it: the call
  // returned -1, the twin OID is still unknown to OpenSSL, and the registry does not count as
  // registered.
  EXPECT_EXIT(
      {
        OBJ_create("1.2.3.4.5.6.7", "clash", "Common PKI CertHash");
        int rc = QOR_Obj_AddAll();
        bool none_created = NidOfOid("1.3.6.1.4.1.80417.4.3") == NID_undef;
        std::exit(rc == -1 && none_created && !QOR_Obj_IsRegistered() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ObjStartup, TracesVersionsAndSwitches) {
  oe1::TraceScope trace;
  qor_bt_set_error();
  EXPECT_EQ(QOR_OpenSSL_SSL_Startup(), 0);
  std::string dump = trace.Dump();
  EXPECT_NE(dump.find("Compilation: OpenSSL 3."), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("Runtime: ") + OpenSSL_version(OPENSSL_VERSION)), std::string::npos);

  int before = QOR_OpenSSL_SetTrace(1);
  // The setter returns the previous value, so the second call must report the 1 set just before.
  EXPECT_EQ(QOR_OpenSSL_SetTrace(1), 1);
  QOR_OpenSSL_SetTrace(before);
}

TEST(ObjStartup, ListingModeFollowsSwitchAndMask) {
  // Tracing has to be off first, since with it on the mode is 2 whatever the mask says, as the end
  // of this test shows.
  int trace = QOR_OpenSSL_SetTrace(0);
  QOR_OpenSSL_SetSubjectMask(nullptr);
  EXPECT_EQ(QOR_OpenSSL_ListingMode(), 0);
  QOR_OpenSSL_SetSubjectMask("*");
  EXPECT_EQ(QOR_OpenSSL_ListingMode(), 2);
  QOR_OpenSSL_SetSubjectMask("Q.OR");
  EXPECT_EQ(QOR_OpenSSL_ListingMode(), 1);
  EXPECT_EQ(QOR_OpenSSL_IsListed(1, "/O=Q.OR/CN=x"), 1);
  EXPECT_EQ(QOR_OpenSSL_IsListed(1, "/O=q.or/CN=x"), 0) << "case-sensitive";
  QOR_OpenSSL_SetTrace(1);
  EXPECT_EQ(QOR_OpenSSL_ListingMode(), 2);
  QOR_OpenSSL_SetTrace(trace);
}

// ASN1_STRING_set stores the text unchecked, so malformed times reach the converter as they are.
int64_t TimeOf(int type, const char* text) {
  ASN1_TIME* t = ASN1_STRING_type_new(type);
  ASN1_STRING_set(t, text, -1);
  int64_t value = QOR_OpenSSL_ASN1_TIME2time_t(t);
  ASN1_TIME_free(t);
  return value;
}

TEST(ObjAsn1, TimeConversion) {
  EXPECT_EQ(TimeOf(V_ASN1_GENERALIZEDTIME, "20210325120000.5Z"),
            TimeOf(V_ASN1_GENERALIZEDTIME, "20210325120000Z"));
  EXPECT_EQ(TimeOf(V_ASN1_GENERALIZEDTIME, "20210325120000Z"), 1616673600);
  // UTCTime has a two-digit year: 49 means 2049 and 50 means 1950. The 2049 result is above the
  // 32-bit signed range, hence int64_t.
  EXPECT_EQ(TimeOf(V_ASN1_UTCTIME, "491231235959Z"), 2524607999);  // 2049
  EXPECT_EQ(TimeOf(V_ASN1_UTCTIME, "500101000000Z"), -1) << "1950 lies before 1970";
  EXPECT_EQ(TimeOf(V_ASN1_GENERALIZEDTIME, "20210325120000.123456789012345678901234Z"), 1616673600)
      << "long fractions are read";
  EXPECT_EQ(TimeOf(V_ASN1_GENERALIZEDTIME, ("20210325120000." + std::string(60, '1') + "Z").c_str()), -1)
      << "overlong texts are refused, not overrun";
  // Minutes and seconds are missing here, and the text is refused instead of being filled up with
  // zeros.
  EXPECT_EQ(TimeOf(V_ASN1_GENERALIZEDTIME, "2021032512Z"), -1);
  EXPECT_EQ(QOR_OpenSSL_ASN1_TIME2time_t(nullptr), -1);
}

TEST(ObjAsn1, IntegerToDecimal) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, -1234567);
  char* text = QOR_OpenSSL_ASN1_INTEGER2Dec(i);
  EXPECT_STREQ(text, "-1234567");
  // The text belongs to the caller and is released with OPENSSL_free, not free.
  OPENSSL_free(text);
  ASN1_INTEGER_free(i);
  EXPECT_EQ(QOR_OpenSSL_ASN1_INTEGER2Dec(nullptr), nullptr);
}

}  // namespace
