/*
 * Exercises the SoftHSM helper on real tokens: keys and certificates are imported from fixture
 * files and then looked for in the token's object listing. The helper's lifetime matters, as its
 * folder and the SOFTHSM2_CONF variable exist only while it does. The second test replaces the
 * default label and PINs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/SoftHsm.h"

TEST(SoftHsm, TokenHoldsImportedKeyAndCertificate) {
  std::string folder;
  {
    mrvtest::SoftHsm hsm;
    // Copied out because the folder is checked again after the inner block has destroyed the
    // helper.
    folder = hsm.Folder();
    EXPECT_STREQ(std::getenv("SOFTHSM2_CONF"), hsm.ConfigPath().c_str());
    EXPECT_TRUE(std::filesystem::exists(mrvtest::SoftHsm::ModulePath()));
    EXPECT_NE(hsm.Slot(), 0u);
    hsm.ImportKeyAndCertificate(mrvtest::FixturePath("ee-rsa.key"), mrvtest::FixturePath("ee-rsa.der"), "01",
                                "signer");
    hsm.ImportKeyAndCertificate(mrvtest::FixturePath("ee-ec.key"), mrvtest::FixturePath("ee-ec.der"), "02",
                                "signer-ec");

    std::string objects = hsm.ListObjects();
    for (const char* part :
         {"Private Key Object; RSA", "Public Key Object; RSA 2048 bits", "Private Key Object; EC",
          "Certificate Object; type = X.509 cert", "label:      signer-ec", "ID:         02"})
      EXPECT_NE(objects.find(part), std::string::npos) << part << " in\n" << objects;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(std::getenv("SOFTHSM2_CONF"), nullptr);
}

TEST(SoftHsm, CallerChosenTokenAndPins) {
  mrvtest::SoftHsm hsm({"Other Token", "87654321", "9999"});
  EXPECT_EQ(hsm.Label(), "Other Token");
  hsm.ImportCertificate(mrvtest::FixturePath("root.der"), "0A", "root");
  EXPECT_NE(hsm.ListObjects().find("label:      root"), std::string::npos);
  // A key file that does not exist must surface as an exception, not as a silently missing object.
  EXPECT_THROW(hsm.ImportKey(mrvtest::FixturePath("no-such.key"), "0B", "x"), std::runtime_error);
}
