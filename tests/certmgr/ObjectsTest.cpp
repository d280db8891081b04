/*
 * Checks how token objects are found, loaded into typed C++ objects and turned back into search
 * templates. The fixture opens a logged-in session on the vendor test module; FindObjects and
 * ObjectLoader::Load then read attributes through that session, and the class of the result
 * depends on the object class and on the key or certificate type. Results are compared with what
 * pkcs11-tool and openssl print for the same token. Other tests prepare answers or hide attributes
 * in Vendor() to follow refused attributes, call counts and failures during a load.
 */
#include <gtest/gtest.h>

#include "TestToken.h"
#include "certmgr/Objects.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"
#include "certmgr/Session.h"
#include "tests/support/Fixtures.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;
using namespace certmgrtest;

namespace {

// Logging in as the user makes the private objects visible to the searches. The log is cleared
// last, so the calls made by this preparation do not count in a test. A failed ASSERT in SetUp
// makes gtest skip the test body, so the tests can rely on an open session.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenEnvironment::Get();
    Vendor().Reset();
    module_ = LoadModule(MRV_TEST_VENDOR_MODULE);
    Reader* reader = FindReader(*module_);
    ASSERT_NE(reader, nullptr);
    session_.Open(reader, true);
    session_.Login(CKU_USER, Wide(kUserPin));
    Vendor().ClearCalls();
  }
  void TearDown() override {
    // A test may end with the session already closed, as the device removal in
    // LoadFailuresAreMapped does.
    if (session_.IsOpen()) session_.Close();
  }

  // Matches the exact class and not derived ones, so OfKind<PublicKey> leaves out an RSAPublicKey;
  // that is how the tests tell plain objects from specialised ones. The pointers returned are
  // borrowed: the objects vector still owns them and must outlive the result.
  template <typename T>
  std::vector<T*> OfKind(std::vector<std::unique_ptr<Object>>& objects) {
    std::vector<T*> out;
    for (auto& object : objects) {
      if (typeid(*object) == typeid(T)) out.push_back(static_cast<T*>(object.get()));
    }
    return out;
  }

  // Members are destroyed in reverse order, so session_ goes before the module whose library it
  // uses; keep this order.
  std::unique_ptr<PKCS11Module> module_;
  Session session_;
};

std::vector<unsigned char> Bytes(const qorstd::QORArray<unsigned char>& array) {
  return std::vector<unsigned char>(array.begin(), array.end());
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

// The objects the library reads equal what pkcs11-tool lists for the same token.
TEST_F(ObjectsTest, ObjectListMatchesPkcs11Tool) {
  auto objects = session_.FindObjects(findAllObjects);
  const std::string tool =
      certmgrtest::Run(std::string("pkcs11-tool --module ") + MRV_SOFTHSM2_MODULE + " --token-label " +
                       kTokenLabel + " -O --login --pin " + kUserPin + " 2>&1");
  auto certificates = OfKind<X509Certificate>(objects);
  auto rsaPublic = OfKind<RSAPublicKey>(objects);
  auto ecPublic = OfKind<ECPublicKey>(objects);
  auto rsaPrivate = OfKind<RSAPrivateKey>(objects);
  auto ecPrivate = OfKind<ECPrivateKey>(objects);
  EXPECT_EQ(objects.size(), 7u);
  EXPECT_EQ(static_cast<int>(certificates.size()), CountOf(tool, "Certificate Object; type = X.509 cert"));
  EXPECT_EQ(static_cast<int>(rsaPublic.size()), CountOf(tool, "Public Key Object; RSA 2048 bits"));
  EXPECT_EQ(static_cast<int>(ecPublic.size()), CountOf(tool, "Public Key Object; EC"));
  EXPECT_EQ(static_cast<int>(rsaPrivate.size()), CountOf(tool, "Private Key Object; RSA"));
  EXPECT_EQ(static_cast<int>(ecPrivate.size()), CountOf(tool, "Private Key Object; EC"));
  // Counts every object line of the tool whatever its type, so an object that the library left out
  // would show up even if the counts by type agree.
  EXPECT_EQ(CountOf(tool, "Object;"), static_cast<int>(objects.size())) << tool;

  for (auto& object : objects) {
    auto* storage = dynamic_cast<StorageObject*>(object.get());
    ASSERT_NE(storage, nullptr);
    EXPECT_NE(tool.find("  label:      " + Narrow(storage->label.GetValue()) + "\n"), std::string::npos);
    // Keys and X.509 certificates each have their own id member, so it is reached through two
    // casts. An object that is neither leaves the pointer null and stops the test.
    const ByteArrayAttribute* id = nullptr;
    if (auto* key = dynamic_cast<KeyObject*>(object.get())) id = &key->id;
    if (auto* certificate = dynamic_cast<X509Certificate*>(object.get())) id = &certificate->id;
    ASSERT_NE(id, nullptr);
    EXPECT_NE(tool.find("  ID:         " + Hex(Bytes(id->GetValue())) + "\n"), std::string::npos);
  }
  for (ECPublicKey* key : ecPublic) {
    EXPECT_NE(tool.find("EC_POINT:   " + Hex(Bytes(key->ecPoint.GetValue()))), std::string::npos);
    EXPECT_NE(tool.find("EC_PARAMS:  " + Hex(Bytes(key->ecParams.GetValue()))), std::string::npos);
  }

  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(Bytes(certificates[0]->value.GetValue()),
            mrvtest::ReadFile(TokenEnvironment::Get().rsaCertificateDer()));
  EXPECT_EQ(certificates[0]->label.GetValue(), L"rsa-cert");
  EXPECT_EQ(certificates[0]->certificateType.GetValue(), CertificateType::X509);
  ASSERT_EQ(rsaPublic.size(), 1u);
  EXPECT_EQ(rsaPublic[0]->modulusBits.GetValue(), 2048u);
  const std::string modulus = certmgrtest::Run("openssl rsa -pubin -in " +
                                               TokenEnvironment::Get().rsaPublicPem() + " -modulus -noout");
  std::string ours = Hex(Bytes(rsaPublic[0]->modulus.GetValue()));
  // openssl prints the modulus in capitals, so our digits are raised to match. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : ours) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(modulus, "Modulus=" + ours + "\n");
}

TEST_F(ObjectsTest, SensitiveAttributesStayUnset) {
  auto objects = session_.FindObjects(findPrivateKeys);
  auto keys = OfKind<RSAPrivateKey>(objects);
  ASSERT_EQ(keys.size(), 1u);
  RSAPrivateKey& key = *keys[0];
  EXPECT_TRUE(key.modulus.IsSet());
  EXPECT_TRUE(key.publicExponent.IsSet());
  // The token does not give out the private parts of a sensitive key. The load still succeeds and
  // leaves them unset, and reading such an attribute throws InvalidOperation instead of returning
  // an empty value.
  EXPECT_FALSE(key.privateExponent.IsSet());
  EXPECT_FALSE(key.prime1.IsSet());
  EXPECT_TRUE(key.sensitive.GetValue());
  EXPECT_TRUE(key.sign.GetValue());
  EXPECT_FALSE(key.alwaysAuthenticate.GetValue());
  EXPECT_EQ(Narrow(key.label.GetValue()), "rsa-key");
  EXPECT_THROW(key.privateExponent.GetValue(), InvalidOperation);
  EXPECT_EQ(key.GetSession(), &session_);
}

TEST_F(ObjectsTest, LoadingAnRsaPrivateKeyTakesOneCallPerAttributePlusOnePerVariableOne) {
  std::vector<CK_OBJECT_HANDLE> handles;
  EnumAttribute<ObjectClass::Class> objectClass(CKA_CLASS);
  objectClass.SetValue(ObjectClass::PrivateKey);
  EnumAttribute<KeyType::Type> keyType(CKA_KEY_TYPE);
  keyType.SetValue(KeyType::Rsa);
  // The handle is looked up beforehand and the log cleared afterwards, so the count below covers
  // the load alone. The template holds pointers to the two attributes, which must live until this
  // call returns.
  session_.FindObjectHandles({&objectClass, &keyType}, handles);
  ASSERT_EQ(handles.size(), 1u);
  Vendor().ClearCalls();
  auto object = ObjectLoader::Load(handles[0], &session_);
  EXPECT_NE(dynamic_cast<RSAPrivateKey*>(object.get()), nullptr);
  // This number is tied to the set of attributes an RSAPrivateKey loads, so adding or dropping one
  // there changes it.
  EXPECT_EQ(Vendor().Count("C_GetAttributeValue"), 48);
  EXPECT_EQ(object->GetHandle(), handles[0]);
}

TEST_F(ObjectsTest, TokenWithoutAlwaysAuthenticateStillLoads) {
  Vendor().HideAttribute(CKA_ALWAYS_AUTHENTICATE);
  auto objects = session_.FindObjects(findPrivateKeys);
  auto keys = OfKind<ECPrivateKey>(objects);
  ASSERT_EQ(keys.size(), 2u);
  // An attribute unknown to the token is left unset and does not end the load; ecParams is still
  // read.
  EXPECT_FALSE(keys[0]->alwaysAuthenticate.IsSet());
  EXPECT_TRUE(keys[0]->ecParams.IsSet());
}

TEST_F(ObjectsTest, FreshObjectsListTheirPresetsAsSearchTemplate) {
  std::vector<AttributeBase*> out;
  RSAPrivateKey rsa;
  rsa.GetAttributes(out);
  // Attributes without a value are left out, so a new key yields just its class and key type. The
  // entries point into the object itself, which must therefore outlive the vector.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], &rsa.objectClass);
  EXPECT_EQ(out[1], &rsa.keyType);
  EXPECT_EQ(rsa.objectClass.GetValue(), ObjectClass::PrivateKey);

  RSAPublicKey withId;
  // Setting a value is enough to make the attribute part of the template, so the search now
  // matches class, type and ID together and finds a single key.
  withId.id.SetValue({0x01});
  out.clear();
  withId.GetAttributes(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], &withId.id);
  auto found = session_.FindObjects(out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(dynamic_cast<RSAPublicKey*>(found[0].get()), nullptr);

  X509Certificate certificate;
  out.clear();
  certificate.GetAttributes(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], &certificate.certificateType);
}

TEST_F(ObjectsTest, ReloadGivesAnIndependentObjectWithTheExtraAttributes) {
  auto objects = session_.FindObjects(findCertificates);
  ASSERT_EQ(objects.size(), 1u);
  auto extra = std::make_unique<ByteArrayAttribute>(CKA_ID);
  extra->SetValue({7});
  objects[0]->extraAttributes.push_back(std::move(extra));
  auto reloaded = objects[0]->Reload();
  ASSERT_NE(dynamic_cast<X509Certificate*>(reloaded.get()), nullptr);
  ASSERT_NE(reloaded.get(), objects[0].get());
  ASSERT_EQ(reloaded->extraAttributes.size(), 1u);
  // The extra attribute is carried over as a separate copy; sharing one pointer would have both
  // objects delete it.
  EXPECT_NE(reloaded->extraAttributes[0].get(), objects[0]->extraAttributes[0].get());
  EXPECT_EQ(static_cast<X509Certificate*>(reloaded.get())->value.GetValue(),
            static_cast<X509Certificate*>(objects[0].get())->value.GetValue());
  std::vector<AttributeBase*> attributes;
  reloaded->GetAttributes(attributes);
  EXPECT_EQ(attributes[1], reloaded->extraAttributes[0].get());  // class, extras, then the rest
}

// Types the library has no class for load as the plain class of their kind.
TEST_F(ObjectsTest, UnknownKeyAndCertificateTypesLoadAsPlainClasses) {
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, certificateClass = CKO_CERTIFICATE;
  CK_KEY_TYPE dsa = CKK_DSA;
  CK_CERTIFICATE_TYPE openPgp = CKC_VENDOR_DEFINED | 0x00504750;  // CKC_OPENPGP, which SoftHSM2 keeps
  // Objects created with CKA_TOKEN false belong to the session and vanish with it, so the object
  // counts in other tests stay right.
  CK_BBOOL no = CK_FALSE;
  unsigned char number[] = {0x01, 0x23, 0x45, 0x67};
  unsigned char subject[] = {0x30, 0x00};
  // The lengths passed below, 3 and 4, leave out the terminating zero. The blank at the end of
  // "pgp " is part of the label and has to survive loading.
  char dsaLabel[] = "dsa", certificateLabel[] = "pgp ";
  std::vector<CK_ATTRIBUTE> dsaKey = {{CKA_CLASS, &publicClass, sizeof publicClass},
                                      {CKA_KEY_TYPE, &dsa, sizeof dsa},
                                      {CKA_TOKEN, &no, sizeof no},
                                      {CKA_LABEL, dsaLabel, 3},
                                      {CKA_PRIME, number, sizeof number},
                                      {CKA_SUBPRIME, number, sizeof number},
                                      {CKA_BASE, number, sizeof number},
                                      {CKA_VALUE, number, sizeof number}};
  std::vector<CK_ATTRIBUTE> certificate = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                           {CKA_CERTIFICATE_TYPE, &openPgp, sizeof openPgp},
                                           {CKA_TOKEN, &no, sizeof no},
                                           {CKA_LABEL, certificateLabel, 4},
                                           {CKA_SUBJECT, subject, sizeof subject},
                                           {CKA_VALUE, number, sizeof number}};
  for (auto* attributes : {&dsaKey, &certificate}) {
    CK_OBJECT_HANDLE handle = 0;
    // Calls the Cryptoki function table directly. The attributes hold pointers to the local
    // variables above, which must stay alive until the call is done.
    ASSERT_EQ(session_.Functions()->C_CreateObject(session_.GetHandle(), attributes->data(),
                                                   attributes->size(), &handle),
              CKR_OK)
        << (attributes == &dsaKey ? "dsa" : "certificate");
  }
  auto keys = session_.FindObjects(findPublicKeys);
  auto plainKeys = OfKind<PublicKey>(keys);
  ASSERT_EQ(plainKeys.size(), 1u);
  EXPECT_EQ(plainKeys[0]->label.GetValue(), L"dsa");
  // The raw number is kept in the enum even though the library has no class for this key type.
  EXPECT_EQ(static_cast<CK_ULONG>(plainKeys[0]->keyType.GetValue()), static_cast<CK_ULONG>(CKK_DSA));
  auto certificates = session_.FindObjects(findCertificates);
  auto plainCertificates = OfKind<Certificate>(certificates);
  ASSERT_EQ(plainCertificates.size(), 1u);
  EXPECT_EQ(plainCertificates[0]->label.GetValue(), L"pgp ");
  EXPECT_EQ(static_cast<CK_ULONG>(plainCertificates[0]->certificateType.GetValue()), openPgp);
  // The token's own X.509 certificate still gets its specialised class when a plain one is loaded
  // beside it.
  EXPECT_EQ(OfKind<X509Certificate>(certificates).size(), 1u);
}

TEST_F(ObjectsTest, LoadFailuresAreMapped) {
  std::vector<CK_OBJECT_HANDLE> handles;
  EnumAttribute<ObjectClass::Class> objectClass(CKA_CLASS);
  objectClass.SetValue(ObjectClass::Certificate);
  session_.FindObjectHandles({&objectClass}, handles);
  ASSERT_EQ(handles.size(), 1u);

  // The first read of a load has to succeed, so here a refused attribute is an error, unlike the
  // hidden attribute in TokenWithoutAlwaysAuthenticateStillLoads.
  Vendor().Inject("C_GetAttributeValue", 0, CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_THROW(ObjectLoader::Load(handles[0], &session_), InvalidArgument);
  Vendor().Inject("C_GetAttributeValue", 0, CKR_FUNCTION_REJECTED);
  try {
    ObjectLoader::Load(handles[0], &session_);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), static_cast<std::int32_t>(CKR_FUNCTION_REJECTED));
    EXPECT_EQ(e.GetMessage(), L"Unhandled return value of C_GetAttributeValue");
  }
  // A failure in the middle of a load: error number 0.
  Vendor().Inject("C_GetAttributeValue", 10, CKR_FUNCTION_REJECTED);
  // Ten calls pass and the eleventh fails. The same return value that gave its own number on the
  // first call now gives 0, so callers cannot rely on the number to learn the cause.
  try {
    ObjectLoader::Load(handles[0], &session_);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(e.GetErrorNumber(), 0);
  }
  Vendor().Inject("C_GetAttributeValue", 5, CKR_DEVICE_REMOVED);
  EXPECT_THROW(ObjectLoader::Load(handles[0], &session_), CardError);
  // After a removed device the session no longer counts as open. This case stands last because the
  // loads before it need the session, which the earlier failures left open.
  EXPECT_FALSE(session_.IsOpen());
}
