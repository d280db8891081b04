#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

TEST(Fixtures, RootCertificateIsSelfSigned) {
  int status = -1;
  auto root = mrvtest::FixturePath("root.pem");
  auto out = mrvtest::RunCommand("openssl verify -CAfile '" + root + "' '" + root + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}
