/*
 * Checks the text printed for subjectAltName extensions, where each name stands on its own line
 * and known otherName types show their content. Extensions are either built in memory by OtherName
 * or issued in a certificate from configuration text. The fixture registers the extension methods
 * first, because PrintExtension and the combined printing would otherwise use OpenSSL's own
 * format.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <string>

#include "ext2_testpki.h"
#include "opensslext/x509ext_genname.h"

using namespace ext2test;

namespace {

class SubjectAltName : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterExtensions(); }
};

// A subjectAltName extension holding one otherName of the type with a UTF8String value.
ExtPtr OtherName(const char* oid, const std::string& value) {
  // The objects are nested by handing over ownership: the string goes to the ASN1_TYPE, that to
  // the name, and the name to the list. Freeing the list at the end therefore releases everything,
  // and nothing inside may be freed separately.
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_TYPE* any = ASN1_TYPE_new();
  ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
  // The explicit size keeps zero bytes inside the value, which one of the cases below depends on.
  ASN1_STRING_set(text, value.data(), static_cast<int>(value.size()));
  ASN1_TYPE_set(any, V_ASN1_UTF8STRING, text);
  GENERAL_NAME_set0_othername(name, OBJ_txt2obj(oid, 1), any);
  sk_GENERAL_NAME_push(names, name);
  // The extension holds an encoded copy, so the list can be freed right after.
  ExtPtr extension(X509V3_EXT_i2d(NID_subject_alt_name, 0, names));
  GENERAL_NAMES_free(names);
  return extension;
}

}  // namespace

TEST_F(SubjectAltName, OneNamePerLine) {
  X509Ptr cert = IssueWithExtensions(
      "[ext]\nsubjectAltName = DNS:a.example, URI:http://b.example/, email:c@example.cz, IP:127.0.0.1\n");
  X509_EXTENSION* extension =
      X509_get_ext(cert.get(), X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1));
  EXPECT_EQ(PrintExtension(extension, 4),
            "    DNS:a.example\n    URI:http://b.example/\n    email:c@example.cz\n    IP Address:127.0.0.1");
  // Decoding is OpenSSL's own.
  Owner<GENERAL_NAMES, GENERAL_NAMES_free> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  ASSERT_TRUE(names);
  // Registering the printing must not disturb decoding, which still finds all four names.
  EXPECT_EQ(sk_GENERAL_NAME_num(names.get()), 4);
}

TEST_F(SubjectAltName, KnownOtherNamesShowTheirContent) {
  // Unknown types and overlong values get a placeholder. The limit for the principal name lies
  // between 225 and 226 characters: the label with its colon takes 30, and 30 + 225 = 255. In the
  // last case printing stops at the embedded zero byte, so only ab appears.
  struct Case {
    const char* oid;
    std::string value;
    std::string text;
  } cases[] = {
      {"1.3.6.1.4.1.311.20.2.3", "user1", "othername:Microsoft User Principal Name:user1"},
      {"1.3.6.1.4.1.80417.4.6", "12345", "othername:Q.OR User ID:12345"},
      {"1.3.6.1.4.1.11801.2.1", "IK-1", "othername:MPSV IK:IK-1"},
      {"1.3.6.1.4.1.11801.2.3", "IDS-2", "othername:MPSV IDS:IDS-2"},
      {"1.2.3.4.5", "x", "othername::<unsupported>"},
      {"1.3.6.1.4.1.311.20.2.3", std::string(240, 'u'), "othername::<too long>"},
      {"1.3.6.1.4.1.311.20.2.3", std::string(225, 'u'),
       "othername:Microsoft User Principal Name:" + std::string(225, 'u')},
      {"1.3.6.1.4.1.311.20.2.3", std::string(226, 'u'), "othername::<too long>"},
      {"1.3.6.1.4.1.311.20.2.3", std::string("ab\0cd", 5), "othername:Microsoft User Principal Name:ab"},
  };
  for (const auto& c : cases) {
    ExtPtr extension = OtherName(c.oid, c.value);
    ASSERT_TRUE(extension);
    // Several cases share an OID, so the size is printed too to tell which one failed.
    EXPECT_EQ(PrintExtension(extension.get(), 0), c.text) << c.oid << " " << c.value.size();
  }
}

TEST_F(SubjectAltName, OtherNameFromOpenSslConfiguration) {
  // The type may be given by the registered name msUPN or as a dotted OID; both print with their
  // label.
  X509Ptr cert = IssueWithExtensions(
      "[ext]\nsubjectAltName = otherName:msUPN;UTF8:user1, otherName:1.3.6.1.4.1.80417.4.6;UTF8:12345\n");
  X509_EXTENSION* extension =
      X509_get_ext(cert.get(), X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1));
  EXPECT_EQ(PrintExtension(extension, 2),
            "  othername:Microsoft User Principal Name:user1\n  othername:Q.OR User ID:12345");
}

TEST_F(SubjectAltName, EmptyListAndListAppend) {
  Owner<GENERAL_NAMES, GENERAL_NAMES_free> none(GENERAL_NAMES_new());
  // With no list to append to, the function makes a new one. Empty input gives an empty list, not
  // null, and the caller has to free it.
  STACK_OF(CONF_VALUE)* values = i2v_QOR_GENERAL_NAMES(nullptr, none.get(), nullptr);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(sk_CONF_VALUE_num(values), 0);
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
}

TEST_F(SubjectAltName, PrintAllUsesOurPrintingForSanOnly) {
  X509Ptr cert = IssueWithExtensions("[ext]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:a, DNS:b\n");
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Indent 8 puts the title at column 8, extension names at 12 and values at 16. The two DNS names
  // stand on separate lines, while Basic Constraints keeps OpenSSL's usual output.
  ASSERT_EQ(QOR_X509Ext_PrintAll(bio.get(), "X509v3 extensions", X509_get0_extensions(cert.get()), 0, 8), 1);
  Bytes bytes = BioBytes(bio.get());
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("        X509v3 extensions:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("            X509v3 Basic Constraints: \n                CA:FALSE\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "            X509v3 Subject Alternative Name: \n                DNS:a\n                DNS:b\n"),
      std::string::npos)
      << text;
}
