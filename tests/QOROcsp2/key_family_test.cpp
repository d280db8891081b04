// The key classes of the time-stamp and OCSP libraries on the fixture keys: PEM (plain,
// traditional, encrypted) and PKCS#12 (current and legacy), with each library's codes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspKey.h"
#include "QORTsp2/src/TspException.h"
#include "QORTsp2/src/TspKey.h"
#include "tests/support/Fixtures.h"
#include "tests/support/OpenSslProviders.h"
#include "tests/support/TestCertificates.h"

namespace {

using platform::PrivateKeyFamily;

// What differs between the two libraries: how to make their key objects, and the number each gives
// to the same failure. A wrong password, for example, is 132 in one and 128 in the other.
struct Family {
  const char* name;
  std::function<std::unique_ptr<PrivateKeyFamily>()> makeRsa;
  std::function<std::unique_ptr<PrivateKeyFamily>()> makeEc;
  int notPkcs12;
  int badCharacters;
  int wrongPassword;
  int noKey;
};

// The four numbers follow the order of the struct's fields. They are all plain ints, so a swapped
// pair would still compile and only show up as failing cases.
const Family kFamilies[] = {
    {"Tsp", [] { return std::make_unique<QORTsp2Lib::TspKeyRSA>(); },
     [] { return std::make_unique<QORTsp2Lib::TspKeyEC>(); }, 130, 131, 132, 115},
    {"Ocsp", [] { return std::make_unique<QOROcsp2Lib::OcspKeyRSA>(); },
     [] { return std::make_unique<QOROcsp2Lib::OcspKeyEC>(); }, 126, 127, 128, 112},
};

// The library's code of a call, 0 when it passed.
int CodeOf(const std::function<void()>& call) {
  // Both libraries' exceptions are caught through their common base. Anything else passes through
  // and fails the test.
  try {
    call();
  } catch (const qorstd::QORException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

enum class Kind { kPem, kPkcs12 };
// The order is used as an index into the expected codes in the test below, so a new outcome needs
// its code at the same position there.
enum class Want { kRead, kWrongPassword, kBadCharacters, kNoKey, kNotPkcs12 };

// rsaClass picks the class that does the import, not the type of key in the file; the two differ
// on purpose in some cases. A null password means that none was offered.
struct Case {
  const char* file;
  Kind kind;
  bool rsaClass;
  const wchar_t* password;
  Want want;
};

// A file whose key is of the other type, or that holds only a certificate, counts as having no
// key. A password with letters outside ASCII is reported as bad characters, not as a wrong
// password.
const Case kCases[] = {
    {"ee-rsa.key", Kind::kPem, true, nullptr, Want::kRead},
    {"ee-rsa-trad.key", Kind::kPem, true, nullptr, Want::kRead},
    {"ee-rsa-enc.key", Kind::kPem, true, L"keypass", Want::kRead},
    {"ee-rsa-enc.key", Kind::kPem, true, L"wrong", Want::kWrongPassword},
    // No password offered for an encrypted key: refused, never a prompt.
    {"ee-rsa-enc.key", Kind::kPem, true, nullptr, Want::kWrongPassword},
    {"ee-rsa-enc.key", Kind::kPem, true, L"kl\u00ed\u010d", Want::kBadCharacters},
    {"ee-ec.key", Kind::kPem, true, nullptr, Want::kNoKey},
    {"ee-ec.key", Kind::kPem, false, nullptr, Want::kRead},
    {"ee-ec-enc.key", Kind::kPem, false, L"keypass", Want::kRead},
    {"ee-ec-enc.key", Kind::kPem, false, L"nope", Want::kWrongPassword},
    {"ee-rsa.key", Kind::kPem, false, nullptr, Want::kNoKey},
    {"ee-rsa.pem", Kind::kPem, true, nullptr, Want::kNoKey},
    {"ee-rsa.p12", Kind::kPkcs12, true, L"test1234", Want::kRead},
    {"ee-rsa-legacy.p12", Kind::kPkcs12, true, L"test1234", Want::kRead},
    {"ee-rsa.p12", Kind::kPkcs12, true, L"test12345", Want::kWrongPassword},
    {"ee-rsa-legacy.p12", Kind::kPkcs12, true, L"wrong", Want::kWrongPassword},
    {"ee-rsa.p12", Kind::kPkcs12, true, L"t\u00e9st", Want::kBadCharacters},
    {"ee-ec.p12", Kind::kPkcs12, false, L"test1234", Want::kRead},
    {"ee-ec.p12", Kind::kPkcs12, true, L"test1234", Want::kNoKey},
    {"ee-rsa.der", Kind::kPkcs12, true, L"test1234", Want::kNotPkcs12},
};

TEST(KeyFamilies, FixtureKeys) {
  // As the library's crypto start-up does: legacy PKCS#12 files need RC2.
  mrvtest::LoadOpenSslProviders();
  for (const Family& family : kFamilies) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(family.name) + " " + c.file);
      // Each case gets a new object, so what is checked after a failed import cannot be left from
      // an earlier case.
      std::unique_ptr<PrivateKeyFamily> key = c.rsaClass ? family.makeRsa() : family.makeEc();
      const std::vector<std::uint8_t> bytes = mrvtest::ReadFile(mrvtest::FixturePath(c.file));
      // The PEM import takes no length, so the bytes go into a string that ends in a null
      // character. PKCS#12 is binary and is passed with its size.
      const std::string text(bytes.begin(), bytes.end());
      const int code = CodeOf([&] {
        if (c.kind == Kind::kPem) {
          key->ImportPEM(text.c_str(), c.password);
        } else {
          key->ImportPKCS12(bytes.data(), static_cast<int>(bytes.size()), c.password);
        }
      });
      // Indexed by the wanted outcome: kNoKey is 3 and picks noKey, which is 115 for Tsp and 112
      // for Ocsp, while kRead is 0 and picks code 0.
      const int expected[] = {0, family.wrongPassword, family.badCharacters, family.noKey, family.notPkcs12};
      EXPECT_EQ(code, expected[static_cast<int>(c.want)]);
      if (c.want == Want::kRead) {
        // 3 and 6 stand for RSA and EC keys with their private part; the last test shows 1 and 4
        // for public keys.
        EXPECT_EQ(key->GetKeyType(), c.rsaClass ? 3 : 6);
      } else {
        // A failed import must leave the object empty, with no partly read key behind.
        EXPECT_EQ(key->GetKeyType(), 0);
        EXPECT_EQ(key->PeekPKey(), nullptr);
      }
    }
  }
}

TEST(KeyFamilies, BadArguments) {
  struct Expectation {
    std::unique_ptr<PrivateKeyFamily> key;
    const wchar_t* prefix;
  } keys[] = {{std::make_unique<QORTsp2Lib::TspKeyRSA>(), L"TspKey - "},
              {std::make_unique<QOROcsp2Lib::OcspKeyEC>(), L"OcspKey - "}};
  for (auto& expectation : keys) {
    // Named copies: clang 14 cannot capture structured bindings in the lambdas below.
    PrivateKeyFamily* const key = expectation.key.get();
    const wchar_t* const prefix = expectation.prefix;
    const unsigned char byte = 0x30;
    // Each call breaks one rule only: the null pointer comes with a size of 5, and the bad sizes
    // come with a valid pointer. The message therefore shows which check refused it.
    const std::pair<std::function<void()>, std::wstring> calls[] = {
        {[&] { key->ImportPEM(nullptr, nullptr); }, L"pszKey=NULL"},
        {[&] { key->ImportPEM("", nullptr); }, L"nKeyLength=0"},
        {[&] { key->ImportPKCS12(nullptr, 5, nullptr); }, L"pData=NULL"},
        {[&] { key->ImportPKCS12(&byte, 0, nullptr); }, L"nSize<=0"},
        {[&] { key->ImportPKCS12(&byte, -4, nullptr); }, L"nSize<=0"},
    };
    for (const auto& [call, message] : calls) {
      try {
        call();
        ADD_FAILURE() << "no exception";
      } catch (const qorstd::QORException& e) {
        EXPECT_EQ(e.GetErrorNumber(), 102);
        // Both libraries share the code and the wording, and only the prefix tells whose key
        // object complained.
        EXPECT_EQ(e.GetMessage(), prefix + message);
      }
    }
  }
}

TEST(KeyFamilies, ReferencesAndCopies) {
  const mrvtest::TestKey rsa = mrvtest::ReadPemKey(mrvtest::FixturePath("ee-rsa.key"));
  const mrvtest::TestKey ec = mrvtest::ReadPemKey(mrvtest::FixturePath("ee-ec.key"));
  // A key of the other type leaves the object empty.
  EXPECT_EQ(QORTsp2Lib::TspKeyRSA(ec.get()).GetKeyType(), 0);
  EXPECT_EQ(QOROcsp2Lib::OcspKeyEC(rsa.get()).GetKeyType(), 0);

  auto key = std::make_unique<QORTsp2Lib::TspKeyRSA>(rsa.get());
  EXPECT_EQ(key->GetKeyType(), 3);
  EVP_PKEY* reference = key->GetPKey();
  // The same pointer comes back, so the object shares the key instead of duplicating it. GetPKey
  // adds a reference for the caller, which is why it is freed here.
  ASSERT_EQ(reference, rsa.get());
  EVP_PKEY_free(reference);
  // Self-assignment keeps the key; assignment over a filled object takes the other's.
  QORTsp2Lib::TspKeyRSA& alias = *key;
  *key = alias;
  EXPECT_EQ(key->GetKeyType(), 3);
  QORTsp2Lib::TspKeyRSA other;
  other = *key;
  // Destroying the source shows that the assigned object holds the key in its own right.
  key.reset();
  EXPECT_EQ(other.GetKeyType(), 3);
  other.FreePKey();
  EXPECT_EQ(other.GetKeyType(), 0);

  // Public keys only: modulus only (1), public point only (4).
  const mrvtest::TestX509 rsaCertificate = mrvtest::ReadPemCertificate(mrvtest::FixturePath("ee-rsa.pem"));
  const mrvtest::TestX509 ecCertificate = mrvtest::ReadPemCertificate(mrvtest::FixturePath("ee-ec.pem"));
  // X509_get0_pubkey lends the certificate's key without a new reference, so it must not be freed
  // here.
  EXPECT_EQ(QOROcsp2Lib::OcspKeyRSA(X509_get0_pubkey(rsaCertificate.get())).GetKeyType(), 1);
  EXPECT_EQ(QOROcsp2Lib::OcspKeyEC(X509_get0_pubkey(ecCertificate.get())).GetKeyType(), 4);

  // The factory picks the class from the key's type, and null in gives null out.
  EXPECT_EQ(QORTsp2Lib::CreateTspKey(nullptr), nullptr);
  EXPECT_EQ(QORTsp2Lib::CreateTspKey(ec.get())->GetKeyType(), 6);
  EXPECT_EQ(QOROcsp2Lib::CreateOcspKey(rsa.get())->GetKeyType(), 3);
  mrvtest::TestKey ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // Ed25519 is neither RSA nor EC, so there is no class for it and the factory returns null
  // instead of throwing.
  EXPECT_EQ(QOROcsp2Lib::CreateOcspKey(ed25519.get()), nullptr);
}

}  // namespace
