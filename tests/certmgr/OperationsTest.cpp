/*
 * Checks signing and decryption through a Session against a SoftHSM2 token, reached through a
 * proxy module that logs the Cryptoki calls and can inject return codes. The fixture opens a
 * read-only session, logs in as the user and picks one RSA and one EC private key. A test then
 * begins an operation, gives it data, and compares the logged calls or lets the openssl tool judge
 * the result. Many operations live in an inner block, because their destructor may still have to
 * end the Cryptoki operation, and that must happen before the log is read.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <memory>

#include "TestToken.h"
#include "certmgr/Objects.h"
#include "certmgr/Operations.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"
#include "certmgr/Session.h"
#include "tests/support/Fixtures.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;
using namespace certmgrtest;

namespace {

// RFC 8017, 9.2 note 1: the DER prefix of a SHA-256 DigestInfo.
const std::vector<unsigned char> kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// A SHA-256 digest has 32 bytes, so the buffer is sized up front and the length that EVP_Digest
// reports is not needed.
std::vector<unsigned char> Sha256(const std::string& text) {
  std::vector<unsigned char> digest(32);
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// Takes the first vector by value, so the constant prefix passed in is copied and stays unchanged.
std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<unsigned char> Bytes(const qorstd::QORArray<unsigned char>& array) {
  return std::vector<unsigned char>(array.begin(), array.end());
}

class OperationsTest : public ::testing::Test {
 protected:
  // Get() comes first because it points SOFTHSM2_CONF at this process's own token copy, which has
  // to be in place before the module is initialised. FindReader may return null, and the assertion
  // stops the set-up before the session would use it.
  void SetUp() override {
    TokenEnvironment::Get();
    Vendor().Reset();
    module_ = LoadModule(MRV_TEST_VENDOR_MODULE);
    Reader* reader = FindReader(*module_);
    ASSERT_NE(reader, nullptr);
    session_.Open(reader, false);
    session_.Login(CKU_USER, Wide(kUserPin));
    keys_ = session_.FindObjects(findPrivateKeys);
    // The ids are those given at import in MakeTokens: 01 is the RSA key and 02 the EC key. The
    // token's third private key, id 03, asks for a login at every use and is passed over here.
    for (auto& key : keys_) {
      auto* privateKey = static_cast<PrivateKey*>(key.get());
      if (Bytes(privateKey->id.GetValue()) == std::vector<unsigned char>{0x01}) rsa_ = privateKey;
      if (Bytes(privateKey->id.GetValue()) == std::vector<unsigned char>{0x02}) ec_ = privateKey;
    }
    ASSERT_NE(rsa_, nullptr);
    ASSERT_NE(ec_, nullptr);
    // Drops the calls made by loading, login and the key search, so that counts and the first line
    // of a kind belong to the test itself.
    Vendor().ClearCalls();
  }

  // Writes digest and signature to fixed names in the process's temporary folder, overwriting
  // those of an earlier call. Standard error is joined to the output so the success message is
  // found on either stream, and both that message and exit status 0 are required.
  bool OpensslVerifies(const std::string& publicKey, const std::vector<unsigned char>& digest,
                       const std::vector<unsigned char>& signature, const std::string& options) {
    WriteFile(TempFile("digest.bin"), digest);
    WriteFile(TempFile("signature.bin"), signature);
    int status = -1;
    std::string out = mrvtest::RunCommand("openssl pkeyutl -verify -pubin -inkey " + publicKey + " -in " +
                                              TempFile("digest.bin") + " -sigfile " +
                                              TempFile("signature.bin") + " " + options + " 2>&1",
                                          &status);
    return status == 0 && out.find("Signature Verified Successfully") != std::string::npos;
  }

  // Members are destroyed in reverse order: the key objects go first, then the session, then the
  // module that both came from. Keep the module declared first.
  std::unique_ptr<PKCS11Module> module_;
  Session session_;
  std::vector<std::unique_ptr<Object>> keys_;
  // Borrowed from keys_, which owns the objects; they stay null until SetUp finds the matching id.
  PrivateKey* rsa_ = nullptr;
  PrivateKey* ec_ = nullptr;
};

}  // namespace

// CKM_RSA_PKCS only pads what it is given, so the caller supplies the whole DigestInfo: 19 prefix
// bytes plus 32 digest bytes make the logged datalen=51. The openssl tool gets the bare digest,
// since with digest:sha256 it builds the DigestInfo itself.
TEST_F(OperationsTest, PkcsSignatureOverDigestInfoVerifiesWithOpenssl) {
  const auto digest = Sha256("content to sign");
  qorstd::QORArray<unsigned char> signature;
  {
    SignOperation operation = session_.BeginSign(CKM_RSA_PKCS, rsa_, nullptr);
    EXPECT_TRUE(operation.IsActive());
    signature = operation.Sign(Concat(kSha256Prefix, digest));
    EXPECT_FALSE(operation.IsActive());
  }
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(OpensslVerifies(TokenEnvironment::Get().rsaPublicPem(), digest, Bytes(signature),
                              "-pkeyopt digest:sha256"));
  // The prefix C_Sign also matches C_SignInit and would match C_SignFinal, so this list pins the
  // full sequence: start, a length query with a null buffer, then the real signature.
  EXPECT_EQ(Vendor().CallLines("C_Sign"),
            (std::vector<std::string>{"C_SignInit mech=1 param= paramlen=0", "C_Sign datalen=51 null",
                                      "C_Sign datalen=51 buffer"}));
  EXPECT_EQ(Vendor().Count("C_SignFinal"), 0);  // completed: not ended again
}

TEST_F(OperationsTest, PssSignatureVerifiesWithOpensslAndPassesItsParameters) {
  const auto digest = Sha256("content to sign");
  // The logged block follows from these values on a little-endian 64-bit platform: CKM_SHA256 is
  // 0x250 and gives 5002 and zeros, the MGF is 2, and the salt length 32 is 0x20. Three 8-byte
  // fields make paramlen=24.
  MechanismParameterRsaPss pss(CKM_SHA256, CKG_MGF1_SHA256, 32);
  auto signature = session_.BeginSign(CKM_RSA_PKCS_PSS, rsa_, &pss).Sign(digest);
  EXPECT_TRUE(
      OpensslVerifies(TokenEnvironment::Get().rsaPublicPem(), digest, Bytes(signature),
                      "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));
  // hashAlg, mgf and sLen as native CK_ULONGs.
  EXPECT_EQ(Vendor().CallLines("C_SignInit").front(),
            "C_SignInit mech=13 param=500200000000000002000000000000002000000000000000 paramlen=24");
}

TEST_F(OperationsTest, PssBlockOfAHashedMechanism) {
  MechanismParameterRsaPss pss(CKM_SHA256, CKG_MGF1_SHA256, 32);
  EXPECT_EQ(Hex(pss.Encode()), "500200000000000002000000000000002000000000000000");
  // This mechanism hashes on the token, so it takes the message and not a digest. The signature is
  // as long as the modulus: 2048 bits are 256 bytes.
  auto signature = session_.BeginSign(CKM_SHA256_RSA_PKCS_PSS, rsa_, &pss).Sign({'a', 'b', 'c'});
  EXPECT_EQ(signature.size(), 256u);
}

TEST_F(OperationsTest, OaepDecryptsOpensslOutput) {
  const std::string plain = "a secret session key";
  WriteFile(TempFile("plain.bin"), std::vector<unsigned char>(plain.begin(), plain.end()));
  certmgrtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + TokenEnvironment::Get().rsaPublicPem() +
                   " -in " + TempFile("plain.bin") + " -out " + TempFile("oaep.bin") +
                   " -pkeyopt rsa_padding_mode:oaep");
  // SHA-1 for both the hash and MGF1 matches what openssl uses for OAEP when no digest option is
  // given, as in the command above. Another hash here would make the decryption fail.
  MechanismParameterRsaOaep oaep(CKM_SHA_1, CKG_MGF1_SHA1);
  std::vector<unsigned char> output;
  {
    DecryptOperation operation = session_.BeginDecrypt(CKM_RSA_PKCS_OAEP, rsa_, &oaep);
    output = Bytes(operation.Decrypt(mrvtest::ReadFile(TempFile("oaep.bin"))));
  }
  EXPECT_EQ(std::string(output.begin(), output.end()), plain);
  const std::string init = Vendor().CallLines("C_DecryptInit").front();
  EXPECT_NE(init.find("mech=9 "), std::string::npos);
  // The hash 544 is 0x220, CKM_SHA_1. The 40 bytes are five 8-byte fields: hash, MGF, source type,
  // source pointer and source length. Without a label the pointer is null and the length 0.
  EXPECT_NE(init.find("paramlen=40 hash=544 mgf=1 source=1 nodata datalen=0"), std::string::npos) << init;
  EXPECT_EQ(Vendor().Count("C_DecryptFinal"), 0);  // a finished decryption is not ended again
}

TEST_F(OperationsTest, PkcsDecryptsOpensslOutput) {
  const std::string plain = "pkcs1 v1.5";
  WriteFile(TempFile("plain15.bin"), std::vector<unsigned char>(plain.begin(), plain.end()));
  certmgrtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + TokenEnvironment::Get().rsaPublicPem() +
                   " -in " + TempFile("plain15.bin") + " -out " + TempFile("pkcs1.bin"));
  auto output =
      session_.BeginDecrypt(CKM_RSA_PKCS, rsa_, nullptr).Decrypt(mrvtest::ReadFile(TempFile("pkcs1.bin")));
  EXPECT_EQ(std::string(output.begin(), output.end()), plain);
}

TEST_F(OperationsTest, EcdsaSignatureVerifiesWithOpenssl) {
  const auto digest = Sha256("ec content");
  // ECDSA takes no parameter, so this block must be dropped on the way to the token; the empty
  // param and paramlen=0 below show that it was.
  MechanismParameterRsaPss ignored(CKM_SHA256, CKG_MGF1_SHA256, 32);
  auto signature = Bytes(session_.BeginSign(CKM_ECDSA, ec_, &ignored).Sign(digest));
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_EQ(Vendor().CallLines("C_SignInit").front(), "C_SignInit mech=4161 param= paramlen=0");

  // Cryptoki returns an ECDSA signature as r and s side by side, 32 bytes each for P-256, while
  // openssl expects a DER sequence. The halves are therefore split at byte 32 and encoded again.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  // ECDSA_SIG_set0 takes over both numbers, so they are released together with sig and must not be
  // freed here.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(signature.data(), 32, nullptr),
                 BN_bin2bn(signature.data() + 32, 32, nullptr));
  // A null pointer makes i2d_ECDSA_SIG allocate the output itself, which is why OPENSSL_free has
  // to release it after the copy.
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig.get(), &der);
  std::vector<unsigned char> derSignature(der, der + length);
  OPENSSL_free(der);
  EXPECT_TRUE(OpensslVerifies(TokenEnvironment::Get().ecPublicPem(), digest, derSignature, ""));
}

TEST_F(OperationsTest, MissingArgumentsAndUnknownMechanisms) {
  struct Case {
    std::function<void()> call;
    const wchar_t* message;
    const wchar_t* parameter;
  };
  MechanismParameterRsaOaep oaep(CKM_SHA_1, CKG_MGF1_SHA1);
  // Pins the exact text and parameter name of every refusal. The wording differs between signing
  // and decryption, so the two cannot share one expectation.
  const Case cases[] = {
      {[&] { session_.BeginSign(CKM_RSA_PKCS, nullptr, nullptr); }, L"key == NULL", L"key"},
      {[&] { session_.BeginDecrypt(CKM_RSA_PKCS, nullptr, nullptr); }, L"key must not be null", L"key"},
      {[&] { session_.BeginSign(CKM_RSA_PKCS_PSS, rsa_, nullptr); },
       L"mechanismParam == NULL for mechanism with parameter", L"mechanismParam"},
      {[&] { session_.BeginSign(CKM_SHA512_RSA_PKCS_PSS, rsa_, nullptr); },
       L"mechanismParam == NULL for mechanism with parameter", L"mechanismParam"},
      {[&] { session_.BeginDecrypt(CKM_RSA_PKCS_OAEP, rsa_, nullptr); },
       L"RSA OAEP requires a mechanism param", L"mechParam"},
      {[&] { session_.BeginSign(CKM_RSA_PKCS, rsa_, nullptr).Sign({}); }, L"data is empty", L"data"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << Narrow(c.message);
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.GetMessage(), c.message);
      EXPECT_EQ(e.GetParameterName(), c.parameter);
      // Both codes are zero because these refusals come from the argument checks and not from a
      // Cryptoki return value.
      EXPECT_EQ(e.GetErrorNumber(), 0);
      EXPECT_EQ(e.GetCryptokiCode(), 0u);
    }
  }
  try {
    session_.BeginSign(CKM_SHA224_RSA_PKCS, rsa_, nullptr);
    FAIL();
  } catch (const NotImplemented& e) {
    EXPECT_EQ(e.GetWhat(), L"Session::Sign mechanism");
  }
  try {
    // A parameter block is passed along, so the refusal can only be about the mechanism and not
    // about a missing parameter.
    session_.BeginDecrypt(CKM_RSA_X_509, rsa_, &oaep);
    FAIL();
  } catch (const NotImplemented& e) {
    EXPECT_EQ(e.GetWhat(), L"En/Decryption mechanism");
  }
  EXPECT_EQ(Vendor().Count("C_SignInit"), 1);  // only the empty-data case started
}

TEST_F(OperationsTest, OaepBlockPointsAtItsSourceData) {
  MechanismParameterRsaOaep withLabel(CKM_SHA256, CKG_MGF1_SHA256, {'L', 'B'});
  auto block = withLabel.Encode();
  ASSERT_EQ(block.size(), sizeof(CK_RSA_PKCS_OAEP_PARAMS));
  CK_RSA_PKCS_OAEP_PARAMS params;
  // Copies the bytes into a real structure instead of casting the byte buffer, which need not be
  // aligned for it.
  std::memcpy(&params, block.data(), sizeof params);
  EXPECT_EQ(params.hashAlg, static_cast<CK_MECHANISM_TYPE>(CKM_SHA256));
  EXPECT_EQ(params.source, static_cast<CK_RSA_PKCS_OAEP_SOURCE_TYPE>(CKZ_DATA_SPECIFIED));
  // The block holds a pointer into withLabel and no copy of the label, so the parameter object
  // must outlive every use of its encoded block.
  EXPECT_EQ(params.pSourceData, withLabel.sourceData.data());
  EXPECT_EQ(params.ulSourceDataLen, 2u);
}

TEST_F(OperationsTest, SignAnswerBufferTooSmallKeepsTheOperationForItsEnd) {
  // Skipping one call lets the length query through and makes the second call, the one with the
  // buffer, fail.
  Vendor().Inject("C_Sign", 1, CKR_BUFFER_TOO_SMALL);
  {
    SignOperation operation = session_.BeginSign(CKM_RSA_PKCS, rsa_, nullptr);
    try {
      operation.Sign(Concat(kSha256Prefix, Sha256("x")));
      FAIL();
    } catch (const InternalError& e) {
      EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_BUFFER_TOO_SMALL));
      EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_Sign");
    }
    EXPECT_TRUE(operation.IsActive());
  }
  // Since Sign left the operation active, the destructor tries to end it. The answer 145 is 0x91,
  // CKR_OPERATION_NOT_INITIALIZED, and it does not surface as an exception.
  EXPECT_EQ(Vendor().CallLines("C_SignFinal").front(), "C_SignFinal null rv=145");
}

// Unlike a buffer that is too small, this code counts as the end of the operation, so the
// destructor has nothing left to finish.
TEST_F(OperationsTest, SignErrorEndsTheOperation) {
  Vendor().Inject("C_Sign", 0, CKR_DATA_LEN_RANGE);
  {
    SignOperation operation = session_.BeginSign(CKM_RSA_PKCS, rsa_, nullptr);
    EXPECT_THROW(operation.Sign({1, 2, 3}), InternalError);
    EXPECT_FALSE(operation.IsActive());
  }
  EXPECT_EQ(Vendor().Count("C_SignFinal"), 0);
}

TEST_F(OperationsTest, UnusedSignOperationIsEnded) {
  { SignOperation operation = session_.BeginSign(CKM_SHA256_RSA_PKCS, rsa_, nullptr); }
  // Ending an unused multi-part signature takes two calls: a null buffer only asks for the length,
  // and the call with a buffer closes the operation.
  EXPECT_EQ(Vendor().CallLines("C_SignFinal"),
            (std::vector<std::string>{"C_SignFinal null rv=0", "C_SignFinal buffer rv=0"}));
  // The session is free for the next operation.
  EXPECT_EQ(session_.BeginSign(CKM_ECDSA, ec_, nullptr).Sign(Sha256("next")).size(), 64u);

  // SoftHSM2 refuses C_SignFinal for a single-part mechanism; the refusal is dropped.
  Vendor().ClearCalls();
  { SignOperation operation = session_.BeginSign(CKM_ECDSA, ec_, nullptr); }
  EXPECT_EQ(Vendor().CallLines("C_SignFinal"), (std::vector<std::string>{"C_SignFinal null rv=145"}));
}

TEST_F(OperationsTest, SignFinalAnswersThatCountAsEnded) {
  for (CK_RV rv : {CKR_DATA_INVALID, CKR_DATA_LEN_RANGE}) {
    Vendor().ClearCalls();
    Vendor().Inject("C_SignFinal", 0, rv);
    { SignOperation operation = session_.BeginSign(CKM_SHA256_RSA_PKCS, rsa_, nullptr); }
    // One call is enough here: after either code the destructor does not go on to the call with a
    // buffer.
    EXPECT_EQ(Vendor().Count("C_SignFinal"), 1);
    // The injected answer left the real operation open; end it for the next round.
    CK_ULONG length = 0;
    // Goes straight to the function table with the same pair of calls, length first and then
    // buffer. Without it the next BeginSign would meet an operation that is still active.
    session_.Functions()->C_SignFinal(session_.GetHandle(), nullptr, &length);
    std::vector<unsigned char> buffer(length);
    session_.Functions()->C_SignFinal(session_.GetHandle(), buffer.data(), &length);
  }
}

TEST_F(OperationsTest, DecryptAnswerBufferTooSmallIsEndedWithDecryptFinal) {
  Vendor().Inject("C_Decrypt", 1, CKR_BUFFER_TOO_SMALL);
  {
    DecryptOperation operation = session_.BeginDecrypt(CKM_RSA_PKCS, rsa_, nullptr);
    try {
      operation.Decrypt(std::vector<unsigned char>(256, 1));
      FAIL();
    } catch (const InternalError& e) {
      EXPECT_EQ(e.GetMessage(), L"Unhandled rv of C_Decrypt");
    }
    EXPECT_TRUE(operation.IsActive());
  }
  // Decryption is ended with a buffer of 512 bytes at once, without the null length query that
  // signing uses.
  EXPECT_EQ(Vendor().CallLines("C_DecryptFinal").front(), "C_DecryptFinal len=512");
}

TEST_F(OperationsTest, RemovedTokenWhileEndingADecryptionClosesTheSession) {
  {
    DecryptOperation operation = session_.BeginDecrypt(CKM_RSA_PKCS, rsa_, nullptr);
    // Injected after the operation has begun, so it hits the call made by the destructor. The
    // error cannot be thrown from there; its visible effect is that the session is closed.
    Vendor().Inject("C_DecryptFinal", 0, CKR_DEVICE_REMOVED);
  }
  EXPECT_EQ(Vendor().Count("C_DecryptFinal"), 1);
  EXPECT_FALSE(session_.IsOpen());
}

TEST_F(OperationsTest, RemovedTokenDuringSigningClosesTheSession) {
  Vendor().Inject("C_Sign", 0, CKR_DEVICE_REMOVED);
  {
    SignOperation operation = session_.BeginSign(CKM_ECDSA, ec_, nullptr);
    try {
      operation.Sign(Sha256("gone"));
      FAIL();
    } catch (const CardError& e) {
      EXPECT_EQ(e.GetDescription(), L"Cryptoki error: Card removed");
    }
  }
  EXPECT_FALSE(session_.IsOpen());
  // With the session gone there is nothing to end, so the operation's destructor makes no further
  // call.
  EXPECT_EQ(Vendor().Count("C_SignFinal"), 0);
}
