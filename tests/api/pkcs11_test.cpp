// The PKCS#11 store through the exports: a SoftHSM2 token whose module the test hands to
// the PKCS#11 manager; signatures judged by openssl, and no session left logged in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "tests/QORCrypt2/pkcs11store_token.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/PadesApiSupport.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SoftHsm.h"
#include "tests/support/Tools.h"

namespace {

using namespace apitest;

// The token of the crypto core's PKCS#11 tests (ee-rsa as 01, ee-ec as 02), its module
// handed to the manager, the PIN answered by a host callback.
class Pkcs11StoreTest : public tokentest::TokenTest {
 protected:
  // Whether the token is logged in for this process: a new session shows the login state
  // every session of the application shares.
  bool TokenLoggedIn() const {
    void* library = dlopen(mrvtest::SoftHsm::ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    if (library == nullptr) return true;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    EXPECT_EQ(getList(&functions), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(functions->C_OpenSession(hsm_->Slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(functions->C_GetSessionInfo(session, &info), CKR_OK);
    functions->C_CloseSession(session);
    dlclose(library);
    return info.state != CKS_RO_PUBLIC_SESSION;
  }

  static Store OpenTokens() {
    MrvStoreHandle* store = nullptr;
    EXPECT_EQ(MrvOpenPkcs11CertStore(&store), MRV_OK);
    return Store(store);
  }
};

TEST_F(Pkcs11StoreTest, SignsWithTokenKeysAndLogsOutAfterwards) {
  Store store = OpenTokens();
  std::uint32_t count = 0;
  ASSERT_EQ(MrvGetCountCertificates(store.get(), &count), MRV_OK);
  EXPECT_EQ(count, 2u);
  const std::vector<std::uint8_t> content(20000, 0x11);
  const std::string content64 = Base64Of(content);
  for (const char* name : {"ee-rsa.pem", "ee-ec.pem"}) {
    SCOPED_TRACE(name);
    char* signature = nullptr;
    ASSERT_EQ(MrvSignCmsDetached(store.get(), FixtureText(name).c_str(), content64.c_str(), &signature),
              MRV_OK);
    EXPECT_EQ(OpensslVerifyCms(TakeText(signature), content, true), "");
    EXPECT_FALSE(TokenLoggedIn());
  }
  // The probe sees a login.
  QORCertMgrc::Card& card = QORCrypt2Lib::Pkcs11Manager::GetInstance().GetSelectedCard();
  card.Login(CKU_USER);
  EXPECT_TRUE(TokenLoggedIn());
  card.Logout();
  EXPECT_FALSE(TokenLoggedIn());
}

TEST_F(Pkcs11StoreTest, CadesSignaturesAndTimeStampFailures) {
  Store store = OpenTokens();
  const std::vector<std::uint8_t> content(777, 0x21);
  const std::string content64 = Base64Of(content);
  char* signature = nullptr;
  ASSERT_EQ(MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store.get(), FixtureText("ee-ec.pem").c_str(),
                                 content64.c_str(), &signature),
            MRV_OK);
  EXPECT_EQ(OpensslVerifyCms(TakeText(signature), content, true), "");
  EXPECT_FALSE(TokenLoggedIn());
  // A time-stamp authority that cannot be reached fails the signature after the key signed.
  MrvTimeStampOptions options{};
  options.transportKind = MRV_TRANSPORT_CURL;
  const std::wstring unreachable = L"http://127.0.0.1:" + std::to_wstring(mrvtest::FreePort()) + L"/tsa";
  options.url = unreachable.c_str();
  ASSERT_EQ(MrvSetTimeStampOptions(&options), MRV_OK);
  signature = nullptr;
  EXPECT_EQ(MrvSignCadesDetached(MRV_PROFILE_CADES_T, store.get(), FixtureText("ee-rsa.pem").c_str(),
                                 content64.c_str(), &signature) &
                MRV_FAMILY_MASK,
            MRV_FAMILY_HTTP);
  EXPECT_EQ(signature, nullptr);
  EXPECT_FALSE(TokenLoggedIn());
  options.transportKind = 0;
  EXPECT_EQ(MrvSetTimeStampOptions(&options), MRV_NTE_INVALID_PARAMETER);
}

TEST_F(Pkcs11StoreTest, AFailedSignatureLogsOutToo) {
  Store store = OpenTokens();
  const std::string content64 = Base64Of({1, 2, 3});
  tokentest::CallbackPin() = "9999";  // wrong PIN
  char* signature = nullptr;
  EXPECT_EQ(MrvSignCms(store.get(), FixtureText("ee-rsa.pem").c_str(), content64.c_str(), &signature),
            static_cast<std::int32_t>(0x87810082u));
  EXPECT_EQ(signature, nullptr);
  EXPECT_FALSE(TokenLoggedIn());
  // Empty content fails after the key was attached (and the card logged in).
  tokentest::CallbackPin() = hsm_->UserPin();
  EXPECT_EQ(MrvSignCms(store.get(), FixtureText("ee-rsa.pem").c_str(), "", &signature),
            static_cast<std::int32_t>(0x87810079u));
  EXPECT_FALSE(TokenLoggedIn());
  // A certificate the token has no key for.
  EXPECT_EQ(MrvSignCms(store.get(), FixtureText("ee-qc.pem").c_str(), content64.c_str(), &signature) &
                MRV_FAMILY_MASK,
            MRV_FAMILY_CRYPT);
  EXPECT_FALSE(TokenLoggedIn());
}

// A PIN from the host's callback that is not UTF-8 text is the wrong PIN, never a cancel
// and never an empty PIN; the token is not logged in, and the right PIN signs afterwards.
TEST_F(Pkcs11StoreTest, APinThatIsNoTextIsTheWrongPin) {
  Store store = OpenTokens();
  const std::vector<std::uint8_t> content{1, 2, 3};
  const std::string content64 = Base64Of(content);
  for (const char* pin : {"\xff", "caf\xe9", "12\xc3\x28"}) {
    tokentest::CallbackPin() = pin;
    char* signature = nullptr;
    EXPECT_EQ(MrvSignCms(store.get(), FixtureText("ee-ec.pem").c_str(), content64.c_str(), &signature),
              static_cast<std::int32_t>(0x87810082u));
    EXPECT_EQ(signature, nullptr);
    EXPECT_FALSE(TokenLoggedIn());
  }
  tokentest::CallbackPin() = hsm_->UserPin();
  char* signature = nullptr;
  ASSERT_EQ(MrvSignCmsDetached(store.get(), FixtureText("ee-ec.pem").c_str(), content64.c_str(), &signature),
            MRV_OK);
  EXPECT_EQ(OpensslVerifyCms(TakeText(signature), content, true), "");
}

TEST(Pkcs11StoreWithoutModule, OpeningIsRefused) {
  MrvStoreHandle* store = nullptr;
  EXPECT_EQ(MrvOpenPkcs11CertStore(&store), static_cast<std::int32_t>(0x87810064u));
  EXPECT_EQ(store, nullptr);
}

TEST_F(Pkcs11StoreTest, PadesSignaturesWithTokenKeys) {
  MRV_REQUIRE_TOOL("pdfsig");
  Store store = OpenTokens();
  const std::string input = padesapi::SamplePdf();
  const std::string pdf = padesapi::Base64Of(input);
  for (std::int32_t profile : {MRV_PADES_BES, MRV_PADES_BASIC}) {
    for (const char* name : {"ee-rsa.pem", "ee-ec.pem"}) {
      SCOPED_TRACE(std::string(name) + " profile " + std::to_string(profile));
      MrvPdfSignOptions options{};
      options.profile = profile;
      char* signedPdf = nullptr;
      ASSERT_EQ(MrvSignPades(&options, store.get(), FixtureText(name).c_str(), pdf.c_str(), &signedPdf),
                MRV_OK);
      const std::string output = padesapi::FromBase64Text(TakeText(signedPdf));
      EXPECT_EQ(output.compare(0, input.size(), input), 0);
      const std::vector<std::string> report = padesapi::PdfSig(output);
      ASSERT_EQ(report.size(), 1u);
      EXPECT_NE(report.front().find("Signature is Valid."), std::string::npos) << report.front();
      EXPECT_FALSE(TokenLoggedIn());
    }
  }
}

}  // namespace
