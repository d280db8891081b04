/*
 * Registers the library's certificate extension methods with OpenSSL and checks how the extensions
 * are printed, read back and created. One certificate, issued by the openssl command from raw
 * ASN.1 values, is shared by the tests of the fixture class; other extensions come from the
 * library's Create functions and are checked through printing and asn1parse. Registration has to
 * come first, because extensions are looked up from OID text by NID. OpenSSL's extension list is
 * global to the process, so the test that empties it ends by registering all methods again.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "ext2_testpki.h"
#include "opensslext/qor_x509ext_maker.h"
#include "opensslext/x509ext_maker.h"
#include "opensslext/x509ext_register.h"

using namespace ext2test;

namespace {

// OpenSSL's ASN1: generator encodes these values, so what the tests print and read back has not
// passed through the library's own encoder.
const char kMakerConfig[] = R"([ext]
1.3.6.1.4.1.80417.4.7 = ASN1:SEQUENCE:ic
1.3.6.1.4.1.80417.5 = ASN1:SEQUENCE:st
1.3.6.1.4.1.80417.4.5 = ASN1:SET:ms
1.3.6.1.4.1.80417.4.3 = ASN1:VISIBLESTRING:TWIN-42
1.3.36.8.3.13 = ASN1:SEQUENCE:ch
[ic]
id = UTF8:AB
count = INT:3
master = BOOL:TRUE
product = UTF8:P
[st]
s1 = UTF8:First statement
s2 = VISIBLESTRING:Second
[ms]
m1 = SEQUENCE:ms1
m2 = SEQUENCE:ms2
[ms1]
a = VISIBLESTRING:Alpha
[ms2]
a = VISIBLESTRING:Zeta
[ch]
alg = SEQUENCE:sha256alg
hash = FORMAT:HEX,OCTETSTRING:000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
[sha256alg]
o = OID:sha256
p = NULL
)";

class MakerExtensions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Makes the OIDs known to OpenSSL as objects; for an unknown OID Extension would get NID_undef
    // and find nothing.
    RegisterExtensions();
    // release hands the certificate to the static pointer, which TearDownTestSuite frees. What
    // Extension returns is borrowed from it and must not be freed.
    cert_ = IssueWithExtensions(kMakerConfig).release();
  }
  static void TearDownTestSuite() { X509_free(cert_); }

  static X509_EXTENSION* Extension(const char* oid) {
    // The start value -1 makes the search begin at the first extension; a negative result means
    // the certificate has none of that type.
    int index = X509_get_ext_by_NID(cert_, OBJ_txt2nid(oid), -1);
    return index >= 0 ? X509_get_ext(cert_, index) : nullptr;
  }

  static X509* cert_;
};
X509* MakerExtensions::cert_ = nullptr;

}  // namespace

TEST_F(MakerExtensions, PrintWithTheirTexts) {
  struct Case {
    const char* oid;
    const char* text;
  } cases[] = {
      {QOR_OID_CERT_INTERCONNECTION, "    ID: AB (master)\n    CertCount: 3\n    ProductName: P"},
      {QOR_OID_QOR_STATEMENTS, "    First statement\n    Second"},
      // SET OF: DER order (by encoding: the shorter element first), not the order written.
      {QOR_OID_MOBILE_SIGNATURE, "    AppName: Zeta\n    AppName: Alpha"},
      {QOR_OID_TWIN_ID, "    TWIN-42"},
      {QOR_OID_COMMON_PKI_CERTHASH,
       "    Algorithm: sha256\n    Hash: 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"},
  };
  for (const auto& c : cases) {
    X509_EXTENSION* extension = Extension(c.oid);
    ASSERT_NE(extension, nullptr) << c.oid;
    EXPECT_EQ(PrintExtension(extension, 4), c.text) << c.oid;
  }
}

TEST_F(MakerExtensions, InterconnectionReadsBack) {
  char* id = nullptr;
  char* product = nullptr;
  int count = 0;
  int master = 0;
  ASSERT_EQ(QOR_X509Ext_QorCertInterconnection_GetData(Extension(QOR_OID_CERT_INTERCONNECTION), &id, &count,
                                                       &master, &product),
            0);
  // The strings are allocated for the caller, who releases them with free, as CText does.
  CText idOwner(id), productOwner(product);
  EXPECT_STREQ(id, "AB");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(master, 1);
  EXPECT_STREQ(product, "P");
  // Another extension type is not read as an interconnection.
  EXPECT_EQ(
      QOR_X509Ext_QorCertInterconnection_GetData(Extension(QOR_OID_TWIN_ID), &id, nullptr, nullptr, nullptr),
      -1);
  EXPECT_EQ(QOR_X509Ext_QorCertInterconnection_GetData(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(MakerExtensions, CreatedInterconnectionPrintsAndParses) {
  ExtPtr plain(QOR_X509Ext_QorCertInterconnection_Create("XY", 7, 0, nullptr));
  ASSERT_TRUE(plain);
  EXPECT_EQ(X509_EXTENSION_get_critical(plain.get()), 0);
  // A master flag of 0 and a null product leave no trace in the text, not even an empty line.
  EXPECT_EQ(PrintExtension(plain.get(), 2), "  ID: XY\n  CertCount: 7");
  // A master value of 5 is stored as TRUE: it reads back as 1 and stands as 0xFF, shown as 255, in
  // the DER.
  ExtPtr master(QOR_X509Ext_QorCertInterconnection_Create("XY", 7, 5, nullptr));
  int flag = -1;
  // Starting from a pointer that is not null shows that GetData itself writes null when the
  // product is absent.
  char* product = reinterpret_cast<char*>(1);
  ASSERT_EQ(QOR_X509Ext_QorCertInterconnection_GetData(master.get(), nullptr, nullptr, &flag, &product), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(product, nullptr);
  std::string parsed = Asn1Parse(ExtensionValue(master.get()));
  EXPECT_NE(parsed.find("UTF8STRING        :XY"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("INTEGER           :07"), std::string::npos);
  EXPECT_NE(parsed.find("BOOLEAN           :255"), std::string::npos);
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_QorCertInterconnection_Create(nullptr, 1, 0, nullptr)));
}

TEST_F(MakerExtensions, TwinIdAndMobileSignatureCreated) {
  ExtPtr twin(QOR_X509Ext_QORTwinId_Create("T-1"));
  ASSERT_TRUE(twin);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(twin.get())), OBJ_txt2nid(QOR_OID_TWIN_ID));
  CText text(QOR_X509Ext_QORTwinId_GetData(twin.get()));
  EXPECT_STREQ(static_cast<char*>(text.get()), "T-1");
  EXPECT_NE(Asn1Parse(ExtensionValue(twin.get())).find("VISIBLESTRING     :T-1"), std::string::npos);
  CText fromCert(QOR_X509Ext_QORTwinId_GetData(Extension(QOR_OID_TWIN_ID)));
  EXPECT_STREQ(static_cast<char*>(fromCert.get()), "TWIN-42");
  EXPECT_EQ(QOR_X509Ext_QORTwinId_GetData(Extension(QOR_OID_CERT_INTERCONNECTION)), nullptr);

  ExtPtr mobile(QOR_X509Ext_QORMobileSignature_Create("Signer App"));
  ASSERT_TRUE(mobile);
  EXPECT_EQ(PrintExtension(mobile.get(), 0), "AppName: Signer App");
  std::string parsed = Asn1Parse(ExtensionValue(mobile.get()));
  EXPECT_NE(parsed.find("SET"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("VISIBLESTRING     :Signer App"), std::string::npos) << parsed;
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_QORMobileSignature_Create(nullptr)));
}

TEST_F(MakerExtensions, EmptyStatementsPrintNothing) {
  QOR_STATEMENTS* empty = QOR_STATEMENTS_new();
  unsigned char* der = nullptr;
  int length = i2d_QOR_STATEMENTS(empty, &der);
  QOR_STATEMENTS_free(empty);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, der, length);
  OPENSSL_free(der);
  ExtPtr extension(X509_EXTENSION_create_by_NID(nullptr, OBJ_txt2nid(QOR_OID_QOR_STATEMENTS), 0, value));
  ASN1_OCTET_STRING_free(value);
  // Empty text here means a successful print; had the method failed, PrintExtension would return
  // its marker text.
  EXPECT_EQ(PrintExtension(extension.get(), 4), "");
}

TEST_F(MakerExtensions, CertHashOfACertificate) {
  X509Ptr signer = LoadCert("signer");
  ExtPtr hash(QOR_X509Ext_CommonPkiCertHash_Create(signer.get(), NID_sha256));
  ASSERT_TRUE(hash);
  unsigned char* der = nullptr;
  int length = i2d_X509(signer.get(), &der);
  // The hash covers the certificate's complete DER, signature included.
  Bytes digest = Sha256(Bytes(der, der + length));
  OPENSSL_free(der);
  EXPECT_EQ(PrintExtension(hash.get(), 0), "Algorithm: sha256\nHash: " + Hex(digest));
  std::string parsed = Asn1Parse(ExtensionValue(hash.get()));
  EXPECT_NE(parsed.find("OBJECT            :sha256"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("NULL"), std::string::npos);
  EXPECT_NE(parsed.find("OCTET STRING"), std::string::npos);
  // A digest the library does not take, a missing certificate and an undefined NID each give null.
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_CommonPkiCertHash_Create(signer.get(), NID_sha224)));
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_CommonPkiCertHash_Create(nullptr, NID_sha256)));
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_CommonPkiCertHash_Create(signer.get(), NID_undef)));
}

TEST_F(MakerExtensions, ExpiredCertsOnCrlOnACrl) {
  Owner<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> time(ASN1_GENERALIZEDTIME_new());
  ASSERT_TRUE(ASN1_GENERALIZEDTIME_set_string(time.get(), "20200102030405Z"));
  ExtPtr extension(QOR_X509Ext_ExpiredCertsOnCRL_Create(time.get()));
  ASSERT_TRUE(extension);
  // The CRL is neither filled nor signed; it only has to hold the extension.
  Owner<X509_CRL, X509_CRL_free> crl(X509_CRL_new());
  // The CRL gets its own copy, appended at the end (-1), so extension stays owned by this test.
  ASSERT_TRUE(X509_CRL_add_ext(crl.get(), extension.get(), -1));
  X509_EXTENSION* onCrl = X509_CRL_get_ext(crl.get(), 0);
  EXPECT_EQ(PrintExtension(onCrl, 4), "    Jan  2 03:04:05 2020 GMT");
  // The same value made from OpenSSL's configuration syntax.
  ExtPtr fromConfig(X509V3_EXT_nconf(nullptr, nullptr, QOR_OID_EXPIRED_CERTS_ON_CRL,
                                     "ASN1:GENERALIZEDTIME:20200102030405Z"));
  ASSERT_TRUE(fromConfig);
  EXPECT_EQ(ExtensionValue(fromConfig.get()), ExtensionValue(extension.get()));
  EXPECT_FALSE(ExtPtr(QOR_X509Ext_ExpiredCertsOnCRL_Create(nullptr)));
}

TEST_F(MakerExtensions, MobileSignatureSetIsSortedWhenEncoded) {
  QOR_MOBILE_SIGN* sign = QOR_MOBILE_SIGN_new();
  for (const char* name : {"Alpha", "Zeta"}) {
    QOR_MOBILE_SIGN_INFO* info = QOR_MOBILE_SIGN_INFO_new();
    // Frees the string the constructor may have made before its pointer is replaced, or it would
    // leak.
    ASN1_STRING_free(info->appName);
    info->appName = ASN1_VISIBLESTRING_new();
    ASN1_STRING_set(info->appName, name, -1);
    sk_QOR_MOBILE_SIGN_INFO_push(sign, info);
  }
  unsigned char* der = nullptr;
  int length = i2d_QOR_MOBILE_SIGN(sign, &der);
  QOR_MOBILE_SIGN_free(sign);
  const unsigned char* p = der;
  // d2i moves p, while der keeps the start of the buffer for OPENSSL_free.
  QOR_MOBILE_SIGN* back = d2i_QOR_MOBILE_SIGN(nullptr, &p, length);
  OPENSSL_free(der);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(QOR_MOBILE_SIGN_num(back), 2);
  // The SEQUENCE around Zeta begins 30 06 and the one around Alpha 30 07, so Zeta sorts first
  // although Alpha was pushed first.
  EXPECT_EQ(ASN1_STRING_length(QOR_MOBILE_SIGN_value(back, 0)->appName), 4);  // Zeta
  QOR_MOBILE_SIGN_free(back);
}

TEST_F(MakerExtensions, RegistrationCanBeRepeated) {
  const std::size_t handedOver = QORint_X509Ext_AddedCount();
  EXPECT_EQ(QOR_X509Ext_CommonPkiCertHash_Add(), 0);
  EXPECT_EQ(QOR_X509Ext_QorTwinId_Add(), 0);
  EXPECT_EQ(QORint_X509Ext_AddedCount(), handedOver);  // each method is in OpenSSL's list once
  EXPECT_EQ(PrintExtension(Extension(QOR_OID_TWIN_ID), 0), "TWIN-42");
}

// A host may empty OpenSSL's extension list itself, freeing the library's methods there:
// the next registration hands the method over again (run under ASan or valgrind, no read
// of the freed copies).
TEST_F(MakerExtensions, RegistrationAfterTheHostEmptiedTheList) {
  const int twinNid = OBJ_txt2nid(QOR_OID_TWIN_ID);
  ASSERT_NE(X509V3_EXT_get_nid(twinNid), nullptr);
  const std::size_t handedOver = QORint_X509Ext_AddedCount();
  X509V3_EXT_cleanup();
  ASSERT_EQ(X509V3_EXT_get_nid(twinNid), nullptr);
  // The library has to notice that its method is gone from OpenSSL's list; remembering the first
  // registration would not be enough.
  EXPECT_EQ(QOR_X509Ext_QorTwinId_Add(), 0);
  EXPECT_EQ(QORint_X509Ext_AddedCount(), handedOver + 1);
  EXPECT_EQ(PrintExtension(Extension(QOR_OID_TWIN_ID), 0), "TWIN-42");
  EXPECT_EQ(QOR_X509Ext_QorTwinId_Add(), 0);
  EXPECT_EQ(QORint_X509Ext_AddedCount(), handedOver + 1);
  // The other methods come back with the next full registration.
  EXPECT_EQ(QOR_X509Ext_AddAll(), 0);
}
