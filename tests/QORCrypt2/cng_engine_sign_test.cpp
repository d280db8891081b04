// Keys of the file store sign and decrypt through the "cng" engine, and the openssl
// command accepts the results.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/common/OsslPtr.h"
#include "platform/keystorage/KeyLayerStatus.h"
#include "tests/QORCrypt2/cng_engine_support.h"
#include "tests/support/Fixtures.h"

using namespace cngtest;
using platform::EvpPkeyPtr;

namespace {

// Signs and decrypts with keys loaded through the engine and checks the results with a second
// party: OpenSSL's own verification or the openssl command. A test first installs a key in the
// file store, then calls LoadByContainer, which switches the engine to lookup by container and
// binds RSA keys to it. The signing helpers return an empty vector on failure and leave the error
// queue as it is, so that a test can print the error or read the engine's record with
// TakeEngineError. The refusal tests compare that record's reason, and mostly its function or
// data, to show where a call failed.
std::vector<std::uint8_t> DigestSign(EVP_PKEY* key, const EVP_MD* md, const std::vector<std::uint8_t>& data,
                                     int padding = 0, int saltLen = 0) {
  platform::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1) return {};
  // Padding 0 leaves the context as initialised. EC keys need this, since the RSA padding control
  // fails on them; saltLen counts only with PSS.
  if (padding != 0) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, padding) <= 0) return {};
    if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLen) <= 0) return {};
  }
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) return {};
  std::vector<std::uint8_t> sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) return {};
  // The first call gives only an upper bound. An ECDSA signature is DER and may be shorter, for
  // P-256 say 70 bytes of a possible 72, and the unused bytes at the end would make verification
  // fail.
  sig.resize(len);
  return sig;
}

// Signs a SHA-256 digest with RSASSA-PSS on a context set up by `configure`.
template <typename Configure>
std::vector<std::uint8_t> PssSignDigest(EVP_PKEY* key, const std::vector<std::uint8_t>& digest,
                                        Configure configure) {
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The RSA controls in `configure` need an initialised sign operation, so it runs after
  // EVP_PKEY_sign_init. If it returns false, nothing is signed.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || !configure(ctx.get())) return {};
  std::vector<std::uint8_t> sig(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  // Goes in as the buffer's capacity, the modulus length in bytes, and comes back as the
  // signature's length.
  std::size_t len = sig.size();
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1) return {};
  sig.resize(len);
  return sig;
}

// OpenSSL's own RSASSA-PSS verification with exactly these parameters.
bool PssVerifies(EVP_PKEY* key, const std::vector<std::uint8_t>& digest, const std::vector<std::uint8_t>& sig,
                 const EVP_MD* md, const EVP_MD* mgf1, int saltLen) {
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The padding must be set first: OpenSSL refuses an MGF1 digest or a PSS salt length while the
  // context has PKCS#1 v1.5 padding. The chain stops at the first step that fails.
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mgf1) > 0 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), saltLen) > 0 &&
                  EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  // Callers also use this for checks that are meant to fail; the records of those must not turn up
  // in a later error message.
  ERR_clear_error();
  return ok;
}

// The public key of a certificate file of the shared test PKI, as OpenSSL reads it.
EvpPkeyPtr FixturePublicKey(const std::string& name) {
  const auto der = mrvtest::ReadFile(mrvtest::FixturePath(name + ".der"));
  // d2i_X509 moves the pointer it is given, so it gets a copy. X509_get_pubkey returns a reference
  // of its own, which outlives the certificate.
  const unsigned char* p = der.data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return EvpPkeyPtr(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

}  // namespace

// The engine signs with the salt length and MGF1 digest of the context, the special salt
// lengths resolved as OpenSSL does: -1 the digest's length, -2 and -3 the longest.
TEST_F(CngEngineTest, PssSignsWithTheSaltAndMgf1OfTheContext) {
  Install("rsa", "rsa-key");
  EvpPkeyPtr key(LoadByContainer("rsa-key"));
  ASSERT_TRUE(key);
  const std::vector<std::uint8_t> digest(32, 0x42);
  // The longest salt for this 2048-bit key with SHA-256 is 256 - 32 - 2 = 222 bytes. The last row
  // pairs SHA-256 with MGF1 over SHA-1, so an engine that took the MGF1 digest from the signature
  // digest would fail it.
  struct Case {
    int requested;
    const EVP_MD* mgf1;
    int expected;
  } cases[] = {{RSA_PSS_SALTLEN_DIGEST, EVP_sha256(), 32},
               {20, EVP_sha256(), 20},
               {0, EVP_sha256(), 0},
               {RSA_PSS_SALTLEN_MAX_SIGN, EVP_sha256(), 222},
               {RSA_PSS_SALTLEN_MAX, EVP_sha256(), 222},
               {40, EVP_sha1(), 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE("salt " + std::to_string(c.requested) + " mgf1 " + EVP_MD_get0_name(c.mgf1));
    const auto sig = PssSignDigest(key.get(), digest, [&](EVP_PKEY_CTX* ctx) {
      return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, c.mgf1) > 0 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, c.requested) > 0;
    });
    ASSERT_FALSE(sig.empty()) << ERR_error_string(ERR_get_error(), nullptr);
    EXPECT_TRUE(PssVerifies(key.get(), digest, sig, EVP_sha256(), c.mgf1, c.expected));
    // Shows that the verifier compares the salt length and does not just accept the one it finds;
    // otherwise the check above would prove nothing about the salt.
    EXPECT_FALSE(PssVerifies(key.get(), digest, sig, EVP_sha256(), c.mgf1, c.expected + 1));
  }
}

// A stored key with PSS restrictions (SHA-256, MGF1 SHA-256, salt of at least 40 bytes):
// its contexts start from them, it signs within them, and the key layer refuses the rest.
TEST_F(CngEngineTest, RestrictedPssKeySignsOnlyWithinItsRestrictions) {
  namespace ks = platform::keystorage;
  InstallFixture("ee-pss-restricted", "pss-restricted");
  EvpPkeyPtr key(LoadByContainer("pss-restricted"));
  ASSERT_TRUE(key);
  // The key must keep the RSA-PSS type, as a plain RSA key carries no restrictions.
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_RSA_PSS);
  EvpPkeyPtr publicKey = FixturePublicKey("ee-pss-restricted");
  ASSERT_TRUE(publicKey);

  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1 = nullptr;
  int salt = 0;
  ASSERT_GT(EVP_PKEY_CTX_get_signature_md(ctx.get(), &md), 0);
  ASSERT_GT(EVP_PKEY_CTX_get_rsa_mgf1_md(ctx.get(), &mgf1), 0);
  ASSERT_GT(EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx.get(), &salt), 0);
  ASSERT_NE(md, nullptr);
  ASSERT_NE(mgf1, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), NID_sha256);
  EXPECT_EQ(EVP_MD_get_type(mgf1), NID_sha256);
  // Nothing has been set on this context, so 40 comes from the key: its minimum salt is the
  // starting value.
  EXPECT_EQ(salt, 40);

  const std::vector<std::uint8_t> digest(32, 0x17), digest512(64, 0x17);
  auto asStarted = PssSignDigest(key.get(), digest, [](EVP_PKEY_CTX*) { return true; });
  ASSERT_FALSE(asStarted.empty()) << ERR_error_string(ERR_get_error(), nullptr);
  EXPECT_TRUE(PssVerifies(publicKey.get(), digest, asStarted, EVP_sha256(), EVP_sha256(), 40));
  auto longer = PssSignDigest(key.get(), digest,
                              [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_rsa_pss_saltlen(c, 64) > 0; });
  ASSERT_FALSE(longer.empty());
  EXPECT_TRUE(PssVerifies(publicKey.get(), digest, longer, EVP_sha256(), EVP_sha256(), 64));

  // The first row's salt resolves to 32 bytes and the second is one short of 40. The other two
  // have salts of 64 and 40, which are long enough, so only their digests can cause the refusal.
  struct Refusal {
    const char* what;
    const EVP_MD* md;
    const EVP_MD* mgf1;
    int salt;
  } refusals[] = {{"salt of the digest's length", EVP_sha256(), EVP_sha256(), RSA_PSS_SALTLEN_DIGEST},
                  {"salt below the minimum", EVP_sha256(), EVP_sha256(), 39},
                  {"other digest", EVP_sha512(), EVP_sha512(), 64},
                  {"other MGF1 digest", EVP_sha256(), EVP_sha1(), 40}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // Cleared in each round, so that the status read at the end cannot be left over from the row
    // before.
    ks::ClearKeyLayerStatus();
    const auto sig =
        PssSignDigest(key.get(), r.md == EVP_sha512() ? digest512 : digest, [&](EVP_PKEY_CTX* c) {
          // The input above is 64 bytes for SHA-512 and 32 otherwise, so a refusal cannot come
          // from a digest of the wrong length.
          return EVP_PKEY_CTX_set_signature_md(c, r.md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(c, r.mgf1) > 0 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(c, r.salt) > 0;
        });
    // An empty result would also follow from a control that failed. The engine record from
    // "pkey_rsa_sign" shows that the settings were accepted and the signing itself was refused.
    EXPECT_TRUE(sig.empty());
    auto error = TakeEngineError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, QORCrypt2Lib::CngEngine::kRErrorSigningHash);
    EXPECT_EQ(error->function, "pkey_rsa_sign");
    EXPECT_EQ(error->data, "Error code=0x80090027");
    EXPECT_EQ(ks::GetKeyLayerStatus(), ks::kStatusInvalidParameter);
  }
}

TEST_F(CngEngineTest, SignaturesPassOpensslVerify) {
  Install("rsa", "rsa-key");
  Install("rsa3072", "rsa3072-key");
  Install("p256", "p256-key");
  Install("p384", "p384-key");
  Install("p521", "p521-key");
  const std::vector<std::uint8_t> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  const auto dataFile = work.path() / "data.bin";
  platformtest::WriteBytes(dataFile, data);
  // One row describes the same signature twice: md and padding for the engine, dgst and sigopts
  // for the command. They must agree; a PSS row needs rsa_pss_saltlen:-1 because the loop signs
  // with RSA_PSS_SALTLEN_DIGEST.
  struct Case {
    std::string container, pki, dgst;
    const EVP_MD* md;
    int padding;
    std::string sigopts;
  } cases[] = {
      {"rsa-key", "rsa", "-sha256", EVP_sha256(), 0, ""},
      {"rsa-key", "rsa", "-sha1", EVP_sha1(), RSA_PKCS1_PADDING, ""},
      {"rsa-key", "rsa", "-sha512", EVP_sha512(), RSA_PKCS1_PADDING, ""},
      {"rsa-key", "rsa", "-sha256", EVP_sha256(), RSA_PKCS1_PSS_PADDING,
       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
      {"rsa3072-key", "rsa3072", "-sha384", EVP_sha384(), RSA_PKCS1_PSS_PADDING,
       "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
      {"p256-key", "p256", "-sha256", EVP_sha256(), 0, ""},
      {"p384-key", "p384", "-sha384", EVP_sha384(), 0, ""},
      {"p521-key", "p521", "-sha512", EVP_sha512(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container + " " + c.dgst + " " + c.sigopts);
    EvpPkeyPtr key(LoadByContainer(c.container));
    ASSERT_TRUE(key);
    auto sig = DigestSign(key.get(), c.md, data, c.padding, RSA_PSS_SALTLEN_DIGEST);
    ASSERT_FALSE(sig.empty()) << ERR_error_string(ERR_get_error(), nullptr);
    const auto sigFile = work.path() / "sig.bin";
    // The file is overwritten in each round, so the command has to run before the next row signs.
    platformtest::WriteBytes(sigFile, sig);
    std::string out = platformtest::Run("openssl dgst " + c.dgst + " " + c.sigopts + " -verify " +
                                        pki[c.pki].publicPem.string() + " -signature " + sigFile.string() +
                                        " " + dataFile.string());
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;

    // OpenSSL's own verification with the loaded key agrees.
    platform::EvpMdCtxPtr vctx(EVP_MD_CTX_new());
    // Belongs to vctx and is freed with it.
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestVerifyInit(vctx.get(), &pctx, c.md, nullptr, key.get()), 1);
    if (c.padding == RSA_PKCS1_PSS_PADDING) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    EXPECT_EQ(EVP_DigestVerify(vctx.get(), sig.data(), sig.size(), data.data(), data.size()), 1);
  }
}

TEST_F(CngEngineTest, KeysAreFoundBySubjectFriendlyNameAndContainer) {
  Install("rsa", "by-subject", "MY", "Work Signing Key");
  Install("p256", "other", "CA");
  // Lookup 1 (the default): a substring of the subject, in the store "MY".
  EvpPkeyPtr bySubject(ENGINE_load_private_key(engine, "rsa signer", nullptr, nullptr));
  ASSERT_TRUE(bySubject);
  // Tells the RSA key from the P-256 key, which has 256 bits.
  EXPECT_EQ(EVP_PKEY_get_bits(bySubject.get()), 2048);
  EXPECT_FALSE(ENGINE_load_private_key(engine, "Platform EC P256", nullptr, nullptr));  // in "CA"
  // The same subject text missed just above, so only the change of store can explain the hit that
  // follows.
  ASSERT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdStoreName, 0, "CA"));
  EvpPkeyPtr fromCa(ENGINE_load_private_key(engine, "Platform EC P256", nullptr, nullptr));
  EXPECT_TRUE(fromCa);

  // Lookup 2: the friendly name, byte for byte.
  ASSERT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdStoreName, 0, "MY"));
  // The store name had to go back to "MY" first, because the friendly name was set on the
  // certificate there.
  ASSERT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdLookupMethod, 2));
  EvpPkeyPtr byName(ENGINE_load_private_key(engine, "Work Signing Key", nullptr, nullptr));
  EXPECT_TRUE(byName);
  // Differs from the hit above only in case. The lookup by subject was less strict and accepted
  // "rsa signer" in lower case.
  EXPECT_FALSE(ENGINE_load_private_key(engine, "work signing key", nullptr, nullptr));

  // Lookup 3: the container name, wherever the key file is.
  EvpPkeyPtr byContainer(LoadByContainer("other"));
  // The store name is still "MY" while this key was installed with "CA", so a lookup by container
  // does not depend on that setting.
  ASSERT_TRUE(byContainer);
  EXPECT_EQ(EVP_PKEY_get_base_id(byContainer.get()), EVP_PKEY_EC);
  EXPECT_FALSE(LoadByContainer("missing"));
  auto error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, QORCrypt2Lib::CngEngine::kROpenKeyError);
  EXPECT_EQ(error->function, "cng_get_key");
  EXPECT_EQ(error->data, "Error code=0x80090016");
}

// The container name stays the same in all the loads, so only the flag decides the outcome. The
// last load shows that setting it back to 0 takes effect, and that the key found in between is not
// handed out again.
TEST_F(CngEngineTest, StoreFlagsSwitchToMachineKeys) {
  Install("p256", "machine-key", "MY", "", platform::Scope::LocalMachine);
  EXPECT_FALSE(LoadByContainer("machine-key"));
  ASSERT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdStoreFlags, 1));
  EvpPkeyPtr key(LoadByContainer("machine-key"));
  EXPECT_TRUE(key);
  ASSERT_TRUE(Ctrl(QORCrypt2Lib::CngEngine::kCmdStoreFlags, 0));
  EXPECT_FALSE(LoadByContainer("machine-key"));
}

TEST_F(CngEngineTest, DecryptsThroughTheEngine) {
  Install("rsa", "rsa-key");
  EvpPkeyPtr key(LoadByContainer("rsa-key"));
  ASSERT_TRUE(key);
  const std::string secret = "content encryption key";
  const auto plainFile = work.path() / "plain.bin";
  platformtest::WriteText(plainFile, secret);
  // A null oaepMd keeps OpenSSL's default OAEP digest, SHA-1, which the command also uses when
  // rsa_oaep_md is not given.
  struct Case {
    std::string opts;
    int padding;
    const EVP_MD* oaepMd;
  } cases[] = {
      {"-pkeyopt rsa_padding_mode:pkcs1", RSA_PKCS1_PADDING, nullptr},
      {"-pkeyopt rsa_padding_mode:oaep", RSA_PKCS1_OAEP_PADDING, nullptr},
      {"-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256", RSA_PKCS1_OAEP_PADDING, EVP_sha256()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    const auto cipherFile = work.path() / "cipher.bin";
    // The command encrypts with the public key alone, so the private half of the exchange is left
    // to the engine.
    platformtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + pki["rsa"].publicPem.string() + " " +
                      c.opts + " -in " + plainFile.string() + " -out " + cipherFile.string());
    auto cipher = mrvtest::ReadFile(cipherFile.string());
    platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), c.padding), 0);
    if (c.oaepMd) {
      ASSERT_GT(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), c.oaepMd), 0);
    }
    std::vector<std::uint8_t> plain(256);
    // Starts as the capacity, 256 bytes for a 2048-bit key, and ends as the length of the plain
    // text, here 22. Only that many bytes are compared.
    std::size_t len = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, cipher.data(), cipher.size()), 1);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + len), secret);
  }
}

TEST_F(CngEngineTest, LowLevelRsaCallsReachTheKeyLayer) {
  Install("rsa", "rsa-key");
  EvpPkeyPtr key(LoadByContainer("rsa-key"));
  // A borrowed pointer that lives as long as key and must not be freed. The cast is there because
  // the low-level calls take a non-const RSA.
  RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key.get()));
  ASSERT_NE(rsa, nullptr);
  std::vector<std::uint8_t> digest(32, 0x5a), sig(256);
  unsigned int sigLen = 0;
  // RSA_sign wraps the digest in a DigestInfo itself, so the caller passes only the 32 bytes of
  // the hash.
  ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &sigLen, rsa), 1);
  EXPECT_EQ(sigLen, 256u);
  EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), sigLen, rsa), 1);

  // The key layer only signs DigestInfo structures.
  std::vector<std::uint8_t> raw(20, 1);
  // Twenty bytes are the length of a SHA-1 hash, but without the DigestInfo around them the engine
  // cannot tell which hash it is and fails to decode them.
  EXPECT_EQ(RSA_private_encrypt(20, raw.data(), sig.data(), rsa, RSA_PKCS1_PADDING), -1);
  auto error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, QORCrypt2Lib::CngEngine::kRDecodeError);
  EXPECT_EQ(error->function, "cng_rsa_priv_enc");

  // The data is the same as before, yet the reason is now the padding, so the engine checks the
  // padding before it decodes the input.
  EXPECT_EQ(RSA_private_encrypt(20, raw.data(), sig.data(), rsa, RSA_X931_PADDING), -1);
  error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, QORCrypt2Lib::CngEngine::kRUnsupportedPadding);
  EXPECT_EQ(error->data, "padding=5");

  // A SHA-224 DigestInfo has no hash name in the key layer.
  EXPECT_EQ(RSA_sign(NID_sha224, digest.data(), 28, sig.data(), &sigLen, rsa), 0);
  error = TakeEngineError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, QORCrypt2Lib::CngEngine::kRUnsupportedAlgorithmNid);
  // NID_sha224 is 675, which is 0x2a3. The DigestInfo was decoded this time, and the failure comes
  // from the algorithm found in it.
  EXPECT_EQ(error->data, "NID=0x2a3");
}
