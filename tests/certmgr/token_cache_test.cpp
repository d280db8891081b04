// The token files the card manager tests copy are made once per build tree, and count only when
// every step succeeded: a failed step fails the test that needed them, naming the step with the
// tool's output, and leaves nothing a later run would take for a cache.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestToken.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using certmgrtest::PrepareTokenCache;

// The labels of the objects on token mrv-test in the cache.
std::string TokenObjects(const mrvtest::ScratchDir& scratch, const std::string& cache) {
  const std::string conf = scratch.Path("softhsm2.conf");
  std::ofstream(conf) << "directories.tokendir = " << cache << "/tokens\nobjectstore.backend = file\n";
  int status = -1;
  const std::string output = mrvtest::RunProgram(
      {"env", "SOFTHSM2_CONF=" + conf, "pkcs11-tool", "--module", MRV_SOFTHSM2_MODULE, "--token-label",
       certmgrtest::kTokenLabel, "--login", "--pin", certmgrtest::kUserPin, "--list-objects"},
      &status);
  EXPECT_EQ(status, 0) << output;
  return output;
}

TEST(TokenCache, AFailedStepLeavesNoCacheAndTheNextRunMakesItWhole) {
  const mrvtest::ScratchDir scratch("mrv-token-cache");
  // SoftHSM2 reads '#' in its configuration as the start of a comment: no '#' in the name.
  const std::string cache = scratch.Path("keys [1] 100% \xC4\x8D");

  // pkcs11-tool cannot load a module that is not there: the step that writes the certificate
  // object fails, after the keys and the first token were made.
  bool made = true;
  EXPECT_NONFATAL_FAILURE(made = PrepareTokenCache(cache, scratch.Path("no-such-module.so")),
                          "token cache: RSA certificate object failed (exit status 1)");
  EXPECT_FALSE(made);
  EXPECT_FALSE(fs::exists(cache)) << "no cache from a failed run";
  EXPECT_FALSE(fs::exists(cache + ".tmp")) << "nor its work folder";

  // What a failed or killed run of an older marker left is made anew.
  fs::create_directories(cache + "/tokens");
  std::ofstream(cache + "/.complete").put('\n');
  ASSERT_TRUE(PrepareTokenCache(cache, MRV_SOFTHSM2_MODULE));
  for (const char* file : {"rsa.pem", "rsa-pub.pem", "rsa-cert.der", "ec.pem", "ec-pub.pem"})
    EXPECT_TRUE(fs::is_regular_file(cache + "/" + file)) << file;
  const std::string objects = TokenObjects(scratch, cache);
  for (const char* label : {"rsa-key", "ec-key", "rsa-cert", "ec-auth"})
    EXPECT_NE(objects.find(std::string("label:      ") + label), std::string::npos) << label << "\n"
                                                                                    << objects;

  // A whole cache is used as it stands.
  std::ofstream(cache + "/kept").put('\n');
  EXPECT_TRUE(PrepareTokenCache(cache, scratch.Path("no-such-module.so")));
  EXPECT_TRUE(fs::exists(cache + "/kept"));
}

}  // namespace
