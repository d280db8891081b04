// SignedCms as a container: decoding, co-signing signatures openssl made, lists of
// certificates, CRLs and OCSP responses, hostile structures and the size estimate.
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::SignerCms;

// Makes signatures with openssl or with SignedCms, takes them through decoding, co-signing, added
// revocation data and size estimates, and checks the result with openssl as well as through the
// container's own getters. Several tests encode and decode into a fresh object before comparing,
// so that the written bytes are judged and not just the state in memory. Refusals are compared by
// number through CryptCode. Attribute sets that openssl would not sign are made by editing a
// signer after signing, which works because decoding does not check the signature.
const Bytes kContent = ToBytes("Content co-signed by Morvane and openssl");

// A signature made by openssl cms -sign (detached or not) over kContent.
Bytes OpensslSign(const std::string& key, bool detached) {
  // The name holds both key and form, as in openssl-ee-ec-d, so the two forms of one key do not
  // overwrite each other's files.
  const std::string base = TempPath("openssl-" + key + (detached ? "-d" : "-e"));
  WriteBytes(base + ".content", kContent);
  int status = -1;
  // With -binary openssl signs the bytes as they are, without changing line ends, so they match
  // kContent. The 2>&1 brings its messages into out for the failure text.
  const std::string out = mrvtest::RunCommand(
      "openssl cms -sign -binary -md sha256 -nosmimecap " + std::string(detached ? "" : "-nodetach ") +
          "-in " + base + ".content -signer " + mrvtest::FixturePath(key + ".pem") + " -inkey " +
          mrvtest::FixturePath(key + ".key") + " -outform DER -out " + base + ".der 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  return mrvtest::ReadFile(base + ".der");
}

// The signature value of a signer, read from the OpenSSL structure itself.
Bytes SignatureOf(const SignedCms& cms, int index) {
  // Reading past the wrapper shows what the structure really holds. The get0 calls lend their
  // pointers, so the bytes are copied and nothing is freed.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.GetCms());
  const auto* signature = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(infos, index));
  return Bytes(ASN1_STRING_get0_data(signature),
               ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature));
}

TEST(CmsContainer, CoSignsOpensslSignaturesLeavingTheFirstSignerUnchanged) {
  for (bool detached : {true, false}) {
    const Bytes original = OpensslSign("ee-ec", detached);
    // An enveloping signature gets no content here, so the content check below passes only if
    // Decode takes it from the structure.
    SignedCms cms(detached ? kContent : Bytes());
    cms.Decode(original);
    EXPECT_EQ(cms.IsDetached(), detached);
    EXPECT_EQ(cms.GetContent(), kContent);
    // An ECDSA signature normally uses a fresh random value each time, so signing anew would give
    // other bytes even over the same input. Equal bytes therefore show that the first signer was
    // left alone.
    const Bytes firstSignature = SignatureOf(cms, 0);
    cms.CoSign(OrdinarySigner("ee-rsa"), 1);
    ASSERT_EQ(cms.GetSignerCount(), 2u);
    EXPECT_EQ(SignatureOf(cms, 0), firstSignature);
    // The new signer goes to the end of the list, so the index of the existing one stays valid.
    EXPECT_EQ(cms.GetSigner(1)->GetCertificate(), LoadCertificate("ee-rsa"));
    const Bytes cosigned = cms.Encode();
    // openssl needs the content handed over for a detached signature, while for an enveloping one
    // it reads it from the structure.
    const OpensslResult verified = OpensslVerify(cosigned, detached ? &kContent : nullptr);
    EXPECT_EQ(verified.status, 0) << verified.output;
    // Both signers are there after a fresh decode too, the first one's bytes unchanged.
    SignedCms again(detached ? kContent : Bytes());
    again.Decode(cosigned);
    ASSERT_EQ(again.GetSignerCount(), 2u);
    EXPECT_EQ(SignatureOf(again, 0), firstSignature);
    EXPECT_EQ(again.GetCertificates().size(), 2u);
  }
}

// Signers are counted one by one, but certificates are kept as a set: two signatures by one key
// leave a single certificate.
TEST(CmsContainer, CoSignWithTheSameCertificateAddsNoSecondCopy) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, false);
  SignedCms again;
  again.Decode(cms.Encode());
  again.CoSign(OrdinarySigner("ee-rsa"), 1);
  EXPECT_EQ(again.GetSignerCount(), 2u);
  EXPECT_EQ(again.GetCertificates().size(), 1u);
  EXPECT_EQ(OpensslVerify(again.Encode()).status, 0);
}

TEST(CmsContainer, CoSignOfADetachedSignatureNeedsTheContent) {
  SignedCms cms;
  // The signature decodes without content, since nothing is verified yet. The content is needed
  // only when a new signer has to digest it, and then its absence gives 121.
  cms.Decode(OpensslSign("ee-rsa", true));
  EXPECT_EQ(CryptCode([&] { cms.CoSign(OrdinarySigner("ee-ec"), 1); }), 121);
}

TEST(CmsContainer, CoSignOfAnEnvelopingSignatureWithOtherContentFailsAndKeepsTheContent) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, false);
  const Bytes der = cms.Encode();
  SignedCms decoded;
  decoded.Decode(der);
  // The content member is the caller's to change; the embedded content is not.
  const_cast<qorstd::QORByteArray&>(decoded.GetContent()).back() ^= 1;
  // One flipped bit makes the member differ from the embedded content. Signing would leave two
  // signers over different content in one structure, so the call must stop with 125.
  EXPECT_EQ(CryptCode([&] { decoded.CoSign(OrdinarySigner("ee-ec"), 1); }), 125);
  // This looks at the structure itself, because the member was changed by the test. The refused
  // call must not have written the altered bytes into it.
  ASN1_OCTET_STRING** content = CMS_get0_content(decoded.GetCms());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(
      Bytes(ASN1_STRING_get0_data(*content), ASN1_STRING_get0_data(*content) + ASN1_STRING_length(*content)),
      kContent);
}

TEST(CmsContainer, DecodeKeepsGivenContentOnlyForDetachedSignatures) {
  const Bytes other = ToBytes("other");
  // The content does not belong to this signature, and it is still kept: decoding does not compare
  // the two, which is left to verification.
  SignedCms detached(other);
  detached.Decode(OpensslSign("ee-rsa", true));
  EXPECT_EQ(detached.GetContent(), other);
  SignedCms enveloping(other);
  enveloping.Decode(OpensslSign("ee-rsa", false));
  EXPECT_EQ(enveloping.GetContent(), kContent);
  // Version 1 fits both levels: the content is plain data and openssl names the signer by issuer
  // and serial number by default.
  EXPECT_EQ(enveloping.GetVersion(), 1);
  EXPECT_EQ(enveloping.GetSigner(0)->GetVersion(), 1);
  EXPECT_EQ(enveloping.GetSigner(0)->GetHashAlgorithm(), NID_sha256);
  EXPECT_EQ(enveloping.GetSigner(0)->GetDigestAlgorithmOid(), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(enveloping.GetSigner(0)->GetContentType(), "1.2.840.113549.1.7.1");
}

TEST(CmsContainer, DecodeRefusesWhatIsNotASignedDataOfKnownContent) {
  const std::string base = TempPath("data-ci");
  WriteBytes(base + ".txt", kContent);
  // This gives a well-formed CMS structure of another type, so the refusal has to come from the
  // type and not from parsing.
  mrvtest::RunCommand("openssl cms -data_create -binary -in " + base + ".txt -outform DER -out " + base +
                      ".der");
  const Bytes dataContentInfo = mrvtest::ReadFile(base + ".der");
  ASSERT_FALSE(dataContentInfo.empty());
  // Half of a real signature starts with a valid header that promises more bytes than there are.
  Bytes truncated = OpensslSign("ee-rsa", false);
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    Bytes der;
    int code;
  } cases[] = {{"Empty", Bytes(), 102},
               {"Garbage", ToBytes("not a CMS structure"), 114},
               {"Truncated", truncated, 114},
               {"DataContentInfo", dataContentInfo, 114}};
  for (const Case& c : cases) {
    SignedCms cms;
    EXPECT_EQ(CryptCode([&] { cms.Decode(c.der); }), c.code) << c.name;
    // A refused input must leave the container without signers, not half filled.
    EXPECT_EQ(cms.GetSignerCount(), 0u) << c.name;
  }
  SignedCms cms;
  // A null pointer with a length and a valid pointer with length 0 both count as empty input and
  // give the same 102 as an empty array.
  EXPECT_EQ(CryptCode([&] { cms.Decode(nullptr, 5); }), 102);
  EXPECT_EQ(CryptCode([&] { cms.Decode(kContent.data(), 0); }), 102);
  // After two refusals the object still answers as an empty one: no bytes and a null signer, where
  // neither call throws.
  EXPECT_TRUE(cms.Encode().empty());
  EXPECT_EQ(cms.GetSigner(0), nullptr);
}

// A signature made by OpenSSL whose signer then gets the given signed attributes (OpenSSL
// refuses to sign such sets; parsing does not check the signature). With replace, the
// signer's own signing time goes first.
Bytes SignatureWithAttributes(const std::vector<X509_ATTRIBUTE*>& attributes, bool replaceSigningTime) {
  QORCrypt2Lib::X509Certificate signer = LoadSigner("ee-rsa");
  std::unique_ptr<BIO, decltype(&BIO_free)> data(
      BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size())), BIO_free);
  // There is no CMS_PARTIAL here, so openssl signs at once and adds its usual content type,
  // signing time and digest. The changes below come after that and break the signature, which
  // parsing does not notice.
  CMS_ContentInfo* cms = CMS_sign(signer.GetX509(), signer.GetPrivateKey()->GetEvpPKey(), nullptr, data.get(),
                                  CMS_BINARY | CMS_NOSMIMECAP);
  EXPECT_NE(cms, nullptr);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  // Deleting only unlinks the attribute and hands it to the caller, so it has to be freed here.
  if (replaceSigningTime)
    X509_ATTRIBUTE_free(
        CMS_signed_delete_attr(si, CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1)));
  for (X509_ATTRIBUTE* attribute : attributes) {
    // The signer takes a copy, and the original is freed next. The function thus uses up the
    // attributes passed in, and none of them may be used again.
    CMS_signed_add1_attr(si, attribute);
    X509_ATTRIBUTE_free(attribute);
  }
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  Bytes result(der, der + length);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  return result;
}

X509_ATTRIBUTE* ContentTypeAttribute(int values) {
  X509_ATTRIBUTE* attribute =
      X509_ATTRIBUTE_create(NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  // Counting starts at 1 because the attribute already has a value: values = 1 adds nothing,
  // values = 2 adds one more. The built-in OBJ_nid2obj objects can be passed repeatedly, since
  // freeing them has no effect.
  for (int i = 1; i < values; ++i)
    X509_ATTRIBUTE_set1_data(attribute, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1);
  return attribute;
}

X509_ATTRIBUTE* SigningTimeAttribute(int values) {
  // A create call would always put in one value, so the attribute without values is assembled from
  // its type alone.
  if (values == 0) {
    X509_ATTRIBUTE* empty = X509_ATTRIBUTE_new();
    X509_ATTRIBUTE_set1_object(empty, OBJ_nid2obj(NID_pkcs9_signingTime));
    return empty;
  }
  // The moment lies before 2050, so ASN1_TIME_set picks UTCTime, which matches the type given for
  // the values below.
  ASN1_TIME* time = ASN1_TIME_set(nullptr, 1700000000);
  // The attribute takes over the value passed to create, hence the duplicate. The set1 calls in
  // the loop copy instead, so time stays owned here and is freed once at the end.
  X509_ATTRIBUTE* attribute =
      X509_ATTRIBUTE_create(NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_STRING_dup(time));
  for (int i = 1; i < values; ++i) X509_ATTRIBUTE_set1_data(attribute, V_ASN1_UTCTIME, time, -1);
  ASN1_TIME_free(time);
  return attribute;
}

// The first two rows leave the signer's own attribute in place, so one more makes two of a kind.
// The last two remove the signing time first, so that only the odd attribute is left and its
// number of values is what gets refused.
TEST(CmsContainer, HostileSignedAttributesGiveTheirCodes) {
  struct Case {
    const char* name;
    std::vector<X509_ATTRIBUTE*> attributes;
    bool replaceSigningTime;
    int code;
  } cases[] = {
      {"TwoContentTypeAttributes", {ContentTypeAttribute(1)}, false, 142},
      {"TwoSigningTimeAttributes", {SigningTimeAttribute(1)}, false, 124},
      {"SigningTimeWithTwoValues", {SigningTimeAttribute(2)}, true, 109},
      {"SigningTimeWithoutValues", {SigningTimeAttribute(0)}, true, 109},
  };
  // The attributes are created with the table and freed by the call below, so each row can be used
  // just once.
  for (Case& c : cases) {
    const Bytes der = SignatureWithAttributes(c.attributes, c.replaceSigningTime);
    SignedCms cms;
    EXPECT_EQ(CryptCode([&] { cms.Decode(der); }), c.code) << c.name;
  }
}

// The signer is left at its defaults, which include neither attributes nor a certificate. The
// plain getters then answer with an empty string and 0, while those returning the attribute itself
// throw, so callers must expect both.
TEST(CmsContainer, SignerWithoutSignedAttributesParsesEmpty) {
  SignerCms signer(LoadSigner("ee-rsa"));
  SignedCms cms(kContent);
  cms.Sign(signer, 1, false);
  SignedCms decoded;
  decoded.Decode(cms.Encode());
  const SignedCms::SignerInfo* info = decoded.GetSigner(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetContentType(), "");
  EXPECT_EQ(info->GetSigningTime(), 0);
  EXPECT_EQ(info->GetLevel(), 1);
  EXPECT_TRUE(info->GetCertificate().GetX509() == nullptr);  // not in the structure
  EXPECT_EQ(CryptCode([&] { info->GetSigningTimeAttr(); }), 123);
  EXPECT_EQ(CryptCode([&] { info->GetContentTypeAttr(); }), 141);
}

TEST(CmsContainer, CrlsAddedTwiceShowOnce) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, true);
  const Bytes intCrl = mrvtest::ReadFile(mrvtest::FixturePath("int-crl.der"));
  const Bytes rootCrl = mrvtest::ReadFile(mrvtest::FixturePath("root-crl.der"));
  std::vector<QORCrypt2Lib::X509Crl> crls{
      QORCrypt2Lib::X509Crl(intCrl.data(), static_cast<int>(intCrl.size())),
      QORCrypt2Lib::X509Crl(rootCrl.data(), static_cast<int>(rootCrl.size()))};
  // Adding the same list twice must count each CRL once, both in memory and after a fresh decode.
  cms.AddCrls(crls);
  cms.AddCrls(crls);
  EXPECT_EQ(cms.GetCrls().size(), 2u);
  // The signer's certificate is already in the structure from signing, so of the two passed in
  // only the intermediate is new: 1 + 1 = 2.
  cms.AddCertificates({LoadCertificate("int"), LoadCertificate("ee-rsa")});
  EXPECT_EQ(cms.GetCertificates().size(), 2u);
  SignedCms decoded(kContent);
  decoded.Decode(cms.Encode());
  EXPECT_EQ(decoded.GetCrls().size(), 2u);
  EXPECT_EQ(decoded.GetCertificates().size(), 2u);
  // Certificates and CRLs lie outside the signed bytes, so adding them after signing must leave
  // the signature valid.
  EXPECT_EQ(OpensslVerify(cms.Encode(), &kContent).status, 0);
}

// An OCSP response for ee-rsa from openssl ocsp over the intermediate's database.
Bytes OpensslOcspResponse() {
  const std::string base = TempPath("ocsp");
  const std::string fixtures = mrvtest::FixtureDir();
  int status = -1;
  // This step only writes the request to a file, and no responder is contacted. The next command
  // answers it from the index file, so the test needs no network.
  std::string out = mrvtest::RunCommand("openssl ocsp -no_nonce -issuer " + fixtures + "/int.pem -cert " +
                                            fixtures + "/ee-rsa.pem -reqout " + base + ".req 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << out;
  out = mrvtest::RunCommand("openssl ocsp -index " + fixtures + "/index.txt -CA " + fixtures +
                                "/int.pem -rsigner " + fixtures + "/ocsp.pem -rkey " + fixtures +
                                "/ocsp.key -reqin " + base + ".req -respout " + base + ".resp -ndays 1 2>&1",
                            &status);
  EXPECT_EQ(status, 0) << out;
  return mrvtest::ReadFile(base + ".resp");
}

TEST(CmsContainer, OcspResponsesAddedTwiceShowOnceAsOtherRevocationInfo) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, true);
  QOROcsp2Lib::OcspResponse response;
  const Bytes responseDer = OpensslOcspResponse();
  ASSERT_FALSE(responseDer.empty());
  response.Decode(responseDer);
  EXPECT_FALSE(cms.FindOcspResponse(response));  // no crls field: not present
  cms.AddOcspResponses({response});
  // The first call adds the response. This one repeats it against the stored entry and also within
  // its own list, and neither may add a second.
  cms.AddOcspResponses({response, response});
  ASSERT_EQ(cms.GetOcspResponses().size(), 1u);
  // The export must give back the exact bytes, as a response that was encoded anew could lose its
  // own signature.
  EXPECT_EQ(cms.GetOcspResponses()[0].Export(), responseDer);
  EXPECT_TRUE(cms.FindOcspResponse(response));
  const Bytes der = cms.Encode();
  const std::string printed = OpensslPrint(der);
  // openssl's print counts the entries in the encoding itself, so a duplicate hidden by the getter
  // would still be seen here.
  EXPECT_EQ(Count(printed, "otherRevInfoFormat: undefined (1.3.6.1.5.5.7.16.2)"), 1u) << printed;
  EXPECT_EQ(Count(printed, "d.other:"), 1u) << printed;
  SignedCms decoded(kContent);
  decoded.Decode(der);
  ASSERT_EQ(decoded.GetOcspResponses().size(), 1u);
  EXPECT_EQ(decoded.GetOcspResponses()[0].Export(), responseDer);
  EXPECT_EQ(OpensslVerify(der, &kContent).status, 0);
}

TEST(CmsContainer, OcspResponseOfFailedStatusIsRefused) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, true);
  QOROcsp2Lib::OcspResponse tryLater;
  const Bytes tryLaterDer{0x30, 0x03, 0x0A, 0x01, 0x03};
  // Whether Decode throws for such a response does not matter here. Only the refusal by
  // AddOcspResponses is tested.
  try {
    tryLater.Decode(tryLaterDer);
  } catch (...) {
  }
  EXPECT_EQ(CryptCode([&] { cms.AddOcspResponses({tryLater}); }), 152);
  // The refusal comes before anything is stored, so the list stays empty.
  EXPECT_TRUE(cms.GetOcspResponses().empty());
}

TEST(CmsContainer, UndecodableOcspEntryStaysAnEmptyResponse) {
  SignedCms cms(kContent);
  cms.Sign(OrdinarySigner("ee-rsa"), 1, true);
  // The entry goes straight into the structure, because AddOcspResponses takes decoded responses.
  // The bytes are valid DER but no OCSP response.
  ASSERT_TRUE(QORCrypt2Lib::AddOcspRevocationInfo(cms.GetCms(),
                                                  qorstd::QORByteArray(Bytes{0x30, 0x03, 0x02, 0x01, 0x05})));
  SignedCms decoded(kContent);
  decoded.Decode(cms.Encode());
  // Decoding neither fails nor drops the entry. It still counts, so callers must be ready for a
  // response whose export is empty.
  ASSERT_EQ(decoded.GetOcspResponses().size(), 1u);
  EXPECT_TRUE(decoded.GetOcspResponses()[0].Export().empty());
}

TEST(CmsContainer, EstimateIsNeverBelowTheSignature) {
  auto trust = std::make_unique<QORCrypt2Lib::X509MemoryStore>(
      mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  struct Case {
    const char* key;
    int include;
    int attributes;
    bool pss;
    bool detached;
  } cases[] = {{"ee-rsa", 1, 1, false, true}, {"ee-rsa", 3, 1, false, false}, {"ee-rsa", 0, 0, false, true},
               {"ee-rsa", 1, 1, true, true},  {"ee-pss", 1, 1, false, true},  {"ee-pss", 2, 0, false, false},
               {"ee-ec", 1, 1, false, false}, {"ee-ec", 3, 1, false, true},   {"ee-qc", 2, 1, true, false}};
  // The rows mix key type, included certificates, attributes, padding and form, because each of
  // them changes the size of the result.
  for (const Case& c : cases) {
    SignerCms signer(LoadSigner(c.key));
    signer.SetIncludeCertificates(c.include);
    signer.SetSignedAttributes(c.attributes);
    signer.SetUseRsaPss(c.pss);
    signer.SetHashAlgorithm(5);
    signer.SetTrustStore(trust.get());
    SignedCms cms(kContent);
    const std::int32_t estimate = cms.EstimateSize(signer, 1, c.detached);
    // Estimating must not create a structure, as the same object is signed with afterwards.
    EXPECT_EQ(cms.GetCms(), nullptr);
    // Type 2 is estimated at a flat 4000 bytes more than type 1, whatever the key or form. The
    // comparison with a real signature uses type 1.
    EXPECT_EQ(cms.EstimateSize(signer, 2, c.detached), estimate + 4000);
    cms.Sign(signer, 1, c.detached);
    const std::size_t size = cms.Encode().size();
    EXPECT_GE(estimate, static_cast<std::int32_t>(size))
        << c.key << " include " << c.include << " pss " << c.pss;
    // Together with the check before, this keeps the estimate within 200 bytes above the truth:
    // for 2000 encoded bytes it must lie from 2000 to 2199. A caller can reserve that much space
    // without it being too small.
    EXPECT_LT(estimate, static_cast<std::int32_t>(size) + 200) << c.key;
  }
}

TEST(CmsContainer, EstimateRefusals) {
  SignedCms empty;
  // An enveloping signature contains the content, so its size cannot be known without it. The
  // detached estimate on the same empty object works.
  EXPECT_EQ(CryptCode([&] { empty.EstimateSize(OrdinarySigner("ee-rsa"), 1, false); }), 121);
  EXPECT_GT(empty.EstimateSize(OrdinarySigner("ee-rsa"), 1, true), 0);
  SignedCms cms(kContent);
  // The certificate is asked for first (105), then its private key (106): LoadCertificate gives a
  // certificate without a key, unlike LoadSigner.
  EXPECT_EQ(CryptCode([&] { cms.EstimateSize(SignerCms(), 1, true); }), 105);
  EXPECT_EQ(CryptCode([&] { cms.EstimateSize(SignerCms(LoadCertificate("ee-rsa")), 1, true); }), 106);
}

TEST(CmsContainer, UpdateSignerCmsFindsOnlyItsOwnSigners) {
  SignedCms first(kContent), second(kContent);
  first.Sign(OrdinarySigner("ee-rsa"), 1, true);
  second.Sign(OrdinarySigner("ee-rsa"), 1, true);
  // The addresses are compared, so the call has to return the stored signer itself and not an
  // equal copy.
  EXPECT_EQ(&first.UpdateSignerCms(*first.GetSigner(0)), first.GetSigner(0));
  // Both signers have the same certificate and content, and still the one from the other container
  // is not accepted as a match.
  EXPECT_EQ(CryptCode([&] { first.UpdateSignerCms(*second.GetSigner(0)); }), 102);
  // A copy of the stored signer is written back into the list.
  SignedCms::SignerInfo copy(*first.GetSigner(0));
  // The flag changes on the copy alone, so the stored signer can show 5 only after the copy has
  // been written back.
  copy.SetVerifyFlags(5);
  EXPECT_EQ(first.UpdateSignerCms(copy).GetVerifyFlags(), 5);
  EXPECT_EQ(first.GetSigner(0)->GetVerifyFlags(), 5);
  // Upgrade to a positive type without time stamp writes the signer back unchanged.
  first.GetSigner(0)->Upgrade(1, nullptr);
  EXPECT_EQ(first.GetSigner(0)->GetLevel(), 1);
  // A container without a structure gives 101, which sets it apart from the 102 for a signer that
  // is not found.
  EXPECT_EQ(CryptCode([&] { SignedCms().UpdateSignerCms(copy); }), 101);
  std::uint32_t index = 0;
  // The list holds the very signer that is searched for, and still the call with 3 as its last
  // argument must throw.
  EXPECT_THROW(SignedCms::FindSignerInfoIndex({copy}, copy, index, 3), qorstd::StdLibException);
}

}  // namespace
