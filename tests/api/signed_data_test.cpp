// Reading CMS and CAdES signatures made by openssl cms -sign: signers, their
// certificates and signature time stamps (a token of openssl ts added to a signer).
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/api/OpensslTsa.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;
using Bytes = std::vector<std::uint8_t>;

// Deleter for the Cms alias. It drops the code MrvCloseCms returns, so a test that wants to check
// closing has to release the pointer first and call the export itself.
struct CmsCloser {
  void operator()(MrvCmsHandle* cms) const { MrvCloseCms(cms); }
};
// The CAdES counterpart. Both handle kinds have their own close export, so the two deleters must
// not be swapped.
struct CadesCloser {
  void operator()(MrvCadesHandle* cades) const { MrvCloseCades(cades); }
};
using Cms = std::unique_ptr<MrvCmsHandle, CmsCloser>;
using Cades = std::unique_ptr<MrvCadesHandle, CadesCloser>;

// openssl cms -sign over a small content with the named end-entity keys.
Bytes OpensslSign(const std::vector<std::string>& signers, const std::string& options = "") {
  const std::string folder = ScratchFolder("sign");
  WriteFile(folder + "/content", "signed content\n");
  // An OPENSSL_CONF of /dev/null keeps the machine's own OpenSSL configuration out of the result.
  // With -nodetach the content travels inside the signature, and -binary stops openssl from
  // rewriting its line ends as text.
  std::string command = "OPENSSL_CONF=/dev/null openssl cms -sign -binary -nodetach -outform DER -in " +
                        folder + "/content -out " + folder + "/signature.der " + options;
  // openssl applies an -inkey to the -signer before it, so each pair has to stay together. Every
  // pair yields one SignerInfo: two names give a signature with two signers.
  for (const std::string& name : signers)
    command +=
        " -signer " + mrvtest::FixturePath(name + ".pem") + " -inkey " + mrvtest::FixturePath(name + ".key");
  int status = -1;
  // Folding stderr into the output lets a failed run show openssl's own message in the expectation
  // below.
  const std::string output = mrvtest::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  return mrvtest::ReadFile(folder + "/signature.der");
}

// A failed open is only recorded here, because gtest's ASSERT macros need a function that returns
// void. The result can then be null, which is why callers that go on to use the handle assert on
// it first.
Cms OpenCms(const Bytes& signature) {
  MrvCmsHandle* cms = nullptr;
  EXPECT_EQ(MrvOpenCms(Base64Of(signature).c_str(), &cms), MRV_OK);
  return Cms(cms);
}

Cades OpenCades(const Bytes& signature) {
  MrvCadesHandle* cades = nullptr;
  EXPECT_EQ(MrvOpenCades(Base64Of(signature).c_str(), &cades), MRV_OK);
  return Cades(cades);
}

TEST(SignedDataReading, SignersAndTheirCertificates) {
  MRV_REQUIRE_TOOL("openssl");
  const Bytes signature = OpensslSign({"ee-rsa", "ee-ec"});
  Cms cms = OpenCms(signature);
  Cades cades = OpenCades(signature);
  ASSERT_NE(cms, nullptr);
  ASSERT_NE(cades, nullptr);
  std::int32_t count = 0;
  ASSERT_EQ(MrvGetCmsCountSignatures(cms.get(), &count), MRV_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(MrvGetCadesCountSignatures(cades.get(), &count), MRV_OK);
  EXPECT_EQ(count, 2);
  // SignerInfos are a SET OF: the encoder orders them by their bytes, so each index is
  // matched to the certificate it gives.
  std::vector<std::string> seen;
  // Ends up as the name found at index 1, the signer whose certificate handle is checked after the
  // loop.
  std::string second;
  for (std::int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    char* out = nullptr;
    std::int32_t length = 0;
    ASSERT_EQ(MrvGetCmsSignatureCertificateDer(cms.get(), index, &out, &length), MRV_OK);
    const Bytes der = TakeBytes(out, length);
    std::string name;
    // The name is found by comparing whole encodings. If neither fixture matches it stays empty,
    // and the assertion below stops the test before a fixture path is built from it.
    for (const char* candidate : {"ee-rsa", "ee-ec"})
      if (der == mrvtest::ReadFile(mrvtest::FixturePath(std::string(candidate) + ".der"))) name = candidate;
    ASSERT_FALSE(name.empty());
    seen.push_back(name);
    second = name;
    // Both readers were given the same bytes, so one index has to mean the same signer in each.
    ASSERT_EQ(MrvGetCadesSignatureCertificateDer(cades.get(), index, &out, &length), MRV_OK);
    EXPECT_EQ(TakeBytes(out, length), der);
    ASSERT_EQ(MrvGetCmsSignatureCertificatePem(cms.get(), index, &out), MRV_OK);
    EXPECT_EQ(TakeText(out), FixtureText(name + ".pem"));
    ASSERT_EQ(MrvGetCadesSignatureCertificatePem(cades.get(), index, &out), MRV_OK);
    EXPECT_EQ(TakeText(out), FixtureText(name + ".pem"));
    // A BES signer: profile 1, no time stamps, a null token at any index.
    std::int32_t value = -1;
    ASSERT_EQ(MrvGetCadesSignatureProfile(cades.get(), index, &value), MRV_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(MrvGetCadesSignatureCountTimeStamps(cades.get(), index, &value), MRV_OK);
    EXPECT_EQ(value, 0);
    for (const std::int32_t timeStampIndex : {0, 3}) {
      // A non-null pointer and a length of -1 go in, so the checks below prove that the export
      // wrote null and 0 and did not merely leave its outputs alone. The pointer is never
      // followed.
      out = reinterpret_cast<char*>(1);
      length = -1;
      ASSERT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), index, timeStampIndex, &out, &length), MRV_OK);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
    }
  }
  // Certificate handles outlive their container.
  MrvCertificateHandle* certificate = nullptr;
  // Index 1 is the signer remembered in second, so the two must stay in step.
  ASSERT_EQ(MrvGetCmsSignatureCertificate(cms.get(), 1, &certificate), MRV_OK);
  Certificate owner(certificate);
  // Closing the container before the handle is used is the point of this part: the comparison
  // below would fail if the certificate depended on it.
  cms.reset();
  // Two different names show that the indexes give two signers and not the same one twice.
  EXPECT_NE(seen[0], seen[1]);
  Certificate expected = LoadPem(second + ".pem");
  std::int32_t equal = 0;
  ASSERT_EQ(MrvCompareCertificate(certificate, expected.get(), &equal), MRV_OK);
  EXPECT_EQ(equal, 1);
}

TEST(SignedDataReading, SignatureTimeStamps) {
  MRV_REQUIRE_TOOL("openssl");
  OpensslTsa tsa;
  const Bytes token = tsa.Token(true, true);
  const std::string text = tsa.Text();
  // The single signer gets exactly one token as an unsigned attribute. Its own signature does not
  // cover unsigned attributes, so adding one afterwards leaves it intact.
  const Bytes signature = WithSignatureTimeStamp(OpensslSign({"ee-rsa"}), token);
  Cades cades = OpenCades(signature);
  ASSERT_NE(cades, nullptr);
  std::int32_t value = 0;
  ASSERT_EQ(MrvGetCadesSignatureProfile(cades.get(), 0, &value), MRV_OK);
  // The added token alone lifts the profile from the 1 of a plain signer to 2.
  EXPECT_EQ(value, 2);
  ASSERT_EQ(MrvGetCadesSignatureCountTimeStamps(cades.get(), 0, &value), MRV_OK);
  EXPECT_EQ(value, 1);
  char* out = nullptr;
  std::int32_t length = 0;
  ASSERT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), 0, 0, &out, &length), MRV_OK);
  EXPECT_EQ(TakeBytes(out, length), token);
  // With one token only index 0 is valid, and anything else is refused. This differs from a signer
  // without tokens, where any index from 0 up succeeds with a null token.
  EXPECT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), 0, 1, &out, &length), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), 0, -1, &out, &length), MRV_NTE_INVALID_PARAMETER);

  MrvTimeStampHandle* handle = nullptr;
  ASSERT_EQ(MrvGetCadesSignatureTimeStamp(cades.get(), 0, 0, &handle), MRV_OK);
  TimeStamp timeStamp(handle);
  // The time stamp is read after its container is closed, so its handle must hold all it needs by
  // itself.
  cades.reset();
  ASSERT_EQ(MrvGetTimeStampSerialNumHex(timeStamp.get(), &out), MRV_OK);
  // The line end in the searched text makes the whole number count. Without it a serial number cut
  // to 0x1 would still be found in 0x1A.
  EXPECT_NE(text.find("Serial number: 0x" + TakeText(out) + "\n"), std::string::npos) << text;
  ASSERT_EQ(MrvGetTimeStampCertificateDer(timeStamp.get(), &out, &length), MRV_OK);
  EXPECT_EQ(TakeBytes(out, length), mrvtest::ReadFile(mrvtest::FixturePath("tsa.der")));

  // The same signature read as CMS lists the same signer.
  Cms cms = OpenCms(signature);
  ASSERT_EQ(MrvGetCmsSignatureCertificateDer(cms.get(), 0, &out, &length), MRV_OK);
  EXPECT_EQ(TakeBytes(out, length), mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der")));
}

TEST(SignedDataReading, Codes) {
  MRV_REQUIRE_TOOL("openssl");
  struct OpenCase {
    const char* text;
    std::int32_t code;
  };
  // The first text has three characters, one short of a full base64 group of four. The last has
  // eight, so it decodes to six bytes, which are no CMS structure. Each kind of failure has its
  // own code, and both readers must agree on it.
  for (const OpenCase& c : {OpenCase{"QUJ", static_cast<std::int32_t>(0x8781006Fu)},
                            OpenCase{"", static_cast<std::int32_t>(0x87810066u)},
                            OpenCase{"YWJjZGVm", static_cast<std::int32_t>(0x87810072u)}}) {
    SCOPED_TRACE(c.text);
    MrvCmsHandle* cms = nullptr;
    MrvCadesHandle* cades = nullptr;
    EXPECT_EQ(MrvOpenCms(c.text, &cms), c.code);
    EXPECT_EQ(MrvOpenCades(c.text, &cades), c.code);
    // A refused open leaves the handle null, so there is nothing to close.
    EXPECT_EQ(cms, nullptr);
    EXPECT_EQ(cades, nullptr);
  }
  // A null text is reported as a bad parameter and not with one of the decoding codes above.
  MrvCmsHandle* none = nullptr;
  EXPECT_EQ(MrvOpenCms(nullptr, &none), MRV_NTE_INVALID_PARAMETER);

  Cms cms = OpenCms(OpensslSign({"ee-rsa", "ee-ec"}));
  char* out = nullptr;
  std::int32_t length = 0;
  // Two signers make 0 and 1 the valid indexes, so 2 is the first one past the end.
  for (const std::int32_t index : {2, -1}) {
    EXPECT_EQ(MrvGetCmsSignatureCertificateDer(cms.get(), index, &out, &length), MRV_NTE_INVALID_PARAMETER);
    EXPECT_EQ(MrvGetCmsSignatureCertificatePem(cms.get(), index, &out), MRV_NTE_INVALID_PARAMETER);
    MrvCertificateHandle* certificate = nullptr;
    EXPECT_EQ(MrvGetCmsSignatureCertificate(cms.get(), index, &certificate), MRV_NTE_INVALID_PARAMETER);
    EXPECT_EQ(certificate, nullptr);
  }
  // With -nocerts the signer is still listed but its certificate is not in the signature. Index 0
  // is therefore valid, and the lookup fails with a code of its own instead of the parameter
  // error.
  Cades nocerts = OpenCades(OpensslSign({"ee-rsa"}, "-nocerts"));
  EXPECT_EQ(MrvGetCadesSignatureCertificateDer(nocerts.get(), 0, &out, &length),
            static_cast<std::int32_t>(0x8781008Bu));

  // release() takes the handle away from the smart pointer, which would otherwise close it again
  // at the end of the test. The old value is kept to show that every later call with it is turned
  // down.
  MrvCmsHandle* closed = cms.release();
  EXPECT_EQ(MrvCloseCms(closed), MRV_OK);
  EXPECT_EQ(MrvCloseCms(closed), MRV_NTE_INVALID_HANDLE);
  std::int32_t count = 0;
  EXPECT_EQ(MrvGetCmsCountSignatures(closed, &count), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvGetCmsSignatureCertificateDer(closed, 0, &out, &length), MRV_NTE_INVALID_HANDLE);
  MrvCertificateHandle* certificate = nullptr;
  // Both the handle and the index are wrong here. The handle's code comes back, so the handle has
  // to be checked before the index.
  EXPECT_EQ(MrvGetCmsSignatureCertificate(closed, -1, &certificate), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCloseCades(nullptr), MRV_NTE_INVALID_HANDLE);
}

}  // namespace

namespace {

using namespace apitest;

// The signature time-stamp tokens of each signer, read with OpenSSL.
std::vector<std::vector<Bytes>> TokensOf(const std::string& base64) {
  const Bytes der = FromBase64(base64);
  // d2i_CMS_ContentInfo moves the pointer it is given, so it gets a separate one and der stays
  // usable.
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  std::vector<std::vector<Bytes>> tokens;
  // Bytes that do not parse give an empty list, which the caller's check for two entries catches.
  if (!cms) return tokens;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    // The entry is added before any attribute is read. A signer without tokens thus keeps an empty
    // list, and positions in the result match signer indexes.
    tokens.emplace_back();
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    // Each search starts after position at, so -1 begins at the first attribute. With a single
    // token at position 0, the first call returns 0, the next finds nothing and returns a negative
    // value, and the loop ends.
    for (int at = -1; (at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, at)) >= 0;) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, at), 0);
      // For a SEQUENCE, OpenSSL keeps the complete encoding in the string, tag and length
      // included. The bytes can therefore be compared directly with the DER the export returns.
      const ASN1_STRING* sequence = value->value.sequence;
      tokens.back().emplace_back(ASN1_STRING_get0_data(sequence),
                                 ASN1_STRING_get0_data(sequence) + ASN1_STRING_length(sequence));
    }
  }
  return tokens;
}

// Signatures of the CAdES signing exports with a local time-stamp authority, read back.
using SignedCadesReading = TsaPeerTest;

TEST_F(SignedCadesReading, CoSignedBesAndTSignatures) {
  MRV_REQUIRE_TOOL("openssl");
  Store rsa = OpenPkcs12("ee-rsa.p12");
  Store ec = OpenPkcs12("ee-ec.p12");
  const std::string content64 = Base64Of(Bytes(500, 0x44));
  char* out = nullptr;
  ASSERT_EQ(MrvSignCades(MRV_PROFILE_CADES_T, rsa.get(), FixtureText("ee-rsa.pem").c_str(), content64.c_str(),
                         &out),
            MRV_OK);
  const std::string t = TakeText(out);
  // The second signer gets the first signature, not the content, and signs at the lower profile.
  // The result holds one signer with a time stamp and one without.
  ASSERT_EQ(
      MrvCoSignCades(MRV_PROFILE_CADES_BES, ec.get(), FixtureText("ee-ec.pem").c_str(), t.c_str(), &out),
      MRV_OK);
  const std::string cosigned = TakeText(out);
  const std::vector<std::vector<Bytes>> tokens = TokensOf(cosigned);
  // Also guards the indexing of tokens in the loop below.
  ASSERT_EQ(tokens.size(), 2u);

  MrvCadesHandle* opened = nullptr;
  ASSERT_EQ(MrvOpenCades(cosigned.c_str(), &opened), MRV_OK);
  Cades cades(opened);
  MrvCmsHandle* openedCms = nullptr;
  ASSERT_EQ(MrvOpenCms(cosigned.c_str(), &openedCms), MRV_OK);
  Cms cms(openedCms);
  std::int32_t count = 0;
  ASSERT_EQ(MrvGetCadesCountSignatures(cades.get(), &count), MRV_OK);
  EXPECT_EQ(count, 2);
  for (std::int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    std::int32_t length = 0;
    ASSERT_EQ(MrvGetCadesSignatureCertificateDer(cades.get(), index, &out, &length), MRV_OK);
    const Bytes der = TakeBytes(out, length);
    ASSERT_EQ(MrvGetCmsSignatureCertificateDer(cms.get(), index, &out, &length), MRV_OK);
    EXPECT_EQ(TakeBytes(out, length), der);
    // The certificate decides which expectations apply, since the index does not tell which of the
    // two signed first.
    const bool isRsa = der == mrvtest::ReadFile(mrvtest::FixturePath("ee-rsa.der"));
    EXPECT_TRUE(isRsa || der == mrvtest::ReadFile(mrvtest::FixturePath("ee-ec.der")));
    std::int32_t profile = 0;
    ASSERT_EQ(MrvGetCadesSignatureProfile(cades.get(), index, &profile), MRV_OK);
    EXPECT_EQ(profile, isRsa ? 2 : 1);
    ASSERT_EQ(MrvGetCadesSignatureCountTimeStamps(cades.get(), index, &count), MRV_OK);
    // The count from the export is held against the one OpenSSL found, and has to be fatal because
    // tokens[index][0] is read further down.
    ASSERT_EQ(static_cast<std::size_t>(count), tokens[index].size());
    if (!isRsa) continue;
    ASSERT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), index, 0, &out, &length), MRV_OK);
    const Bytes token = TakeBytes(out, length);
    EXPECT_EQ(token, tokens[index][0]);
    EXPECT_EQ(MrvGetCadesSignatureTimeStampDer(cades.get(), index, 1, &out, &length),
              MRV_NTE_INVALID_PARAMETER);

    // The token handle against what openssl prints of the token.
    const std::string folder = ScratchFolder("token");
    WriteFile(folder + "/tok.der", std::string(token.begin(), token.end()));
    // -token_in tells openssl that the file is a bare token and not a full time-stamp response,
    // which it would expect otherwise.
    const std::string text =
        RunOk({"openssl", "ts", "-reply", "-in", folder + "/tok.der", "-token_in", "-text"});
    MrvTimeStampHandle* handle = nullptr;
    ASSERT_EQ(MrvGetCadesSignatureTimeStamp(cades.get(), index, 0, &handle), MRV_OK);
    TimeStamp timeStamp(handle);
    ASSERT_EQ(MrvGetTimeStampSerialNumHex(timeStamp.get(), &out), MRV_OK);
    EXPECT_NE(text.find("Serial number: 0x" + TakeText(out) + "\n"), std::string::npos) << text;
    // A nonce appears in a token only if the request carried one, so this also shows that the
    // signing export sent one.
    ASSERT_EQ(MrvGetTimeStampNonceHex(timeStamp.get(), &out), MRV_OK);
    EXPECT_NE(text.find("Nonce: 0x" + TakeText(out) + "\n"), std::string::npos) << text;
    ASSERT_EQ(MrvGetTimeStampPolicyOid(timeStamp.get(), &out), MRV_OK);
    EXPECT_NE(text.find("Policy OID: " + TakeText(out) + "\n"), std::string::npos) << text;
    ASSERT_EQ(MrvGetTimeStampCertificateDer(timeStamp.get(), &out, &length), MRV_OK);
    EXPECT_EQ(TakeBytes(out, length), mrvtest::ReadFile(mrvtest::FixturePath("tsa.der")));
  }
}

}  // namespace
