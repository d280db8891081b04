#pragma once

// Helpers of the verification tests: signatures made by openssl cms -sign from the test
// PKI, decoded into the library's containers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "QORCrypt2/src/cms/SignerInfo.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORTsp2/src/TspTimeStamp.h"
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

// Exit status of openssl cms -verify against the test PKI's chain.
inline int OpensslVerifyStatus(const Bytes& der, const Bytes* content, const std::string& options = "") {
  static int counter = 0;
  const std::string base = cmstest::TempPath("osverify" + std::to_string(++counter));
  cmstest::WriteBytes(base + ".der", der);
  std::string command = "openssl cms -verify -binary -inform DER -in " + base + ".der -CAfile " +
                        mrvtest::FixturePath("chain.pem") + " -out /dev/null " + options;
  if (content != nullptr) {
    cmstest::WriteBytes(base + ".content", *content);
    command += " -content " + base + ".content";
  }
  int status = -1;
  mrvtest::RunCommand(command + " 2>&1", &status);
  return status;
}

// A decoded signature; content is given for a detached one.
inline std::unique_ptr<QORCrypt2Lib::SignedCms> Decoded(const Bytes& der, const Bytes* content = nullptr) {
  auto cms = content != nullptr ? std::make_unique<QORCrypt2Lib::SignedCms>(*content)
                                : std::make_unique<QORCrypt2Lib::SignedCms>();
  cms->Decode(der);
  return cms;
}

// A token of the test TSA (openssl ts -reply -config tsa.cnf) over data, or over a
// SHA-256 digest given in hex; faketime (e.g. "-2d") runs the TSA at another time.
inline Bytes TsaToken(const Bytes* data, const std::string& digestHex = "", const std::string& faketime = "",
                      const std::string& algorithm = "sha256", const std::string& config = "") {
  static int counter = 0;
  const std::string dir = cmstest::TempPath("tsa" + std::to_string(++counter));
  int status = -1;
  mrvtest::RunCommand("mkdir -p " + dir, &status);
  std::string query = "openssl ts -query -" + algorithm + " -cert -out " + dir + "/q.tsq ";
  if (data != nullptr) {
    cmstest::WriteBytes(dir + "/data", *data);
    query += "-data " + dir + "/data";
  } else {
    query += "-digest " + digestHex;
  }
  std::string output = mrvtest::RunCommand(query + " 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  const std::string clock = faketime.empty() ? "" : "faketime -f '" + faketime + "' ";
  output = mrvtest::RunCommand("cd " + dir + " && " + clock + "openssl ts -reply -config " +
                                   (config.empty() ? mrvtest::FixturePath("tsa.cnf") : config) +
                                   " -queryfile q.tsq -out r.tsr 2>&1 && " +
                                   "openssl ts -reply -in r.tsr -token_out -out token.der 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << output;
  return ReadBytes(dir + "/token.der");
}

inline std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

inline Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The signature with a signature time stamp over its first signer's signature value
// added as an unsigned attribute (the token made by the test TSA at faketime).
inline Bytes WithSignatureTimeStamp(const Bytes& der, const std::string& faketime = "",
                                    const Bytes* content = nullptr, const std::string& config = "") {
  auto cms = Decoded(der, content);
  QORCrypt2Lib::SignedCms::SignerInfo* signer = cms->GetSigner(0);
  const Bytes value(signer->GetSignature().begin(), signer->GetSignature().end());
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(TsaToken(nullptr, Hex(Sha256(value)), faketime, "sha256", config));
  const auto attribute = QORCrypt2Lib::TimeStampAttribute::CreateFromTimeStamp(
      QORCrypt2Lib::TimeStampAttribute::cptSignatureTimeStamp, token);
  signer->AddUnsignedAttribute(*attribute);
  const qorstd::QORByteArray encoded = cms->Encode();
  return Bytes(encoded.begin(), encoded.end());
}

// A chain policy over the test PKI: root trusted, the intermediate as extra
// certificate, no revocation check unless asked.
struct TestChainPolicy {
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> trust = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  std::unique_ptr<QORCrypt2Lib::X509MemoryStore> extra = std::make_unique<QORCrypt2Lib::X509MemoryStore>();
  QORCrypt2Lib::X509ChainPolicy policy;

  TestChainPolicy() {
    trust->AddCertificate(cmstest::LoadCertificate("root"));
    extra->AddCertificate(cmstest::LoadCertificate("int"));
    policy.ChainBuildMode = 4;
    policy.RevocationOption = QORCrypt2Lib::revOptionNone;
    policy.TrustStore = trust.get();
    policy.ExtraStore = extra.get();
  }
};

}  // namespace cmsverifytest
