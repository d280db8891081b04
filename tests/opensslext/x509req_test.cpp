/*
 * Covers certificate requests built in two stages: a body with key, subject and extension request,
 * then a request made from it by QOR_X509Req_Create with a signature algorithm and an optional
 * signature. The signature is made outside, over the bytes of RequestInfo_GetTbs, and comes in
 * through a BIO; without one the request carries an empty signature. The remaining tests read the
 * results back through PEM and DER conversion, key and signature details, the key identifier and
 * attributes.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <string>

#include "opensslext/qor_x509req.h"
#include "x509cer_pki.h"

namespace {

using namespace oe1;

// The common start of the tests: the key plus a two-part subject, C and an accented CN. It uses
// EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
ReqPtr Body(EVP_PKEY* key) {
  ReqPtr body(QOR_X509Req_RequestInfo_New(key));
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(body.get(), "2.5.4.6", "CZ"), 0);
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(body.get(), "2.5.4.3",
                                                        "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"),
            0);
  return body;
}

TEST(ReqBody, SubjectComponentsKeepOrderAndTypes) {
  KeyPtr key = MakeRsaKey();
  ReqPtr body = Body(key.get());
  X509_NAME* subject = X509_REQ_get_subject_name(body.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  // The string type follows the attribute and its content: PrintableString for the country,
  // UTF8String for the accented common name and IA5String for the e-mail address added below.
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0))),
            V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 1))), V_ASN1_UTF8STRING);
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(body.get(), "1.2.840.113549.1.9.1", "a@b.cz"), 0);
  // The subject is fetched again after the add, so the check doesn't rely on the earlier pointer
  // still being the request's current name.
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(
                X509_NAME_get_entry(subject = X509_REQ_get_subject_name(body.get()), 2))),
            V_ASN1_IA5STRING);
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(body.get(), "commonName", "x"), -1) << "numbers only";
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(body.get(), "2.5.4.3", ""), -1);
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSubjectComponent(nullptr, "2.5.4.3", "x"), -1);
  EXPECT_EQ(QOR_X509Req_RequestInfo_New(nullptr), nullptr);
}

TEST(ReqCreate, ExternalSignaturePassesOpensslReqVerify) {
  KeyPtr key = MakeRsaKey();
  ReqPtr body = Body(key.get());
  unsigned char* tbs = nullptr;
  // These are the exact bytes the signature has to cover. The buffer comes from OpenSSL's
  // allocator and goes back through OPENSSL_free.
  int tbs_length = QOR_X509Req_RequestInfo_GetTbs(body.get(), &tbs);
  ASSERT_GT(tbs_length, 0);
  std::string dir = TestDir();
  { std::ofstream(dir + "/tbs.der", std::ios::binary).write(reinterpret_cast<char*>(tbs), tbs_length); }
  OPENSSL_free(tbs);
  std::string key_path = WriteKeyFile("req.key", key.get());
  int status = -1;
  // The stream that wrote tbs.der was a temporary, closed at the end of its statement, so openssl
  // reads the complete file. The digest and key type here must match the algorithm NID given to
  // Create below.
  Shell("openssl dgst -sha256 -sign " + key_path + " -out " + dir + "/sig.bin " + dir + "/tbs.der", &status);
  ASSERT_EQ(status, 0);
  BIO* signature = BIO_new_file((dir + "/sig.bin").c_str(), "rb");
  ReqPtr request(QOR_X509Req_Create(body.get(), NID_sha256WithRSAEncryption, signature));
  BIO_free(signature);
  ASSERT_NE(request, nullptr);
  const ASN1_BIT_STRING* bits = nullptr;
  X509_REQ_get0_signature(request.get(), &bits, nullptr);
  // The length is in bytes: 256 is the size of a signature by a 2048-bit RSA key.
  EXPECT_EQ(ASN1_STRING_length(bits), 256);
  char* pem = nullptr;
  ASSERT_EQ(QOR_X509Req_Int2PEM(request.get(), &pem), 0);
  { std::ofstream(dir + "/req.pem") << pem; }
  free(pem);
  // stderr is merged into the output because openssl req may report the verification result there.
  std::string out = Shell("openssl req -verify -noout -in " + dir + "/req.pem 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
}

TEST(ReqCreate, UnsignedRequestAndConversions) {
  KeyPtr key = MakeEcKey();
  ReqPtr body = Body(key.get());
  // With a null signature the algorithm is still filled in, while the signature bit string stays
  // empty.
  ReqPtr request(QOR_X509Req_Create(body.get(), NID_ecdsa_with_SHA256, nullptr));
  ASSERT_NE(request, nullptr);
  const ASN1_BIT_STRING* bits = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_REQ_get0_signature(request.get(), &bits, &algorithm);
  EXPECT_EQ(ASN1_STRING_length(bits), 0);
  const ASN1_OBJECT* object = nullptr;
  int parameter_type = 0;
  X509_ALGOR_get0(&object, &parameter_type, nullptr, algorithm);
  EXPECT_EQ(OBJ_obj2nid(object), NID_ecdsa_with_SHA256);
  EXPECT_EQ(parameter_type, V_ASN1_UNDEF) << "ECDSA algorithms carry no parameters";

  char* pem = nullptr;
  ASSERT_EQ(QOR_X509Req_Int2PEM(request.get(), &pem), 0);
  EXPECT_EQ(std::string(pem).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  unsigned char* der = nullptr;
  long length = 0;
  X509_REQ* back = nullptr;
  // PEM2DER hands out the DER and the parsed request in one call, each owned by the caller.
  // DER2PEM accepts null where the request isn't wanted, and the PEM must survive the round trip
  // unchanged.
  ASSERT_EQ(QOR_X509Req_PEM2DER(pem, &der, &length, &back), 0);
  char* pem2 = nullptr;
  EXPECT_EQ(QOR_X509Req_DER2PEM(der, length, &pem2, nullptr), 0);
  EXPECT_STREQ(pem, pem2);
  free(pem);
  free(pem2);
  free(der);
  X509_REQ_free(back);
  // 0 is NID_undef, so there is no algorithm to write into the request.
  EXPECT_EQ(QOR_X509Req_Create(body.get(), 0, nullptr), nullptr);
  EXPECT_EQ(QOR_X509Req_Create(nullptr, NID_sha256, nullptr), nullptr);
}

TEST(ReqRead, ItemsSkidAndAttributes) {
  KeyPtr ec = MakeEcKey();
  ReqPtr body = Body(ec.get());
  ReqPtr request(QOR_X509Req_Create(body.get(), NID_ecdsa_with_SHA256, nullptr));
  int bits = 0;
  // The pointer starts as a non-null dummy, so the null seen afterwards must have been written by
  // the call.
  unsigned char* modulus = reinterpret_cast<unsigned char*>(1);
  char* key_oid = nullptr;
  char* sig_oid = nullptr;
  ASSERT_EQ(QOR_X509Req_GetItems(request.get(), &bits, &modulus, &key_oid, &sig_oid), 0);
  EXPECT_EQ(bits, 256);
  EXPECT_EQ(modulus, nullptr) << "no modulus for EC";
  EXPECT_STREQ(key_oid, "1.2.840.10045.2.1");
  EXPECT_STREQ(sig_oid, "1.2.840.10045.4.3.2");
  free(key_oid);
  free(sig_oid);

  // An RSA key does have a modulus, returned in memory the caller frees. Null may be passed for
  // OIDs that aren't needed.
  KeyPtr rsa = MakeRsaKey(1024);
  ReqPtr rsa_request(QOR_X509Req_Create(Body(rsa.get()).get(), NID_sha256WithRSAEncryption, nullptr));
  ASSERT_EQ(QOR_X509Req_GetItems(rsa_request.get(), &bits, &modulus, nullptr, nullptr), 0);
  ASSERT_NE(modulus, nullptr);
  free(modulus);

  char* skid_body = nullptr;
  char* skid_request = nullptr;
  ASSERT_EQ(QOR_X509Req_GetSKID(body.get(), &skid_body), 0);
  ASSERT_EQ(QOR_X509Req_GetSKID(request.get(), &skid_request), 0);
  // The identifier depends on the key, so the body and the request made from it agree. It has 40
  // characters, as many as a 20-byte digest takes in hex.
  EXPECT_STREQ(skid_body, skid_request);
  EXPECT_EQ(strlen(skid_body), 40u);
  free(skid_body);
  free(skid_request);
  ReqPtr empty(X509_REQ_new());
  char* none = nullptr;
  // A request without a key gives 1 and not -1, which keeps "nothing to compute from" apart from
  // an error.
  EXPECT_EQ(QOR_X509Req_GetSKID(empty.get(), &none), 1);

  void* value = reinterpret_cast<void*>(1);
  // GetAttribute answers 1 when the attribute is missing and clears the output; the next test
  // shows 0 for found and -1 for a value of another ASN.1 type.
  EXPECT_EQ(QOR_X509Req_GetAttribute(request.get(), "1.2.840.113549.1.9.7", "challenge", V_ASN1_UTF8STRING,
                                     ASN1_ITEM_rptr(ASN1_UTF8STRING), &value),
            1);
  EXPECT_EQ(value, nullptr);
}

TEST(ReqSanEmail, AddressesReachTheBodyExtensionRequest) {
  KeyPtr key = MakeEcKey();
  ReqPtr body = Body(key.get());
  // The comma separates addresses: both end up as e-mail names within a single alternative name
  // extension.
  ASSERT_EQ(QOR_X509Req_RequestInfo_AddSANEmail(body.get(), "a@b.cz,c@d.cz"), 0);
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(body.get());
  ASSERT_EQ(sk_X509_EXTENSION_num(extensions), 1);
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(extensions, 0)));
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 1)->type, GEN_EMAIL);
  GENERAL_NAMES_free(names);
  // X509_REQ_get_extensions returns a decoded copy, so the stack and its elements are freed here
  // and the body keeps its own.
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);

  void* value = nullptr;
  // The same data read as a raw attribute: its value is a SEQUENCE, decoded with the item passed
  // in, here into a stack of extensions that the caller frees.
  EXPECT_EQ(QOR_X509Req_GetAttribute(body.get(), "1.2.840.113549.1.9.14", "extReq", V_ASN1_SEQUENCE,
                                     ASN1_ITEM_rptr(X509_EXTENSIONS), &value),
            0);
  EXPECT_EQ(sk_X509_EXTENSION_num(static_cast<STACK_OF(X509_EXTENSION)*>(value)), 1);
  sk_X509_EXTENSION_pop_free(static_cast<STACK_OF(X509_EXTENSION)*>(value), X509_EXTENSION_free);
  EXPECT_EQ(QOR_X509Req_GetAttribute(body.get(), "1.2.840.113549.1.9.14", "extReq", V_ASN1_UTF8STRING,
                                     ASN1_ITEM_rptr(X509_EXTENSIONS), &value),
            -1)
      << "type mismatch";

  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSANEmail(body.get(), ""), -1);
  EXPECT_EQ(QOR_X509Req_RequestInfo_AddSANEmail(nullptr, "a@b"), -1);
  // The signed request made from the body carries the extension request.
  ReqPtr request(QOR_X509Req_Create(body.get(), NID_ecdsa_with_SHA256, nullptr));
  EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 1);
}

}  // namespace
