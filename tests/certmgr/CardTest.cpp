/*
 * Logs in, signs, decrypts and moves Card objects against a scriptable PKCS#11 module, checking
 * both the outcome and the log of C_ calls that reached it. SetUp resets the module's control
 * object, Load then picks an identity, loads the module and finds the reader, and the tests build
 * their cards on that reader. A PIN comes from a scripted dialog, the simulated keypad or the
 * fixed reader PIN, and the tests tell these ways apart by the logged arguments and the dialogs'
 * own records. Settings that outlive a card are put back in TearDown.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TestToken.h"
#include "certmgr/Card.h"
#include "certmgr/CarvelloModule.h"
#include "certmgr/Objects.h"
#include "certmgr/Operations.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;
using namespace certmgrtest;

namespace {

// Once a creator for this class is registered, Card logs in with the PIN from SetFixedReaderPin
// and needs no dialog.
class FixedPinReader : public Extensions::ReaderInfo {
 public:
  bool UsesFixedPin() override { return true; }
};

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenEnvironment::Get();
    Vendor().Reset();
  }
  // Both settings are static and would leak into later tests: a registered FixedPinReader would
  // bypass their dialogs, and FixedReaderPinIsASetting counts on this starting PIN.
  void TearDown() override {
    Extensions::Factory<Reader>::ClearCreators();
    Card::SetFixedReaderPin(L"kelt");
  }

  // The log is cleared last, so calls made while loading the module and finding the reader do not
  // count in a test. Identity 1 makes the module pass for the vendor middleware.
  void Load(int identity = 0) {
    Vendor().SetIdentity(identity);
    module_ = LoadModule(MRV_TEST_VENDOR_MODULE);
    reader_ = FindReader(*module_);
    ASSERT_NE(reader_, nullptr);
    Vendor().ClearCalls();
  }

  // Gives a borrowed pointer that is valid only while the vector holds the object, or null if no
  // private key has exactly this one-byte id. Objects of other classes fail the cast and are
  // skipped.
  PrivateKey* KeyWithId(std::vector<std::unique_ptr<Object>>& objects, unsigned char id) {
    for (auto& object : objects) {
      auto* key = dynamic_cast<PrivateKey*>(object.get());
      if (key != nullptr && key->id.GetValue() == qorstd::QORArray<unsigned char>{id}) return key;
    }
    return nullptr;
  }

  std::unique_ptr<PKCS11Module> module_;
  Reader* reader_ = nullptr;
};

}  // namespace

TEST_F(CardTest, LoginAsksThePinDialogWithTheKindOfPin) {
  Load();
  ScriptedPinDialog dialog({Wide(kUserPin), L"00000000"});
  // The second argument asks for a read-write session, hence the CKS_RW state expected after the
  // login.
  Card card(reader_, true, &dialog, nullptr);
  card.Login(CKU_USER);
  EXPECT_EQ(card.GetSession().GetSessionInfo().state, static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
  card.Logout();
  EXPECT_THROW(card.Login(CKU_SO), NotAuthorized);
  // The second number is the dialog's own kind of PIN, 1 for the user and 2 for the security
  // officer; the CKU_ values in the log below are 1 and 0.
  EXPECT_EQ(dialog.requests, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
  EXPECT_EQ(dialog.clears, 2);  // the PIN is wiped after each login, also after a refused one
  EXPECT_EQ(Vendor().CallLines("C_Login"),
            (std::vector<std::string>{"C_Login user=1 pin=313233343536 len=6",
                                      "C_Login user=0 pin=3030303030303030 len=8"}));
}

TEST_F(CardTest, CancelledOrMissingDialogMakesNoLoginCall) {
  Load();
  // An empty answer from the dialog means the user cancelled.
  ScriptedPinDialog cancelling({L""});
  Card card(reader_, false, &cancelling, nullptr);
  EXPECT_THROW(card.Login(CKU_USER), UserCancelled);
  Card noDialog(reader_, false, nullptr, nullptr);
  try {
    noDialog.Login(CKU_USER);
    FAIL();
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(e.GetMessage(), L"PinDialog not set");
  }
  EXPECT_EQ(Vendor().Count("C_Login"), 0);
}

// Wrong PINs give the mapped codes until the token reports the PIN locked.
TEST_F(CardTest, WrongPinsUntilTheTokenLocksThePin) {
  Load();
  Vendor().SetPinTries(3);
  ScriptedPinDialog dialog({L"1111", L"2222", L"3333", Wide(kUserPin)});
  Card card(reader_, false, &dialog, nullptr);
  // The third wrong PIN uses up the tries but still answers CKR_PIN_INCORRECT; CKR_PIN_LOCKED
  // comes only with the fourth login.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      card.Login(CKU_USER);
      FAIL();
    } catch (const NotAuthorized& e) {
      EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_PIN_INCORRECT));
      EXPECT_FALSE(e.IsSecurityOfficerPin());
    }
  }
  EXPECT_NE(card.GetTokenInfo().flags & CKF_USER_PIN_LOCKED, 0u);
  try {
    card.Login(CKU_USER);  // even the right PIN
    FAIL();
  } catch (const NotAuthorized& e) {
    EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_PIN_LOCKED));
  }
}

TEST_F(CardTest, PinPadNoticeIsHiddenEvenWhenTheLoginFails) {
  Load();
  Vendor().SetPinPad(true, "999999");  // the keypad "types" a wrong PIN
  RecordingPinPadDialog notice;
  ScriptedPinDialog dialog({});
  Card card(reader_, false, &dialog, &notice);
  EXPECT_THROW(card.Login(CKU_USER), NotAuthorized);
  EXPECT_EQ(notice.events, (std::vector<std::string>{"show 0 1", "hide"}));
  // A null PIN of length 0 tells the token to take the PIN from its own keypad.
  EXPECT_EQ(Vendor().CallLines("C_Login"), (std::vector<std::string>{"C_Login user=1 pin=null len=0"}));
  // A keypad login leaves the PIN dialog alone, even though the card has one.
  EXPECT_TRUE(dialog.requests.empty());

  Vendor().SetPinPad(true, kUserPin);
  notice.events.clear();
  card.Login(CKU_USER);
  EXPECT_EQ(notice.events, (std::vector<std::string>{"show 0 1", "hide"}));

  // The PIN dialog does not stand in for a missing notice: with a keypad the login is refused
  // without one.
  Card noNotice(reader_, false, &dialog, nullptr);
  try {
    noNotice.Login(CKU_USER);
    FAIL();
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(e.GetMessage(), L"PinPadDialog not set");
  }
}

// A notice that fails to hide, during a failed or a successful login, must not end
// the process (the hide runs from a destructor).
TEST_F(CardTest, PinPadNoticeThatThrowsOnHideDoesNotEndTheProcess) {
  struct ThrowingNotice : RecordingPinPadDialog {
    void Hide() override {
      // Records first and throws afterwards, so the events still prove that the hide was reached.
      RecordingPinPadDialog::Hide();
      throw std::runtime_error("notice gone");
    }
  };
  Load();
  ThrowingNotice notice;
  Card card(reader_, false, nullptr, &notice);
  Vendor().SetPinPad(true, "999999");
  // NotAuthorized is already unwinding the stack when Hide throws. A second exception leaving the
  // destructor would call std::terminate, so it has to be swallowed there, and the caller sees the
  // login error.
  EXPECT_THROW(card.Login(CKU_USER), NotAuthorized);
  Vendor().SetPinPad(true, kUserPin);
  // Destructors are noexcept by default, so a throwing hide would end the process after a
  // successful login too.
  EXPECT_NO_THROW(card.Login(CKU_USER));
  EXPECT_EQ(notice.events, (std::vector<std::string>{"show 0 1", "hide", "show 0 1", "hide"}));
  card.Logout();
}

TEST_F(CardTest, VendorMiddlewareLogsInWithoutNoticeThroughThePseudoLogin) {
  Load(1);
  Vendor().SetPinPad(true, kUserPin);
  RecordingPinPadDialog notice;
  Card card(reader_, true, nullptr, &notice);
  card.Login(CKU_USER);
  EXPECT_TRUE(notice.events.empty());
  // The user's login goes through the module's extra function alone, and C_Login is not called.
  EXPECT_EQ(Vendor().Count("C_PINPadPseudoLogin"), 1);
  EXPECT_EQ(Vendor().Count("C_Login"), 0);
  card.Logout();

  // The security officer logs in through C_Login without a PIN.
  Vendor().SetPinPad(true, kSoPin);
  card.Login(CKU_SO);
  EXPECT_EQ(Vendor().CallLines("C_Login"), (std::vector<std::string>{"C_Login user=0 pin=null len=0"}));
  EXPECT_TRUE(notice.events.empty());
  card.Logout();
}

TEST_F(CardTest, VendorMiddlewareWithoutExtensionCannotUseThePinPad) {
  ProxyControl noPad(MRV_TEST_VENDOR_NOPAD_MODULE);
  // This module has its own control object, which SetUp does not reset, and its calls do not
  // appear in Vendor()'s log.
  noPad.Reset();
  noPad.SetIdentity(1);
  noPad.SetPinPad(true, kUserPin);
  auto module = LoadModule(MRV_TEST_VENDOR_NOPAD_MODULE);
  RecordingPinPadDialog notice;
  // The card is declared after the module, so it is destroyed first, while the module is still
  // loaded.
  Card card(FindReader(*module), false, nullptr, &notice);
  try {
    card.Login(CKU_USER);
    FAIL();
  } catch (const InvalidOperation& e) {
    // A notice was passed in, yet it does not help: this middleware needs the extension function,
    // and the login stops before any C_Login.
    EXPECT_EQ(e.GetMessage(), L"PinPadDialog not set (set for Starcos Quarrin)");
  }
  EXPECT_EQ(noPad.Count("C_Login"), 0);
}

TEST_F(CardTest, FixedReaderPinIsASetting) {
  Load();
  // Registered after Load has found the reader and still effective, so the extension is looked up
  // later than that.
  Extensions::Factory<Reader>::RegisterCreator<Extensions::ReaderInfo>(
      [](Reader&) -> std::unique_ptr<Extensions::ExtensionBase> {
        return std::make_unique<FixedPinReader>();
      });
  Card card(reader_, false, nullptr, nullptr);
  EXPECT_THROW(card.Login(CKU_USER), NotAuthorized);  // "kelt" is not this token's PIN
  // The same card uses the new PIN at its next login, so the setting is read at login and not when
  // the card is built.
  Card::SetFixedReaderPin(Wide(kUserPin));
  card.Login(CKU_USER);
  EXPECT_EQ(Vendor().CallLines("C_Login"),
            (std::vector<std::string>{"C_Login user=1 pin=6b656c74 len=4",
                                      "C_Login user=1 pin=313233343536 len=6"}));
}

TEST_F(CardTest, AlwaysAuthenticateKeyAsksForThePinAgainBetweenStartAndSignature) {
  Load();
  // The third PIN is a spare: if the ordinary key asked as well, the request count would show it.
  ScriptedPinDialog dialog({Wide(kUserPin), Wide(kUserPin), Wide(kUserPin)});
  Card card(reader_, false, &dialog, nullptr);
  card.Login(CKU_USER);
  auto keys = card.FindObjects(findPrivateKeys);
  PrivateKey* always = KeyWithId(keys, 0x03);
  PrivateKey* ordinary = KeyWithId(keys, 0x02);
  ASSERT_NE(always, nullptr);
  ASSERT_NE(ordinary, nullptr);
  ASSERT_TRUE(always->alwaysAuthenticate.GetValue());
  // Drops the first login from the log, so that only calls made by Sign are searched below.
  Vendor().ClearCalls();

  std::vector<unsigned char> digest(32, 0x5A);
  // Cryptoki returns an ECDSA signature as r and s side by side, here 32 bytes each.
  EXPECT_EQ(card.Sign(CKM_ECDSA, always, digest, nullptr).size(), 64u);
  EXPECT_EQ(dialog.requests.size(), 2u);
  // The dialog gets the same request as for a normal user login, while the token sees user type 2,
  // CKU_CONTEXT_SPECIFIC.
  EXPECT_EQ(dialog.requests[1], std::make_pair(0, 1));
  std::string calls = Vendor().Calls();
  // Cryptoki accepts the context-specific login only once the operation has been started, so the
  // order matters. The blank in "C_Sign " keeps the search from matching C_SignInit.
  std::size_t init = calls.find("C_SignInit"), login = calls.find("C_Login user=2"),
              sign = calls.find("C_Sign ");
  ASSERT_NE(login, std::string::npos) << calls;
  EXPECT_LT(init, login);
  EXPECT_LT(login, sign);

  EXPECT_EQ(card.Sign(CKM_ECDSA, ordinary, digest, nullptr).size(), 64u);
  EXPECT_EQ(dialog.requests.size(), 2u);
  card.Logout();
}

TEST_F(CardTest, KeyWithoutAlwaysAuthenticateValueCannotSign) {
  Load();
  // Hidden before FindObjects reads the key, so alwaysAuthenticate stays unset and Sign throws
  // when it asks for the value.
  Vendor().HideAttribute(CKA_ALWAYS_AUTHENTICATE);
  ScriptedPinDialog dialog({Wide(kUserPin)});
  Card card(reader_, false, &dialog, nullptr);
  card.Login(CKU_USER);
  auto keys = card.FindObjects(findPrivateKeys);
  PrivateKey* key = KeyWithId(keys, 0x02);
  ASSERT_NE(key, nullptr);
  Vendor().ClearCalls();
  try {
    card.Sign(CKM_ECDSA, key, std::vector<unsigned char>(32, 1), nullptr);
    FAIL();
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(e.GetMessage(), L"Attempted to get value of unset attribute");
  }
  // The value is read after C_SignInit. Without this closing call the session would keep an active
  // operation, and the next C_SignInit on it would fail.
  EXPECT_EQ(Vendor().Count("C_SignFinal"), 1);  // the started operation is ended
  EXPECT_THROW(card.Sign(CKM_ECDSA, nullptr, {1}, nullptr), InvalidArgument);
}

TEST_F(CardTest, DecryptsWithAPrivateKey) {
  Load();
  const std::string plain = "card decrypt";
  WriteFile(TempFile("card-plain.bin"), std::vector<unsigned char>(plain.begin(), plain.end()));
  // Encrypts with the public half outside the module, so the plain text can come back only through
  // the token's private key.
  certmgrtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + TokenEnvironment::Get().rsaPublicPem() +
                   " -in " + TempFile("card-plain.bin") + " -out " + TempFile("card-enc.bin") +
                   " -pkeyopt rsa_padding_mode:oaep");
  ScriptedPinDialog dialog({Wide(kUserPin)});
  Card card(reader_, false, &dialog, nullptr);
  card.Login(CKU_USER);
  auto keys = card.FindObjects(findPrivateKeys);
  // Must match the OpenSSL command, whose OAEP default is SHA-1 for both the hash and the mask
  // function.
  MechanismParameterRsaOaep oaep(CKM_SHA_1, CKG_MGF1_SHA1);
  std::ifstream in(TempFile("card-enc.bin"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<unsigned char> cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto output = card.Decrypt(CKM_RSA_PKCS_OAEP, KeyWithId(keys, 0x01), cipher, &oaep);
  EXPECT_EQ(std::string(output.begin(), output.end()), plain);
}

TEST_F(CardTest, DestroyingACardOfARemovedTokenIsQuiet) {
  Load();
  {
    Card card = reader_->CreateCard(false);
    EXPECT_TRUE(card.GetSession().IsOpen());
    EXPECT_EQ(card.GetPinDialog(), nullptr);
    // The error strikes when the card leaves the block. Its destructor must swallow it, since an
    // exception from there would end the process.
    Vendor().Inject("C_CloseSession", 0, CKR_DEVICE_REMOVED);
  }
  EXPECT_EQ(Vendor().Count("C_CloseSession"), 1);
  {
    Card card = reader_->CreateCard(false);
    // The same holds for an error that does not mean a removed token.
    Vendor().Inject("C_CloseSession", 0, CKR_FUNCTION_FAILED);
  }
  EXPECT_EQ(Vendor().Count("C_CloseSession"), 2);
}

TEST_F(CardTest, MovingACardIntoAnotherClosesTheReplacedSession) {
  Load();
  ScriptedPinDialog dialog({});
  Card selected(reader_, false, &dialog, nullptr);
  // Both handles are noted before the move, because afterwards the moved-from card has no session
  // to ask.
  const CK_SESSION_HANDLE first = selected.GetSession().GetHandle();
  Card next = reader_->CreateCard(true);
  const CK_SESSION_HANDLE second = next.GetSession().GetHandle();
  Vendor().ClearCalls();
  selected = std::move(next);
  // Only the replaced session is closed; the one moved in stays open under its old handle.
  EXPECT_EQ(Vendor().Count("C_CloseSession"), 1);
  EXPECT_EQ(selected.GetSession().GetHandle(), second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(next.GetSession().IsOpen());  // NOLINT: moved-from card is empty
  // The dialog moves along with the session: the new card had none, so the earlier dialog is gone.
  EXPECT_EQ(selected.GetPinDialog(), nullptr);

  Card empty;
  // A default-built card has no session, so moving it in closes the current one, which makes the
  // second close, and leaves a card that refuses to log in.
  selected = std::move(empty);  // deselect
  EXPECT_FALSE(selected.GetSession().IsOpen());
  EXPECT_EQ(Vendor().Count("C_CloseSession"), 2);
  EXPECT_THROW(selected.Login(CKU_USER), InvalidOperation);
}
