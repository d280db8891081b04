#include <gtest/gtest.h>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProvInfo.h"
#include "platform/common/KeyFileNames.h"

using platform::ContainerForKeyFileName;
using platform::KeyFileNameForContainer;

TEST(KeyFileNames, ContainerNamesBecomeSafeFileNames) {
  struct Case {
    std::string container;
    std::string file;
  } cases[] = {
      {"le-abc_123", "le-abc_123.key.pem"},
      {"a/b", "a%2Fb.key.pem"},
      {"..", "%2E%2E.key.pem"},
      {"{6F2A-11}", "%7B6F2A-11%7D.key.pem"},
      {"x.key.pem", "x%2Ekey%2Epem.key.pem"},
      {std::string("n\0l", 3), "n%00l.key.pem"},
  };
  for (const Case& c : cases) {
    auto file = KeyFileNameForContainer(c.container);
    ASSERT_TRUE(file) << c.container;
    EXPECT_EQ(*file, c.file);
    EXPECT_EQ(file->find('/'), std::string::npos);
    EXPECT_EQ(ContainerForKeyFileName(*file), c.container);
  }
}

TEST(KeyFileNames, EveryByteRoundTrips) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (std::size_t at = 0; at < all.size(); at += 100) {
    std::string part = all.substr(at, 100);
    auto file = KeyFileNameForContainer(part);
    ASSERT_TRUE(file);
    EXPECT_EQ(ContainerForKeyFileName(*file), part);
  }
}

TEST(KeyFileNames, RefusesEmptyLongAndForeignNames) {
  EXPECT_FALSE(KeyFileNameForContainer(""));
  EXPECT_FALSE(KeyFileNameForContainer(std::string(platform::kMaxContainerNameLength + 1, 'a')));
  EXPECT_TRUE(KeyFileNameForContainer(std::string(platform::kMaxContainerNameLength, 'a')));
  for (const char* name : {"abc.pem", ".key.pem", "a%41.key.pem", "a%4.key.pem", "a%zz.key.pem",
                           "a.b.key.pem", "abc.key.pem.tmp-0123"}) {
    EXPECT_FALSE(ContainerForKeyFileName(name)) << name;
  }
}

TEST(Sidecar, RoundTripsAndSkipsUnknownLines) {
  platform::certstore::CertificateProperties props;
  props.keyProvInfo = platform::certstore::KeyProvInfo{"le-1", "MorvaneExt File Key Storage Provider", 0, 2};
  props.friendlyName = "Signing key \xc5\xa1";
  auto text = platform::certstore::FormatSidecar(props);
  ASSERT_TRUE(text);
  auto parsed = platform::certstore::ParseSidecar("# comment\nother=1\n" + *text + "noequals\n");
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->keyProvInfo);
  EXPECT_EQ(parsed->keyProvInfo->container, "le-1");
  EXPECT_EQ(parsed->keyProvInfo->provider, "MorvaneExt File Key Storage Provider");
  EXPECT_EQ(parsed->keyProvInfo->providerType, 0u);
  EXPECT_EQ(parsed->keyProvInfo->keySpec, 2u);
  EXPECT_EQ(parsed->friendlyName, props.friendlyName);
}

TEST(Sidecar, RejectsBadNumbersAndUnwritableValues) {
  EXPECT_FALSE(platform::certstore::ParseSidecar("container=a\nkey_spec=x\n"));
  EXPECT_FALSE(platform::certstore::ParseSidecar("container=a\nprovider_type=-1\n"));
  EXPECT_FALSE(platform::certstore::ParseSidecar("container=a\nkey_spec=99999999999\n"));
  auto noProvider = platform::certstore::ParseSidecar("container=c\nprovider=\n");
  ASSERT_TRUE(noProvider && noProvider->keyProvInfo);
  EXPECT_EQ(noProvider->keyProvInfo->provider, "MorvaneExt File Key Storage Provider");
  auto noKey = platform::certstore::ParseSidecar("friendly_name=x\r\n");
  ASSERT_TRUE(noKey);
  EXPECT_FALSE(noKey->keyProvInfo);
  EXPECT_EQ(noKey->friendlyName, "x");

  platform::certstore::CertificateProperties props;
  props.keyProvInfo = platform::certstore::KeyProvInfo{"a\ncontainer=b", "", 0, 1};
  EXPECT_FALSE(platform::certstore::FormatSidecar(props));
  props.keyProvInfo->container = "";
  EXPECT_FALSE(platform::certstore::FormatSidecar(props));
}

TEST(StoreNames, AreFolderNamesInUpperCase) {
  using platform::certstore::StoreFolderName;
  EXPECT_EQ(StoreFolderName("my"), "MY");
  EXPECT_EQ(StoreFolderName("AddressBook"), "ADDRESSBOOK");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x\ny"}) EXPECT_FALSE(StoreFolderName(bad)) << bad;
  EXPECT_FALSE(StoreFolderName(std::string(129, 'A')));
}

TEST(StoreFlags, MapToScopeAndModes) {
  using platform::certstore::OpenOptions;
  auto user = OpenOptions::FromSystemStoreFlags(0x1C000);
  EXPECT_EQ(user.scope, platform::Scope::CurrentUser);
  EXPECT_TRUE(user.readOnly);
  EXPECT_TRUE(user.existingOnly);
  auto machine = OpenOptions::FromSystemStoreFlags(0x24000);
  EXPECT_EQ(machine.scope, platform::Scope::LocalMachine);
  EXPECT_FALSE(machine.readOnly);
  EXPECT_TRUE(machine.existingOnly);
}
