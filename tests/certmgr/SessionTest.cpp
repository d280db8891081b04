/*
 * Checks the session life cycle, login and object search against a SoftHSM2 token, with return
 * codes injected through the proxy module where the token would not produce them. The fixture
 * supplies a loaded module and a reader, and each test opens its own sessions on a reader. Return
 * codes are followed from the Cryptoki call to the exception type and to whether the session stays
 * open. Searches are followed from the logged template to the typed objects that come back.
 */
#include <gtest/gtest.h>

#include "TestToken.h"
#include "certmgr/Objects.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"
#include "certmgr/Session.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;
using namespace certmgrtest;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenEnvironment::Get();
    Vendor().Reset();
    module_ = LoadModule(MRV_TEST_VENDOR_MODULE);
    reader_ = FindReader(*module_);
    ASSERT_NE(reader_, nullptr);
    // Loading the module already makes calls; clearing them here lets the tests compare whole
    // lists of log lines.
    Vendor().ClearCalls();
  }

  // A session object made directly through Cryptoki (it ends with the session).
  void CreateObject(Session& session, std::vector<CK_ATTRIBUTE> attributes) {
    CK_OBJECT_HANDLE handle = 0;
    // The assertion leaves only this helper, so a refused object is reported as a failure while
    // the calling test runs on.
    ASSERT_EQ(session.Functions()->C_CreateObject(session.GetHandle(), attributes.data(), attributes.size(),
                                                  &handle),
              CKR_OK);
  }

  std::unique_ptr<PKCS11Module> module_;
  // Borrowed from module_, so it is valid only as long as that module is loaded.
  Reader* reader_ = nullptr;
};

}  // namespace

TEST_F(SessionTest, OpensReadOnlyOrReadWrite) {
  Session readOnly;
  EXPECT_FALSE(readOnly.IsOpen());
  readOnly.Open(reader_, false);
  EXPECT_TRUE(readOnly.IsOpen());
  Session readWrite;
  readWrite.Open(reader_, true);
  // Cryptoki requires CKF_SERIAL_SESSION, 4, on every open; a writable session adds
  // CKF_RW_SESSION, 2, which gives 6.
  EXPECT_EQ(Vendor().CallLines("C_OpenSession"),
            (std::vector<std::string>{"C_OpenSession flags=4", "C_OpenSession flags=6"}));
  EXPECT_EQ(readOnly.GetSessionInfo().flags & CKF_RW_SESSION, 0u);
  EXPECT_EQ(readWrite.GetSessionInfo().flags & CKF_RW_SESSION, static_cast<CK_FLAGS>(CKF_RW_SESSION));
  EXPECT_EQ(readWrite.GetSessionInfo().slotId, reader_->GetSlotId());
}

TEST_F(SessionTest, CloseToleratesGoneSessionsAndKeepsOthersOpen) {
  Session session;
  session.Open(reader_, false);
  // A handle the token no longer knows means the session is already gone, so Close treats it as
  // success.
  Vendor().Inject("C_CloseSession", 0, CKR_SESSION_HANDLE_INVALID);
  EXPECT_NO_THROW(session.Close());
  EXPECT_FALSE(session.IsOpen());
  EXPECT_NO_THROW(session.Close());  // closed: no call

  session.Open(reader_, false);
  // After any other refusal the session still counts as open, so the caller can try again. The
  // exception type depends on the code: this one is a card error, while CKR_CANT_LOCK below is an
  // internal one.
  Vendor().Inject("C_CloseSession", 0, CKR_FUNCTION_FAILED);
  EXPECT_THROW(session.Close(), CardError);
  EXPECT_TRUE(session.IsOpen());
  Vendor().Inject("C_CloseSession", 0, CKR_CANT_LOCK);
  try {
    session.Close();
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_CloseSession");
  }
  EXPECT_TRUE(session.IsOpen());
  // Three calls for four uses of Close: the second found the session closed and did not reach the
  // token.
  EXPECT_EQ(Vendor().Count("C_CloseSession"), 3);
}

TEST_F(SessionTest, RemovedTokenClosesTheSession) {
  Session session;
  session.Open(reader_, false);
  Vendor().Inject("C_GetSessionInfo", 0, CKR_TOKEN_NOT_PRESENT);
  try {
    session.GetSessionInfo();
    FAIL();
  } catch (const CardError& e) {
    EXPECT_EQ(e.GetDescription(), L"Cryptoki error: No card in reader");
  }
  EXPECT_FALSE(session.IsOpen());
  try {
    // The first call reported the missing token and closed the session. From then on the session
    // itself refuses, so the exception is about its state and no longer about the card.
    session.GetSessionInfo();
    FAIL();
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(e.GetMessage(), L"Session is not open");
  }
  EXPECT_THROW(session.Login(CKU_USER, L"123456"), InvalidOperation);
  EXPECT_THROW(session.FindObjects(findAllObjects), InvalidOperation);
}

TEST_F(SessionTest, RemovedTokenCodesAllClose) {
  // Each code gets a fresh session, because the one before it was closed by the error. Only the
  // closing is pinned here, not the exception type.
  for (CK_RV rv :
       {CKR_DEVICE_REMOVED, CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID, CKR_TOKEN_NOT_PRESENT}) {
    Session session;
    session.Open(reader_, false);
    Vendor().Inject("C_Logout", 0, rv);
    EXPECT_ANY_THROW(session.Logout());
    EXPECT_FALSE(session.IsOpen()) << rv;
  }
}

TEST_F(SessionTest, LoginPassesTheUtf8BytesOfTheWidePin) {
  Reader* utf8Reader = FindReader(*module_, kUtf8TokenLabel);
  ASSERT_NE(utf8Reader, nullptr);
  Session session;
  session.Open(utf8Reader, false);
  EXPECT_NO_THROW(session.Login(CKU_USER, kUtf8Pin));
  const std::string bytes = Narrow(kUtf8Pin);
  // The length handed to C_Login is that of the UTF-8 bytes, 12, not the number of wide
  // characters. Comparing the whole list also shows that a single login call was made.
  EXPECT_EQ(bytes.size(), 12u);
  EXPECT_EQ(
      Vendor().CallLines("C_Login"),
      (std::vector<std::string>{
          "C_Login user=1 pin=" + Hex(std::vector<unsigned char>(bytes.begin(), bytes.end())) + " len=12"}));
  // The user state is the read-only one because the session was opened without write access.
  EXPECT_EQ(session.GetSessionInfo().state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
  session.Logout();
}

TEST_F(SessionTest, RefusedPinsAreNotAuthorized) {
  Session session;
  // Opened for writing because Cryptoki refuses a security officer login while a read-only session
  // exists on the token.
  session.Open(reader_, true);
  try {
    session.Login(CKU_USER, L"000000");
    FAIL();
  } catch (const NotAuthorized& e) {
    EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_PIN_INCORRECT));
    EXPECT_FALSE(e.IsSecurityOfficerPin());
  }
  try {
    session.Login(CKU_SO, L"00000000");
    FAIL();
  } catch (const NotAuthorized& e) {
    EXPECT_TRUE(e.IsSecurityOfficerPin());
  }
}

TEST_F(SessionTest, SecondLoginAndLogoutWithoutLoginAreInvalidCardOperations) {
  Session session;
  session.Open(reader_, false);
  // The injected code stands for a token that does report a logout without a login; it must reach
  // the caller as an error, not be passed over.
  Vendor().Inject("C_Logout", 0, CKR_USER_NOT_LOGGED_IN);  // SoftHSM2 itself answers 0
  try {
    session.Logout();
    FAIL();
  } catch (const InvalidCardOperation& e) {
    EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_USER_NOT_LOGGED_IN));
  }
  session.Login(CKU_USER, Wide(kUserPin));
  // SoftHSM2 accepts a repeated login; a token that refuses it is not tolerated.
  Vendor().Inject("C_Login", 0, CKR_USER_ALREADY_LOGGED_IN);
  try {
    session.Login(CKU_USER, Wide(kUserPin));
    FAIL();
  } catch (const InvalidCardOperation& e) {
    EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_USER_ALREADY_LOGGED_IN));
  }
  session.Logout();
}

TEST_F(SessionTest, GemaltoSecurityOfficerRefusalCountsAsWrongPin) {
  // The same answer is tried under two identities. For identity 2 it becomes a wrong PIN, with the
  // code replaced by CKR_PIN_INCORRECT; for 0 it stays an invalid card operation.
  for (int identity : {2, 0}) {
    Vendor().SetIdentity(identity);
    // A module of its own is loaded after the identity is set, since the fixture's module was
    // initialised before. It is declared ahead of the session and so outlives it.
    auto module = LoadModule(MRV_TEST_VENDOR_MODULE);
    Session session;
    session.Open(FindReader(*module), true);
    Vendor().Inject("C_Login", 0, CKR_USER_NOT_LOGGED_IN);
    if (identity == 2) {
      try {
        session.Login(CKU_SO, L"1");
        FAIL();
      } catch (const NotAuthorized& e) {
        EXPECT_EQ(e.GetCryptokiCode(), static_cast<std::uint64_t>(CKR_PIN_INCORRECT));
        EXPECT_TRUE(e.IsSecurityOfficerPin());
      }
    } else {
      EXPECT_THROW(session.Login(CKU_SO, L"1"), InvalidCardOperation);
    }
  }
}

TEST_F(SessionTest, SearchFetchesHandlesTenAtATime) {
  Session session;
  session.Open(reader_, true);
  session.Login(CKU_USER, Wide(kUserPin));
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  char label[] = "bulk";
  for (int i = 0; i < 25; ++i) {
    // The label length is 4, without the terminating zero, so that it equals the four bytes the
    // search template carries. CKA_TOKEN is false, which keeps the objects out of the token's
    // files.
    CreateObject(
        session,
        {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, sizeof no}, {CKA_LABEL, label, 4}});
  }
  Vendor().ClearCalls();
  EnumAttribute<ObjectClass::Class> classAttribute(CKA_CLASS);
  classAttribute.SetValue(ObjectClass::Data);
  WStringAttribute labelAttribute(CKA_LABEL);
  labelAttribute.SetValue(L"bulk");
  std::vector<CK_OBJECT_HANDLE> handles = {42};
  session.FindObjectHandles({&classAttribute, &labelAttribute}, handles);
  EXPECT_EQ(handles.size(), 26u);  // appended after the caller's entry
  EXPECT_EQ(handles.front(), 42u);
  // The trailing space in the prefix keeps C_FindObjectsInit and C_FindObjectsFinal out of the
  // list. The 25 objects arrive as 10, 10 and 5, and the search stops only at an answer of 0, not
  // at the first short one.
  EXPECT_EQ(Vendor().CallLines("C_FindObjects "),
            (std::vector<std::string>{"C_FindObjects max=10 found=10", "C_FindObjects max=10 found=10",
                                      "C_FindObjects max=10 found=5", "C_FindObjects max=10 found=0"}));
  EXPECT_EQ(Vendor().Count("C_FindObjectsFinal"), 1);
  // Attribute 0 is CKA_CLASS with CKO_DATA, eight zero bytes; attribute 3 is CKA_LABEL with the
  // bytes of bulk in hex.
  EXPECT_EQ(Vendor().CallLines("C_FindObjectsInit").front(),
            "C_FindObjectsInit count=2 0=0000000000000000 3=62756c6b");

  auto objects = session.FindObjects({&classAttribute, &labelAttribute});
  ASSERT_EQ(objects.size(), 25u);
  auto* data = dynamic_cast<DataObject*>(objects[0].get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->label.GetValue(), L"bulk");
  EXPECT_FALSE(data->token.GetValue());
}

TEST_F(SessionTest, FailingSearchStepThrowsWithoutFinal) {
  Session session;
  session.Open(reader_, false);
  Vendor().Inject("C_FindObjects", 0, CKR_FUNCTION_REJECTED);
  try {
    session.FindObjects(findCertificates);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_FUNCTION_REJECTED));
    EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_FindObjects");
  }
  EXPECT_EQ(Vendor().Count("C_FindObjectsFinal"), 0);

  // A second session is used because the search on the first was never ended, and Cryptoki allows
  // one active search per session.
  Session other;
  other.Open(reader_, false);
  Vendor().Inject("C_FindObjectsInit", 0, CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_THROW(other.FindObjects(findCertificates), InvalidArgument);
}

TEST_F(SessionTest, ClassFlagsSearchInTheirOrder) {
  Session session;
  session.Open(reader_, false);
  session.Login(CKU_USER, Wide(kUserPin));
  Vendor().ClearCalls();
  // The order of the flags in the expression does not matter: certificates, class 1, are searched
  // before private keys, class 3. The results follow the order of the searches.
  auto objects = session.FindObjects(findPrivateKeys | findCertificates);
  auto searches = Vendor().CallLines("C_FindObjectsInit");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0], "C_FindObjectsInit count=1 0=0100000000000000");
  EXPECT_EQ(searches[1], "C_FindObjectsInit count=1 0=0300000000000000");
  ASSERT_EQ(objects.size(), 4u);  // one certificate, three private keys
  EXPECT_NE(dynamic_cast<X509Certificate*>(objects[0].get()), nullptr);
  for (std::size_t i = 1; i < objects.size(); ++i)
    EXPECT_NE(dynamic_cast<PrivateKey*>(objects[i].get()), nullptr);

  Vendor().ClearCalls();
  // No flags mean no search at all: the result is empty and the token is not called.
  EXPECT_TRUE(session.FindObjects(0u).empty());
  EXPECT_EQ(Vendor().Calls(), "");
  session.Logout();
}

TEST_F(SessionTest, SecretKeysCannotBeLoaded) {
  Session session;
  session.Open(reader_, true);
  session.Login(CKU_USER, Wide(kUserPin));
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
  CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
  CK_BBOOL no = CK_FALSE;
  unsigned char value[16] = {1, 2, 3};
  CreateObject(session, {{CKA_CLASS, &secretClass, sizeof secretClass},
                         {CKA_KEY_TYPE, &generic, sizeof generic},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_VALUE, value, sizeof value}});
  // Asking for all objects reaches the secret key as well, so one such key on the token makes the
  // whole search throw instead of being left out.
  for (unsigned int flags : {unsigned(findSecretKeys), unsigned(findAllObjects)}) {
    try {
      session.FindObjects(flags);
      FAIL();
    } catch (const NotImplemented& e) {
      EXPECT_EQ(e.GetWhat(), L"ObjectLoader::LoadSecretKey");
    }
  }
  // The same session can still search for certificates, so the refusal above leaves no search
  // active behind it.
  EXPECT_EQ(session.FindObjects(findCertificates).size(), 1u);
  session.Logout();
}
