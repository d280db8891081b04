// CAdES signing, co-signing and upgrade exports against a local time-stamp authority.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <filesystem>

#include "api/LibraryContext.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace apitest;

// What a signature carries, read with OpenSSL: per signer, whether it has the ESS
// signing-certificate attribute (v2) and how many signature time stamps.
struct SignerShape {
  // These two fields are what separates the levels tested below: the attribute marks the
  // signing-certificate level, and a stamp on top of it marks the time-stamped level.
  bool signingCertificate = false;
  int timeStamps = 0;
  // Comparing by value lets a whole list of signers be checked in one EXPECT_EQ, so a wrong number
  // or order of signers fails as well as a wrong attribute.
  bool operator==(const SignerShape&) const = default;
};

// Decodes and parses the signature, then walks its signers in the order of OpenSSL's parsed list.
// Text that does not parse as CMS gives an empty list, which differs from any expected list with
// signers, so the caller's comparison fails instead of crashing.
std::vector<SignerShape> ShapeOf(const std::string& base64) {
  const std::vector<std::uint8_t> der = FromBase64(base64);
  // d2i_CMS_ContentInfo moves the pointer it is given past the parsed bytes, so it works on p and
  // not on the vector's own data pointer.
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  std::vector<SignerShape> shapes;
  if (!cms) return shapes;
  // The list and its signers belong to cms and are not freed here; they may be used only while cms
  // is alive.
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, i);
    SignerShape shape;
    // Searching from -1 begins at the first attribute. The result is a position, so 0 already
    // means present and a negative number means absent.
    shape.signingCertificate =
        CMS_signed_get_attr_by_NID(signer, NID_id_smime_aa_signingCertificateV2, -1) >= 0;
    // Feeding the last position back in resumes the search after it. With one token at position 0
    // the calls give 0 and then a negative number, so the count is 1.
    for (int at = -1; (at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, at)) >= 0;)
      ++shape.timeStamps;
    shapes.push_back(shape);
  }
  return shapes;
}

// Holds one RSA and one EC signer with the content they sign. The time-stamp options come from the
// base fixture, and tests that change them use options_ or a structure of their own.
class CadesTest : public TsaPeerTest {
 protected:
  // Signs content_ with the RSA signer. It returns a value, and gtest's ASSERT macros need a void
  // function, so a refusal is recorded with EXPECT and the caller still goes on to its own checks.
  std::string Sign(std::int32_t profile, bool detached = false) {
    char* signature = nullptr;
    const std::int32_t code =
        detached ? MrvSignCadesDetached(profile, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &signature)
                 : MrvSignCades(profile, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &signature);
    EXPECT_EQ(code, MRV_OK) << profile;
    return TakeText(signature);
  }

  Store rsa_ = OpenPkcs12("ee-rsa.p12");
  Store ec_ = OpenPkcs12("ee-ec.p12");
  std::string rsaPem_ = FixtureText("ee-rsa.pem");
  std::string ecPem_ = FixtureText("ee-ec.pem");
  std::vector<std::uint8_t> content_ = std::vector<std::uint8_t>(3000, 0x33);
  // Members are initialised in declaration order, so this must stay below content_, which it
  // encodes.
  std::string content64_ = Base64Of(content_);
};

TEST_F(CadesTest, ProfilesChooseTheLevel) {
  // The three shapes rise by one feature at a time. In the cases below only profile 2 brings a
  // time stamp, MRV_PROFILE_CMS drops the attribute, and the numbers 0, 3 and -5 give the same
  // shape as level 1.
  const SignerShape plain{false, 0}, bes{true, 0}, t{true, 1};
  struct Case {
    std::int32_t profile;
    SignerShape shape;
  } cases[] = {{MRV_PROFILE_CMS, plain}, {0, bes}, {1, bes}, {3, bes}, {-5, bes}, {2, t}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string signature = Sign(c.profile);
    EXPECT_EQ(ShapeOf(signature), std::vector<SignerShape>{c.shape});
    // The signature carries its content here, so the detached flag is false; the verifier answers
    // with an empty text when it accepts.
    EXPECT_EQ(OpensslVerifyCms(signature, content_, false), "");
  }
  const std::string detached = Sign(2, true);
  EXPECT_EQ(ShapeOf(detached), std::vector<SignerShape>{t});
  EXPECT_EQ(OpensslVerifyCms(detached, content_, true), "");
}

TEST_F(CadesTest, CoSigningAndUpgrades) {
  // This level 1 signature by the RSA signer is the input of both co-signing calls below.
  const std::string bes = Sign(1, true);
  char* out = nullptr;
  // A detached signature co-signed without its content has nothing to sign.
  EXPECT_EQ(MrvCoSignCades(1, ec_.get(), ecPem_.c_str(), bes.c_str(), &out),
            static_cast<std::int32_t>(0x87810079u));
  // The co-signer works at level 2 while the first signer stays at level 1, which leaves one
  // stamped and one unstamped signer for the upgrades.
  ASSERT_EQ(MrvCoSignCadesDetached(2, ec_.get(), ecPem_.c_str(), bes.c_str(), content64_.c_str(), &out),
            MRV_OK);
  const std::string cosigned = TakeText(out);
  // The order matters: the original signer comes first and must not have gained a stamp, the
  // co-signer follows with one.
  EXPECT_EQ(ShapeOf(cosigned), (std::vector<SignerShape>{{true, 0}, {true, 1}}));
  int signers = 0;
  EXPECT_EQ(OpensslVerifyCms(cosigned, content_, true, &signers), "");
  EXPECT_EQ(signers, 2);

  // Level 1 adds nothing; level 2 stamps the signer without a time stamp only.
  ASSERT_EQ(MrvUpgradeCadesDetached(1, cosigned.c_str(), content64_.c_str(), &out), MRV_OK);
  // Compared with the shape of the input, which still has the unstamped first signer.
  EXPECT_EQ(ShapeOf(TakeText(out)), ShapeOf(cosigned));
  ASSERT_EQ(MrvUpgradeCadesDetached(2, cosigned.c_str(), content64_.c_str(), &out), MRV_OK);
  const std::string upgraded = TakeText(out);
  // The second signer keeps a count of 1; stamping every signer regardless would have made it 2.
  EXPECT_EQ(ShapeOf(upgraded), (std::vector<SignerShape>{{true, 1}, {true, 1}}));
  EXPECT_EQ(OpensslVerifyCms(upgraded, content_, true), "");

  // Without a client the signers that need a time stamp fail.
  MrvApi::MrvLibraryContext::Instance().ResetTimeStampClient();
  // out still holds the address of a buffer already handed to TakeText. Clearing it lets the last
  // check show that none of the three refused calls left a result.
  out = nullptr;
  // Sign(1) still works without a client because level 1 takes no stamp, so the failure belongs to
  // the upgrade. The temporary string lives until the call has returned.
  EXPECT_EQ(MrvUpgradeCades(2, Sign(1).c_str(), &out), static_cast<std::int32_t>(0x87810066u));
  EXPECT_EQ(MrvUpgradeCades(2, "", &out) & MRV_FAMILY_MASK, MRV_FAMILY_CRYPT);
  // Three characters do not fill a Base64 group of four, so the text fails in decoding, before any
  // CMS parsing.
  EXPECT_EQ(MrvUpgradeCades(2, "QUJ", &out), static_cast<std::int32_t>(0x8781006Fu));
  EXPECT_EQ(out, nullptr);
}

// A time-stamp authority that refuses the connection fails the time-stamped signature with
// the code of a connection that could not be made, and leaves no answer.
TEST_F(CadesTest, AnUnreachableAuthorityFailsTheTimeStamp) {
  // Nothing is started on this port, so the connection is refused. The string is a named local
  // because options_.url points into it until the end of the test.
  const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(mrvtest::FreePort()) + L"/tsa";
  options_.url = closed.c_str();
  ASSERT_EQ(MrvSetTimeStampOptions(&options_), MRV_OK);
  char* out = nullptr;
  EXPECT_EQ(MrvSignCadesDetached(MRV_PROFILE_CADES_T, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out),
            static_cast<std::int32_t>(0x87870069u));
  EXPECT_EQ(out, nullptr);
}

TEST_F(CadesTest, ArgumentChecks) {
  char* out = nullptr;
  Certificate certificate = LoadPem("ee-rsa.pem");
  // A live handle of the wrong kind: the store check has to tell kinds apart and cannot settle for
  // a pointer that is not null.
  auto* notAStore = reinterpret_cast<MrvStoreHandle*>(certificate.get());
  // The remaining pointers are null as well, so the handle code shows that the store is judged
  // before the other arguments.
  EXPECT_EQ(MrvSignCades(2, notAStore, nullptr, nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvCoSignCadesDetached(2, nullptr, nullptr, nullptr, nullptr, nullptr), MRV_NTE_INVALID_HANDLE);
  EXPECT_EQ(MrvSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), nullptr, &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvCoSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), "AAAA", nullptr, &out),
            MRV_NTE_INVALID_PARAMETER);
  // "AAAA" is valid Base64 but three zero bytes are no CMS structure. The parameter code shows
  // that the null content is reported ahead of the parsing failure.
  EXPECT_EQ(MrvUpgradeCadesDetached(2, "AAAA", nullptr, &out), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvUpgradeCades(2, "AAAA", nullptr), MRV_NTE_INVALID_PARAMETER);
  EXPECT_EQ(MrvSignCades(1, rsa_.get(), "not PEM", content64_.c_str(), &out) & MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  // The PEM is readable but names the EC certificate, whose key the RSA store does not hold.
  EXPECT_EQ(MrvSignCades(1, rsa_.get(), ecPem_.c_str(), content64_.c_str(), &out) & MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  EXPECT_EQ(out, nullptr);
}

TEST_F(CadesTest, AuthenticationCertificateKeyFromTheSigningStore) {
  // An authority over TLS that demands a client certificate under the test PKI; the
  // signing store holds the client certificate's key (and signs with that certificate).
  const TlsClientStores stores;
  mrvtest::HttpPeer tls(TlsClientStores::AuthorityOptions());
  Store store = stores.OpenSigningStore();
  const std::string clientPem = FixtureText("tls-client.pem");

  const std::wstring url = Wide(tls.Url("/tsa", true));
  Certificate client = LoadPem("tls-client.pem");
  // The options take the address of a handle variable, not the handle itself, so this variable
  // must outlive the calls that use the options.
  MrvCertificateHandle* variable = client.get();
  // Braces zero the fields not set below, so no stray pointer reaches the library.
  MrvTimeStampOptions options{};
  options.transportKind = MRV_TRANSPORT_WINHTTP_NO_PROXY;
  options.url = url.c_str();
  options.hashAlgorithm = 3;
  options.authKind = MRV_TSA_AUTH_CERTIFICATE;
  options.authCertificate = &variable;
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  char* out = nullptr;
  ASSERT_EQ(MrvSignCadesDetached(2, store.get(), clientPem.c_str(), content64_.c_str(), &out), MRV_OK);
  const std::string signature = TakeText(out);
  EXPECT_EQ(ShapeOf(signature), (std::vector<SignerShape>{{true, 1}}));
  // By default openssl checks a CMS signer's certificate for the S/MIME signing purpose; this
  // signer is a TLS client certificate, so the purpose check is opened up.
  EXPECT_EQ(OpensslVerifyCms(signature, content_, true, nullptr, "-purpose any"), "");

  // A store without that key: the HTTP library's "private key not found".
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  // The client certificate in the options is unchanged, but the signing store is now the RSA one,
  // so the key for the TLS handshake cannot be found there.
  EXPECT_EQ(MrvSignCadesDetached(2, rsa_.get(), rsaPem_.c_str(), content64_.c_str(), &out),
            static_cast<std::int32_t>(0x87870070u));
  // A store handle in the variable.
  MrvCertificateHandle* wrong = reinterpret_cast<MrvCertificateHandle*>(store.get());
  // The wrong kind of handle is refused when the options are set, before any signature is
  // attempted.
  options.authCertificate = &wrong;
  EXPECT_EQ(MrvSetTimeStampOptions(&options), MRV_NTE_INVALID_HANDLE);
}

}  // namespace
