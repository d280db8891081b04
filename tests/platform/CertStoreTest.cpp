#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/certstore/CertStore.h"
#include "platform/common/OsslPtr.h"
#include "tests/platform/PlatformTestPki.h"

using platform::certstore::CertStore;
using platform::certstore::OpenOptions;
using platform::certstore::Thumbprint;
using platformtest::Pki;

namespace {

std::vector<std::uint8_t> SubjectDer(const std::vector<std::uint8_t>& certDer) {
  const unsigned char* p = certDer.data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
  unsigned char* out = nullptr;
  int len = i2d_X509_NAME(X509_get_subject_name(cert.get()), &out);
  std::vector<std::uint8_t> der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::string OpensslSha1Fingerprint(const std::filesystem::path& pem) {
  std::string out = platformtest::Run("openssl x509 -in " + pem.string() + " -noout -fingerprint -sha1");
  std::string hex;
  for (char c : out.substr(out.find('=') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
  }
  return hex;
}

mode_t FileMode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class CertStoreTest : public ::testing::Test {
 protected:
  const Pki& pki = Pki::Get();
  platformtest::ScopedStoreRoot root;
};

}  // namespace

TEST_F(CertStoreTest, AddsListsAndFindsByThumbprint) {
  auto store = CertStore::Open("MY", {});
  ASSERT_TRUE(store);
  Thumbprint tp{};
  ASSERT_TRUE(store->Add(pki["rsa"].CertDer(), &tp));
  EXPECT_EQ(platform::certstore::ThumbprintHex(tp), OpensslSha1Fingerprint(pki["rsa"].certPem));
  ASSERT_TRUE(store->Add(pki["rsa"].CertDer()));  // kept once
  ASSERT_TRUE(store->Add(pki["p256"].CertDer()));

  auto all = store->Enumerate();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(all, [&](const auto& e) { return e.der == pki["rsa"].CertDer(); }));
  EXPECT_EQ(FileMode(root.User() / "MY"), 0700u);
  auto found = store->FindByThumbprint(tp);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->der, pki["rsa"].CertDer());
  EXPECT_FALSE(found->properties.keyProvInfo);
}

TEST_F(CertStoreTest, RefusesDataThatIsNotOneCertificate) {
  auto store = CertStore::Open("CA", {});
  ASSERT_TRUE(store);
  auto der = pki["rsa"].CertDer();
  auto trailing = der;
  trailing.push_back(0);
  auto cut = der;
  cut.resize(der.size() / 2);
  for (const auto& bad :
       {std::vector<std::uint8_t>{}, trailing, cut, std::vector<std::uint8_t>{0x30, 0x80}}) {
    EXPECT_FALSE(store->Add(bad));
  }
  EXPECT_TRUE(store->Enumerate().empty());
}

TEST_F(CertStoreTest, OpeningFollowsExistingAndReadOnlyRules) {
  OpenOptions existing;
  existing.existingOnly = true;
  EXPECT_FALSE(CertStore::Open("NOSUCHSTORE", existing));
  EXPECT_FALSE(std::filesystem::exists(root.User() / "NOSUCHSTORE"));
  EXPECT_TRUE(CertStore::Open("my", existing));  // standard stores always exist
  EXPECT_FALSE(CertStore::Open("../escape", {}));

  OpenOptions readOnly;
  readOnly.readOnly = true;
  auto ro = CertStore::Open("REQUEST", readOnly);
  ASSERT_TRUE(ro);
  EXPECT_TRUE(ro->Enumerate().empty());
  EXPECT_FALSE(ro->Add(pki["rsa"].CertDer()));

  auto rw = CertStore::Open("request", {});
  Thumbprint tp{};
  ASSERT_TRUE(rw->Add(pki["rsa"].CertDer(), &tp));
  EXPECT_EQ(ro->Enumerate().size(), 1u);
  EXPECT_FALSE(ro->Delete(tp));
  EXPECT_TRUE(rw->Delete(tp));
  EXPECT_FALSE(rw->Delete(tp));
  EXPECT_TRUE(rw->Enumerate().empty());
}

TEST_F(CertStoreTest, MachineScopeIsASeparateFolder) {
  auto user = CertStore::Open("ROOT", {});
  auto machine = CertStore::Open("ROOT", OpenOptions::FromSystemStoreFlags(0x24000));
  ASSERT_TRUE(user && machine);
  ASSERT_TRUE(machine->Add(pki["ca"].CertDer()));
  EXPECT_TRUE(user->Enumerate().empty());
  EXPECT_EQ(machine->Folder(), root.Machine() / "ROOT");
}

TEST_F(CertStoreTest, SearchesBySubjectKeyFriendlyNameAndIssuer) {
  auto store = CertStore::Open("MY", {});
  Thumbprint rsa{}, leaf{};
  ASSERT_TRUE(store->Add(pki["rsa"].CertDer(), &rsa));
  ASSERT_TRUE(store->Add(pki["leaf"].CertDer(), &leaf));
  ASSERT_TRUE(store->Add(pki["ca"].CertDer()));

  auto bySubject = store->FindBySubjectName(SubjectDer(pki["leaf"].CertDer()));
  ASSERT_TRUE(bySubject);
  EXPECT_EQ(bySubject->thumbprint, leaf);

  for (const char* text : {"platform rsa signer", "Morvane Test", "RSA SIGNER, morvane"}) {
    auto found = store->FindBySubjectText(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->thumbprint, rsa) << text;
  }
  EXPECT_FALSE(store->FindBySubjectText("Nobody"));

  std::string spki = platformtest::Run("openssl pkey -pubin -in " + pki["leaf"].publicPem.string() +
                                       " -outform DER | od -An -v -tx1");
  std::vector<std::uint8_t> spkiDer;
  for (std::size_t i = 0; i + 1 < spki.size(); ++i) {
    if (std::isxdigit(static_cast<unsigned char>(spki[i])) &&
        std::isxdigit(static_cast<unsigned char>(spki[i + 1]))) {
      spkiDer.push_back(static_cast<std::uint8_t>(std::stoi(spki.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  auto byKey = store->FindByPublicKey(spkiDer);
  ASSERT_TRUE(byKey);
  EXPECT_EQ(byKey->thumbprint, leaf);

  auto issuer = store->FindIssuer(pki["leaf"].CertDer());
  ASSERT_TRUE(issuer);
  EXPECT_EQ(issuer->der, pki["ca"].CertDer());
  auto self = store->FindIssuer(pki["rsa"].CertDer());  // self-signed: its own issuer
  ASSERT_TRUE(self);
  EXPECT_EQ(self->thumbprint, rsa);

  platform::certstore::CertificateProperties props;
  props.friendlyName = "Work Key";
  ASSERT_TRUE(store->SetProperties(rsa, props));
  EXPECT_TRUE(store->FindByFriendlyName("Work Key"));
  EXPECT_FALSE(store->FindByFriendlyName("work key"));  // byte for byte
}

TEST_F(CertStoreTest, SkipsDamagedFilesAndReadsHandFilledStores) {
  std::filesystem::create_directories(root.User() / "MY");
  // A store filled by hand: any *.der / *.cer name, with a sidecar next to it.
  std::filesystem::copy_file(pki["p256"].certDer, root.User() / "MY" / "mine.cer");
  platformtest::WriteText(root.User() / "MY" / "mine.keyinfo", "container=mine\nprovider=\nkey_spec=2\n");
  platformtest::WriteText(root.User() / "MY" / "broken.der", "not a certificate");
  platformtest::WriteText(root.User() / "MY" / "notes.txt", "ignored");

  auto store = CertStore::Open("MY", {});
  auto all = store->Enumerate();
  ASSERT_EQ(all.size(), 2u);  // listed in name order, the damaged one too (callers decide)
  EXPECT_EQ(all[0].fileName, "broken.der");
  EXPECT_EQ(all[1].fileName, "mine.cer");
  ASSERT_TRUE(all[1].properties.keyProvInfo);
  EXPECT_EQ(all[1].properties.keyProvInfo->container, "mine");
  EXPECT_EQ(all[1].properties.keyProvInfo->keySpec, 2u);
  EXPECT_FALSE(store->FindBySubjectText("not"));
  EXPECT_TRUE(store->FindBySubjectText("P256"));
}

TEST_F(CertStoreTest, ImportsMatchingKeyAsPrivatePkcs8File) {
  auto store = CertStore::Open("MY", {});
  Thumbprint tp{};
  ASSERT_TRUE(store->Add(pki["rsa"].CertDer(), &tp));
  platform::certstore::KeyProvInfo info{"le-signer/1", "", 0, 1};
  EXPECT_FALSE(store->ImportPrivateKey(tp, pki["p256"].KeyPem(), info));  // another key
  EXPECT_FALSE(store->ImportPrivateKey(tp, "garbage", info));
  ASSERT_TRUE(store->ImportPrivateKey(tp, mrvtest::ReadText(pki.Folder() / "rsa.key"), info));

  const auto keyFile = root.User() / "MY" / "le-signer%2F1.key.pem";
  ASSERT_TRUE(std::filesystem::exists(keyFile));
  EXPECT_EQ(FileMode(keyFile), 0600u);
  EXPECT_EQ(mrvtest::ReadText(keyFile.string()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  platformtest::Run("openssl pkey -in '" + keyFile.string() + "' -noout");
  for (const auto& entry : std::filesystem::directory_iterator(root.User() / "MY")) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  auto found = store->FindByThumbprint(tp);
  ASSERT_TRUE(found && found->properties.keyProvInfo);
  EXPECT_EQ(found->properties.keyProvInfo->container, "le-signer/1");
}

TEST_F(CertStoreTest, EncryptedKeysAreRefusedWithoutPrompting) {
  auto store = CertStore::Open("MY", {});
  Thumbprint tp{};
  ASSERT_TRUE(store->Add(pki["rsa"].CertDer(), &tp));
  std::string encrypted = platformtest::Run(
      "openssl pkcs8 -topk8 -in " + (pki.Folder() / "rsa.key").string() + " -passout pass:secret </dev/null");
  EXPECT_FALSE(store->ImportPrivateKey(tp, encrypted, {"c", "", 0, 1}));
}
