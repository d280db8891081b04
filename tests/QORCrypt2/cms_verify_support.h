#pragma once

// Helpers of the verification tests: signatures made by openssl cms -sign from the test
// PKI, decoded into the library's containers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/support/Fixtures.h"

namespace cmsverifytest {

using cmstest::Bytes;

inline Bytes ReadBytes(const std::string& path) {
  const std::string text = mrvtest::ReadText(path);
  return Bytes(text.begin(), text.end());
}

// openssl cms -sign over content by the fixture signer name; options are added as they
// stand (e.g. "-nodetach -cades -noattr -keyopt rsa_padding_mode:pss -certfile F").
inline Bytes OpensslSign(const Bytes& content, const std::string& signer, const std::string& options = "") {
  static int counter = 0;
  const std::string base = cmstest::TempPath("sign" + std::to_string(++counter));
  cmstest::WriteBytes(base + ".in", content);
  int status = -1;
  const std::string output = mrvtest::RunCommand("openssl cms -sign -binary -outform DER -in " + base +
                                                     ".in -signer " + mrvtest::FixturePath(signer + ".pem") +
                                                     " -inkey " + mrvtest::FixturePath(signer + ".key") +
                                                     " -out " + base + ".der " + options + " 2>&1",
                                                 &status);
  EXPECT_EQ(status, 0) << output;
  return ReadBytes(base + ".der");
}

// A decoded signature; content is given for a detached one.
inline std::unique_ptr<QORCrypt2Lib::SignedCms> Decoded(const Bytes& der, const Bytes* content = nullptr) {
  auto cms = content != nullptr ? std::make_unique<QORCrypt2Lib::SignedCms>(*content)
                                : std::make_unique<QORCrypt2Lib::SignedCms>();
  cms->Decode(der);
  return cms;
}

}  // namespace cmsverifytest
