/*
 * Checks how qcStatements extensions are decoded, printed, queried and built. Values come from
 * OpenSSL's ASN.1 configuration syntax, from the statement constructors or from the extension's
 * own configuration text, and are then compared as printed text or through the query functions.
 * Two ASN.1 templates are compared: a strict one that decodes every statement's details, and a
 * tolerant one that leaves PDS and PSD2 values undecoded. The tests share one certificate, issued
 * once per suite and only read afterwards. Statements passed to the adding function change owner
 * only when it succeeds.
 */
#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "ext2_testpki.h"
#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext_qc.h"
#include "opensslext/x509ext_qcstat.h"

using namespace ext2test;

namespace {

// The names on the left only label entries, while their order becomes the order in the encoding.
// The entries of [qcs] therefore have to stay in step with the expected text below.
const char kStatements[] = R"([ext]
qcStatements = ASN1:SEQUENCE:qcs
[qcs]
c = SEQUENCE:qc_compliance
l = SEQUENCE:qc_limit
r = SEQUENCE:qc_retention
s = SEQUENCE:qc_sscd
t = SEQUENCE:qc_type
pds = SEQUENCE:qc_pds
psd2 = SEQUENCE:qc_psd2
[qc_compliance]
id = OID:0.4.0.1862.1.1
[qc_limit]
id = OID:0.4.0.1862.1.2
v = SEQUENCE:limit_value
[limit_value]
cur = PRINTABLESTRING:EUR
amount = INT:1000
exp = INT:0
[qc_retention]
id = OID:0.4.0.1862.1.3
v = INT:15
[qc_sscd]
id = OID:0.4.0.1862.1.4
[qc_type]
id = OID:0.4.0.1862.1.6
v = SEQUENCE:qc_type_v
[qc_type_v]
t = OID:0.4.0.1862.1.6.1
[qc_pds]
id = OID:0.4.0.1862.1.5
v = SEQUENCE:pds_list
[pds_list]
l1 = SEQUENCE:pds_en
[pds_en]
url = IA5STRING:https://pds.example/en
lang = PRINTABLESTRING:en
[qc_psd2]
id = OID:0.4.0.19495.2
v = SEQUENCE:psd2
[psd2]
roles = SEQUENCE:roles
name = UTF8:CNB
nid = UTF8:CZ-CNB
[roles]
r1 = SEQUENCE:role_as
r2 = SEQUENCE:role_pi
[role_as]
o = OID:0.4.0.19495.1.1
n = UTF8:PSP_AS
[role_pi]
o = OID:0.4.0.19495.1.2
n = UTF8:PSP_PI
)";

// Expected output at indent 4, with details two columns deeper. The limit and the retention period
// show only their names, not their values, and the last line has no newline.
const char kStrictText[] =
    "    id-etsi-qcs-QcCompliance\n"
    "    id-etsi-qcs-QcLimitValue\n"
    "    id-etsi-qcs-QcRetentionPeriod\n"
    "    id-etsi-qcs-QcSSCD\n"
    "    id-etsi-qcs-QcType\n"
    "      id-etsi-qct-esign\n"
    "    id-etsi-qcs-QcPDS\n"
    "      en: https://pds.example/en\n"
    "    id-etsi-psd2-qcStatement\n"
    "      Roles: PSP_AS, PSP_PI\n"
    "      NCA: CNB (CZ-CNB)";

// Value bytes of an extension made from OpenSSL's ASN1 configuration syntax.
Bytes GenerateValue(const std::string& section) {
  // The generated file begins with a reference to a section called top, so the text passed in must
  // define [top].
  const std::string path = TempPath("gen") + ".cnf";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the openssl command reads it.
  std::ofstream(path) << "asn1 = SEQUENCE:top\n" << section;
  const std::string der = TempPath("gen") + ".der";
  int status = -1;
  Shell("openssl asn1parse -genconf " + path + " -out " + der + " -noout 2>&1", &status);
  EXPECT_EQ(status, 0);
  return ReadBytes(der);
}

// Prints a value decoded with the strict or tolerant reading through i2r_qcstats.
std::string PrintReading(const Bytes& der, bool tolerant, bool* decoded) {
  X509V3_EXT_METHOD method{};
  // The printing function receives the method, so the template set here has to be the one the
  // value was decoded with.
  method.it = tolerant ? ASN1_ITEM_ref(QC_STATEMENTS_BADPDS) : ASN1_ITEM_ref(QC_STATEMENTS);
  const unsigned char* p = der.data();
  // Decoding advances the pointer it is given, so a copy is used and the vector's start is left
  // alone.
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_ptr(method.it));
  *decoded = value != nullptr;
  // The caller's flag is already set here, so an empty string together with false means the value
  // did not decode.
  if (value == nullptr) return "";
  BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(i2r_qcstats(&method, value, bio.get(), 4), 1);
  // The value must be released through the template that created it, because the two templates lay
  // out their contents differently.
  ASN1_item_free(value, ASN1_ITEM_ptr(method.it));
  Bytes text = BioBytes(bio.get());
  return std::string(text.begin(), text.end());
}

// Holds one certificate for the whole suite. Ownership leaves the smart pointer at setup and ends
// with X509_free at teardown, so no test may free or change it.
class QcStatements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterExtensions();
    cert_ = IssueWithExtensions(kStatements).release();
  }
  static void TearDownTestSuite() { X509_free(cert_); }
  // The returned extension belongs to the certificate and must not be freed. A search position of
  // -1 starts at the first extension.
  static X509_EXTENSION* Extension() {
    return X509_get_ext(cert_, X509_get_ext_by_NID(cert_, NID_qcStatements, -1));
  }
  static X509* cert_;
};
X509* QcStatements::cert_ = nullptr;

}  // namespace

TEST_F(QcStatements, CertificateStatementsPrint) { EXPECT_EQ(PrintExtension(Extension(), 4), kStrictText); }

// The tolerant template still decodes statements such as QcType, but prints a placeholder for PDS
// and PSD2 even when, as here, their contents are well formed.
TEST_F(QcStatements, TolerantReadingKeepsPdsAndPsd2Undecoded) {
  bool decoded = false;
  std::string text = PrintReading(ExtensionValue(Extension()), true, &decoded);
  ASSERT_TRUE(decoded);
  EXPECT_NE(text.find("    id-etsi-qcs-QcType\n      id-etsi-qct-esign\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    id-etsi-qcs-QcPDS\n      <bad data>\n"), std::string::npos) << text;
  // PSD2 is the last statement, so no newline follows its placeholder, unlike the PDS one above.
  EXPECT_NE(text.find("    id-etsi-psd2-qcStatement\n      <bad data>"), std::string::npos) << text;
}

// The language is a UTF8String where the strict template wants a PrintableString. One wrong string
// type makes the strict reading reject the whole value, not just that statement.
TEST_F(QcStatements, PdsLanguageOfAnotherStringTypeOnlyDecodesTolerantly) {
  Bytes der = GenerateValue(R"([top]
c = SEQUENCE:c
t = SEQUENCE:t
p = SEQUENCE:p
[c]
id = OID:0.4.0.1862.1.1
[t]
id = OID:0.4.0.1862.1.6
v = SEQUENCE:tv
[tv]
t = OID:0.4.0.1862.1.6.2
[p]
id = OID:0.4.0.1862.1.5
v = SEQUENCE:pl
[pl]
l = SEQUENCE:loc
[loc]
url = IA5STRING:https://pds.example/
lang = UTF8:en
)");
  // Starts as true so that the false expected below proves the helper wrote it.
  bool decoded = true;
  PrintReading(der, false, &decoded);
  EXPECT_FALSE(decoded);
  std::string text = PrintReading(der, true, &decoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(text,
            "    id-etsi-qcs-QcCompliance\n    id-etsi-qcs-QcType\n      id-etsi-qct-eseal\n"
            "    id-etsi-qcs-QcPDS\n      <bad data>");
}

// Tolerance does not extend to QcType: a list of two types is refused by both readings.
TEST_F(QcStatements, QcTypeWithTwoTypesDoesNotDecode) {
  Bytes der = GenerateValue(R"([top]
t = SEQUENCE:t
[t]
id = OID:0.4.0.1862.1.6
v = SEQUENCE:tv
[tv]
a = OID:0.4.0.1862.1.6.1
b = OID:0.4.0.1862.1.6.2
)");
  bool decoded = true;
  PrintReading(der, false, &decoded);
  EXPECT_FALSE(decoded);
  PrintReading(der, true, &decoded);
  EXPECT_FALSE(decoded);
}

TEST_F(QcStatements, QueriesOverTheCertificateExtension) {
  X509_EXTENSION* extension = Extension();
  // A statement can be looked up by dotted OID or, when the text is null, by NID. The result is 1
  // if present, 0 if absent and -1 if the OID cannot be used; 9.9.9.9.9 is invalid because the
  // first arc may only be 0, 1 or 2.
  EXPECT_EQ(QOR_X509Ext_QcStatements_IsSet(extension, "0.4.0.1862.1.1", 0), 1);
  EXPECT_EQ(QOR_X509Ext_QcStatements_IsSet(extension, "0.4.0.1862.1.4", 0), 1);
  EXPECT_EQ(QOR_X509Ext_QcStatements_IsSet(extension, nullptr, QOR_Obj_Nid(QOR_OBJ_ID_ETSI_TSTS)), 0);
  EXPECT_EQ(QOR_X509Ext_QcStatements_IsSet(extension, "9.9.9.9.9", 0), -1);
  EXPECT_EQ(QOR_X509Ext_QcStatements_GetQcType(extension), QOR_Obj_Nid(QOR_OBJ_ID_ETSI_QCT_ESIGN));
  int* roles = nullptr;
  char* name = nullptr;
  char* id = nullptr;
  ASSERT_EQ(QOR_X509Ext_QcStatements_GetPsd2QcType(extension, &roles, &name, &id), 0);
  // The three results belong to the caller, so owners take them at once and release them even if a
  // later assertion leaves the test.
  CText rolesOwner(roles), nameOwner(name), idOwner(id);
  EXPECT_STREQ(name, "CNB");
  EXPECT_STREQ(id, "CZ-CNB");
  ASSERT_NE(roles, nullptr);
  EXPECT_EQ(roles[0], QOR_Obj_Nid(QOR_OBJ_ID_PSD2_ROLE_PSP_AS));
  EXPECT_EQ(roles[1], QOR_Obj_Nid(QOR_OBJ_ID_PSD2_ROLE_PSP_PI));
  // The role list has no separate count and ends with a 0, here after two roles.
  EXPECT_EQ(roles[2], 0);
}

TEST_F(QcStatements, BuiltStatementsReadBack) {
  // A null extension starts a new list. The statement is not freed here because a successful call
  // takes it over.
  ExtPtr one(QOR_X509Ext_QcStatements_AddStatement(
      nullptr, QOR_X509Ext_QcStatement_StatementIdOnly_Create("id-etsi-qcs-QcCompliance")));
  ASSERT_TRUE(one);
  // Adding gives a new extension and leaves the one passed in unchanged, so both need an owner.
  // The last check of this test confirms that the first still has no QcType.
  ExtPtr two(QOR_X509Ext_QcStatements_AddStatement(
      one.get(), QOR_X509Ext_QcStatement_QcType_Create("id-etsi-qct-esign")));
  ASSERT_TRUE(two);
  EXPECT_EQ(X509_EXTENSION_get_critical(two.get()), 0);
  EXPECT_EQ(QOR_X509Ext_QcStatements_IsSet(two.get(), "0.4.0.1862.1.1", 0), 1);
  EXPECT_EQ(QOR_X509Ext_QcStatements_GetQcType(two.get()), QOR_Obj_Nid(QOR_OBJ_ID_ETSI_QCT_ESIGN));
  // An address that is never dereferenced serves as a marker. Without a PSD2 statement the call
  // returns 0 and leaves the output alone, so callers must initialise their pointers to tell
  // absence from a result.
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(QOR_X509Ext_QcStatements_GetPsd2QcType(two.get(), nullptr, &name, nullptr), 0);
  EXPECT_EQ(name, reinterpret_cast<char*>(1));  // nothing written
  std::string parsed = Asn1Parse(ExtensionValue(two.get()));
  EXPECT_NE(parsed.find(":0.4.0.1862.1.1"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(":0.4.0.1862.1.6.1"), std::string::npos) << parsed;
  EXPECT_EQ(QOR_X509Ext_QcStatements_GetQcType(one.get()), 0);
}

TEST_F(QcStatements, Psd2StatementRolesAndNames) {
  // The role array carries no count and must end with a null pointer.
  const char* roles[] = {"id-psd2-role-psp-as", "id-psd2-role-psp-ic", nullptr};
  QC_STATEMENT* statement = QOR_X509Ext_QcStatement_Psd2QcType_Create(roles, "CNB", "CZ-CNB");
  ASSERT_NE(statement, nullptr);
  const auto* psd2 = statement->statementInfo.psd2QcType;
  ASSERT_EQ(sk_ESI_ROLE_OF_PSP_num(psd2->rolesOfPSP), 2);
  auto roleName = [&](int i) {
    const ASN1_UTF8STRING* s = sk_ESI_ROLE_OF_PSP_value(psd2->rolesOfPSP, i)->roleOfPspName;
    // The length is passed explicitly because an ASN.1 string is defined by its length, not by a
    // terminator.
    return std::string(reinterpret_cast<const char*>(s->data), s->length);
  };
  EXPECT_EQ(roleName(0), "PSP_AS");
  EXPECT_EQ(roleName(1), "PSP_IC");
  // From here the statement belongs to the call, so neither it nor psd2 may be used afterwards.
  ExtPtr extension(QOR_X509Ext_QcStatements_AddStatement(nullptr, statement));
  ASSERT_TRUE(extension);
  EXPECT_EQ(PrintExtension(extension.get(), 0),
            "id-etsi-psd2-qcStatement\n  Roles: PSP_AS, PSP_IC\n  NCA: CNB (CZ-CNB)");

  // The second name is a known object but not a PSD2 role, so being registered is not enough.
  const char* wrong[] = {"id-psd2-role-psp-as", "id-etsi-qct-esign", nullptr};
  EXPECT_EQ(QOR_X509Ext_QcStatement_Psd2QcType_Create(wrong, "CNB", "CZ-CNB"), nullptr);
  EXPECT_EQ(QOR_X509Ext_QcStatement_Psd2QcType_Create(roles, nullptr, "CZ-CNB"), nullptr);
  QC_STATEMENT* compliance = QOR_X509Ext_QcStatement_StatementIdOnly_Create("id-etsi-qcs-QcCompliance");
  EXPECT_EQ(QOR_X509Ext_QcStatement_Psd2QcType_GetData(compliance, nullptr, nullptr, nullptr), -1);
  // This statement was never added to an extension, so it still has to be freed here.
  QC_STATEMENT_free(compliance);
  EXPECT_EQ(QOR_X509Ext_QcStatement_StatementIdOnly_Create("no-such-name"), nullptr);
}

TEST_F(QcStatements, AddStatementRefusesOtherExtensions) {
  // A subjectAltName cannot be extended with a statement. The refusal leaves the statement with
  // the caller, unlike a successful call.
  ExtPtr san(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:a.example"));
  QC_STATEMENT* statement = QOR_X509Ext_QcStatement_StatementIdOnly_Create("id-etsi-qcs-QcSSCD");
  EXPECT_EQ(QOR_X509Ext_QcStatements_AddStatement(san.get(), statement), nullptr);
  QC_STATEMENT_free(statement);  // not taken over
  EXPECT_EQ(QOR_X509Ext_QcStatements_AddStatement(nullptr, nullptr), nullptr);
}

namespace {

// Creates qcStatements from configuration text with the given extra sections.
ExtPtr FromConfig(const char* value, const std::string& sections) {
  Owner<CONF, NCONF_free> conf(NCONF_new(nullptr));
  BioPtr bio = MemBio(Bytes(sections.begin(), sections.end()));
  long line = 0;
  // Values that refer to no section need no configuration, so loading is skipped for empty text. A
  // syntax error gives an empty pointer, the same as a refused value.
  if (!sections.empty() && NCONF_load_bio(conf.get(), bio.get(), &line) <= 0) return ExtPtr();
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  // The context needs the configuration so that a value such as @pds can be resolved to its
  // section.
  X509V3_set_nconf(&ctx, conf.get());
  return ExtPtr(X509V3_EXT_nconf_nid(conf.get(), &ctx, NID_qcStatements, value));
}

}  // namespace

TEST_F(QcStatements, CreatedFromConfigurationText) {
  // Statements are separated by commas, and a colon separates an identifier from its value. The
  // first has no value, the second names its type.
  ExtPtr two = FromConfig("0.4.0.1862.1.1, 0.4.0.1862.1.6:0.4.0.1862.1.6.1", "");
  ASSERT_TRUE(two);
  EXPECT_EQ(PrintExtension(two.get(), 0),
            "id-etsi-qcs-QcCompliance\nid-etsi-qcs-QcType\n  id-etsi-qct-esign");

  // In a PDS section each key is a language and each value a URL. The bad sections differ in small
  // ways: a three-letter language, and an authorities key in lower case with no
  // semanticsIdentifier beside it.
  const std::string sections = R"([pds]
en = https://pds.example/en
cs = https://pds.example/cs
[sem]
semanticsIdentifier = 0.4.0.194121.1.1
nameRegistrationAuthorities = URI:http://ra.example/
[badpds]
eng = https://pds.example/
[badsem]
nameregistrationauthorities = URI:http://ra.example/
)";
  ExtPtr pds = FromConfig("id-etsi-qcs-QcPDS:@pds, id-qcs-pkixQCSyntax-v2:@sem", sections);
  ASSERT_TRUE(pds);
  EXPECT_EQ(PrintExtension(pds.get(), 0),
            "id-etsi-qcs-QcPDS\n  en: https://pds.example/en\n  cs: https://pds.example/cs\n"
            "id-qcs-pkixQCSyntax-v2\n  Identifier: 0.4.0.194121.1.1\n  RegistrationAuthorities:\n"
            "    URI: http://ra.example/");
  // A PDS value has to refer to a section with the @ sign; a bare section name is refused.
  EXPECT_FALSE(FromConfig("0.4.0.1862.1.5:pds", sections));
  EXPECT_FALSE(FromConfig("0.4.0.1862.1.5:@badpds", sections));
  EXPECT_FALSE(FromConfig("0.4.0.1862.1.5:@nosuch", sections));
  EXPECT_FALSE(FromConfig("1.3.6.1.5.5.7.11.2:@badsem", sections));
  EXPECT_FALSE(FromConfig("0.4.0.1862.1.6:not-an-oid", sections));
  EXPECT_FALSE(FromConfig("not-an-oid", sections));
}

TEST_F(QcStatements, ConfigurationTextUnderTheTolerantMethod) {
  // A value made under the tolerant registration is encoded the same way.
  X509V3_EXT_METHOD method{};
  // Only the template is filled in, which is enough for the function to choose the tolerant form
  // of the value.
  method.it = ASN1_ITEM_ref(QC_STATEMENTS_BADPDS);
  Owner<CONF, NCONF_free> conf(NCONF_new(nullptr));
  const std::string text = "[pds]\nen = https://pds.example/en\n";
  BioPtr bio = MemBio(Bytes(text.begin(), text.end()));
  long line = 0;
  ASSERT_GT(NCONF_load_bio(conf.get(), bio.get(), &line), 0);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  void* tolerant = r2i_qcstats(&method, &ctx, "0.4.0.1862.1.1, 0.4.0.1862.1.5:@pds");
  ASSERT_NE(tolerant, nullptr);
  unsigned char* der = nullptr;
  // The value has the tolerant layout, so encoding and freeing both name that template. The bytes
  // are then read with the strict one to show that the PDS was encoded properly.
  int length = ASN1_item_i2d(static_cast<ASN1_VALUE*>(tolerant), &der, ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
  ASN1_item_free(static_cast<ASN1_VALUE*>(tolerant), ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
  bool decoded = false;
  EXPECT_EQ(PrintReading(Bytes(der, der + length), false, &decoded),
            "    id-etsi-qcs-QcCompliance\n    id-etsi-qcs-QcPDS\n      en: https://pds.example/en");
  OPENSSL_free(der);
}
