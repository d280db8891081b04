/*
 * Builds X.509 extensions with OpenSSL and runs the QOR_X509Ext functions on them: comparing,
 * extending and reading alternative names, adding CRL distribution points, finding policies and
 * key purposes, and putting comparison errors into text. The Add functions take an existing
 * extension or null and return a new one, so the tests chain their results and then read them
 * back. Returned strings and error arrays belong to the caller and go to free(). A key usage
 * extension serves in several tests as input of the wrong type.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "opensslext/qor_int.h"
#include "opensslext/qor_x509ext.h"
#include "x509cer_pki.h"

namespace {

using namespace oe1;

// The value uses OpenSSL's config syntax, such as "DNS:b.cz". No config database is passed, so a
// dirName value, which names a config section, can't be made here; the DirectoryName test builds
// its name by hand.
ExtPtr Conf(int nid, const char* value) { return ExtPtr(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value)); }

// Takes ownership of a null-terminated string array, freeing the strings and then the array. Null
// gives an empty vector, so a size of 0 doesn't tell "no array" from "empty array".
std::vector<std::string> Values(char** values) {
  std::vector<std::string> out;
  for (char** v = values; v && *v; ++v) {
    out.push_back(*v);
    free(*v);
  }
  free(values);
  return out;
}

TEST(ExtSan, CompareCountsUnpairedNames) {
  ExtPtr a = Conf(NID_subject_alt_name, "email:a@x.cz,DNS:b.cz");
  // The same names in reverse order still compare as equal, so pairing doesn't depend on position.
  ExtPtr same = Conf(NID_subject_alt_name, "DNS:b.cz,email:a@x.cz");
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_Compare(a.get(), same.get(), nullptr), 0);

  // The result counts the names of the first extension left without a partner. The e-mail differs
  // in value and the DNS name has no entry of its type in c, which makes 2.
  ExtPtr c = Conf(NID_subject_alt_name, "email:c@x.cz");
  uint64_t* errors = nullptr;
  ASSERT_EQ(QOR_X509Ext_SubjectAltName_Compare(a.get(), c.get(), &errors), 2);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors[1], (uint64_t{7} << 48) | (uint64_t{0} << 32) | (uint64_t{7} << 16) | 0)
      << "value not matched";
  EXPECT_EQ(errors[2], (uint64_t{4} << 48) | (uint64_t{1} << 32) | 0xFFC7) << "type not matched";
  free(errors);

  ExtPtr usage = Conf(NID_key_usage, "digitalSignature");
  // -1 stands apart from the counts: it reports an extension of another type or a null one.
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_Compare(a.get(), usage.get(), nullptr), -1);
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_Compare(nullptr, a.get(), nullptr), -1);
}

TEST(ExtSan, AddAndReadValues) {
  ExtPtr first(QOR_X509Ext_SubjectAltName_AddEmail(nullptr, "a@x.cz"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(X509_EXTENSION_get_critical(first.get()), 0);
  // The result is a separate extension holding the old e-mail and the new other name; the next
  // check reads the first one again to see that it gained nothing.
  ExtPtr second(QOR_X509Ext_SubjectAltName_AddOtherName(first.get(), "1.3.6.1.4.1.80417.4.6", "12345"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(first.get(), GEN_OTHERNAME, nullptr)).size(), 0u)
      << "the given extension is unchanged";
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(second.get(), GEN_EMAIL, nullptr)),
            std::vector<std::string>{"a@x.cz"});
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(second.get(), GEN_OTHERNAME, "1.3.6.1.4.1.80417.4.6")),
            std::vector<std::string>{"12345"});
  // The third argument narrows other names to one type OID, so a different OID finds no value
  // although the extension has an other name.
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(second.get(), GEN_OTHERNAME, "1.2.3")).size(), 0u);
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_AddOtherName(nullptr, "not an oid", "x"), nullptr);

  // IPv6 addresses come back as eight upper-case groups without leading zeros or "::" shortening,
  // so 2001:db8::1 reads as 2001:DB8:0:0:0:0:0:1.
  ExtPtr ips = Conf(NID_subject_alt_name, "IP:2001:db8::1,IP:192.168.1.20,URI:http://x.cz/a");
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(ips.get(), GEN_IPADD, nullptr)),
            (std::vector<std::string>{"2001:DB8:0:0:0:0:0:1", "192.168.1.20"}));
  EXPECT_EQ(Values(QOR_X509Ext_SubjectAltName_GetData(ips.get(), GEN_URI, nullptr)),
            std::vector<std::string>{"http://x.cz/a"});
  // Directory names have their own getter and can't be read as strings. GENERAL_NAME types end at
  // 8, so 9 is out of range.
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_GetData(ips.get(), GEN_DIRNAME, nullptr), nullptr);
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_GetData(ips.get(), 9, nullptr), nullptr);

  ExtPtr usage = Conf(NID_key_usage, "digitalSignature");
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_AddEmail(usage.get(), "a@b"), nullptr);
  EXPECT_EQ(SAN_AddGeneralName(nullptr, nullptr), nullptr);
}

TEST(ExtSan, DirectoryName) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  // set0 takes over the X509_NAME, hence release(): a NamePtr still holding it would free it a
  // second time.
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, ParseName("/C=CZ/CN=Dir").release());
  ExtPtr ext(SAN_AddGeneralName(nullptr, name));
  NamePtr dir(QOR_X509Ext_SubjectAltName_GetDirectoryName(ext.get()));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(X509_NAME_entry_count(dir.get()), 2);
  ExtPtr none = Conf(NID_subject_alt_name, "DNS:x.cz");
  EXPECT_EQ(QOR_X509Ext_SubjectAltName_GetDirectoryName(none.get()), nullptr);
}

TEST(ExtCrlDp, AddUriOnceAndKeepsInput) {
  ExtPtr one(QOR_X509Ext_CRLDistributionPoints_AddURI(nullptr, "http://crl.x.cz/a.crl"));
  ASSERT_NE(one, nullptr);
  // Adding a URI that is already there still gives an extension, with the point not repeated.
  ExtPtr again(QOR_X509Ext_CRLDistributionPoints_AddURI(one.get(), "http://crl.x.cz/a.crl"));
  ExtPtr two(QOR_X509Ext_CRLDistributionPoints_AddURI(again.get(), "http://crl.x.cz/b.crl"));
  // Decodes the extension afresh and frees the decoded list. An undecodable extension would count
  // as -1, which is what sk_num returns for null, and so fail the checks.
  auto count = [](X509_EXTENSION* e) {
    CRL_DIST_POINTS* points = static_cast<CRL_DIST_POINTS*>(X509V3_EXT_d2i(e));
    int n = sk_DIST_POINT_num(points);
    CRL_DIST_POINTS_free(points);
    return n;
  };
  // again is counted after two was made from it, so a count of 1 also shows that adding left its
  // input alone.
  EXPECT_EQ(count(again.get()), 1);
  EXPECT_EQ(count(two.get()), 2);
  ExtPtr usage = Conf(NID_key_usage, "digitalSignature");
  EXPECT_EQ(QOR_X509Ext_CRLDistributionPoints_AddURI(usage.get(), "http://x"), nullptr);
  EXPECT_EQ(QOR_X509Ext_CRLDistributionPoints_AddURI(nullptr, nullptr), nullptr);
}

TEST(ExtPolicyEku, FindPolicyAndPurpose) {
  CERTIFICATEPOLICIES* list = CERTIFICATEPOLICIES_new();
  for (const char* oid : {"1.2.3.4", "1.3.6.1.4.1.80417.1"}) {
    POLICYINFO* info = POLICYINFO_new();
    // POLICYINFO_new already fills policyid with an object, which must be freed before the pointer
    // is replaced.
    ASN1_OBJECT_free(info->policyid);
    info->policyid = OBJ_txt2obj(oid, 1);
    // The list owns info from here on, so the single CERTIFICATEPOLICIES_free below releases both
    // entries.
    sk_POLICYINFO_push(list, info);
  }
  ExtPtr policies(X509V3_EXT_i2d(NID_certificate_policies, 0, list));
  CERTIFICATEPOLICIES_free(list);
  // 99 is neither a valid position nor the "not found" value, so the checks show that the call
  // wrote index. The return value is 0 for found and not found alike; index tells them apart, with
  // 1 for the second policy and -1 for none.
  int index = 99;
  EXPECT_EQ(QOR_X509Ext_CertificatePolicies_FindPolicy(policies.get(), "1.3.6.1.4.1.80417.1", 0, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(QOR_X509Ext_CertificatePolicies_FindPolicy(policies.get(), "9.9", 0, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(QOR_X509Ext_CertificatePolicies_FindPolicy(policies.get(), "1.2.*", 1, &index), -1)
      << "no regex here";
  ExtPtr usage = Conf(NID_key_usage, "digitalSignature");
  EXPECT_EQ(QOR_X509Ext_CertificatePolicies_FindPolicy(usage.get(), "1.2.3.4", 0, &index), 0)
      << "undecodable = none";
  EXPECT_EQ(index, -1);

  ExtPtr eku = Conf(NID_ext_key_usage, "clientAuth,emailProtection");
  // The purpose is given as OID text or, with null text, as a NID. The answers are 1 for present,
  // 0 for absent and -1 when the question can't be decided.
  EXPECT_EQ(QOR_X509Ext_ExtendedKeyUsage_IsSet(eku.get(), "1.3.6.1.5.5.7.3.4", 0), 1);
  EXPECT_EQ(QOR_X509Ext_ExtendedKeyUsage_IsSet(eku.get(), nullptr, NID_code_sign), 0);
  EXPECT_EQ(QOR_X509Ext_ExtendedKeyUsage_IsSet(eku.get(), "9.8.7.6.5", 0), -1) << "unknown OID";
  EXPECT_EQ(QOR_X509Ext_ExtendedKeyUsage_IsSet(nullptr, nullptr, NID_code_sign), -1);
}

TEST(ExtPrintErrors, ExtensionFieldTexts) {
  STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
  ExtPtr usage = Conf(NID_key_usage, "digitalSignature");
  sk_X509_EXTENSION_push(list, usage.get());
  uint64_t* errors = nullptr;
  // The array starts as null and grows through the pointer. Field 0 takes its name from the first
  // list entry, while 0xFF6E prints as subjectAltName although the list has no such extension. An
  // unknown field and reason still give a text, so no error drops out of the output.
  QOR_OpenSSL_SetError_Compare(&errors, 0, QOR_ERR_REASON_CRITICAL, 0, 0);
  QOR_OpenSSL_SetError_Compare(&errors, 0xFF6E, QOR_ERR_REASON_COUNT, 0, 0);
  QOR_OpenSSL_SetError_Compare(&errors, 0x1234, 99, 0, 0);
  CText text(QOR_X509Ext_PrintErrors(list, errors, nullptr, ", "));
  EXPECT_STREQ(text.get(), "keyUsage: critical, subjectAltName: count, UNDEF: unknown");
  free(errors);
  // Frees the stack alone; the extension in it still belongs to usage.
  sk_X509_EXTENSION_free(list);
}

}  // namespace
