#pragma once

// Tokens of "openssl ts -reply" from the test PKI's TSA, for the export-family tests.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace apitest {

struct TimeStampFreer {
  void operator()(MrvTimeStampHandle* timeStamp) const { MrvFreeTimeStamp(timeStamp); }
};
using TimeStamp = std::unique_ptr<MrvTimeStampHandle, TimeStampFreer>;

inline std::string RunOk(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string output = mrvtest::RunProgram(argv, &status);
  EXPECT_EQ(status, 0) << argv[0] << " " << argv[1] << ": " << output;
  return output;
}

// The CMS signature (DER) with the token added to its first signer as a signature time
// stamp (id-aa-signatureTimeStampToken).
inline std::vector<std::uint8_t> WithSignatureTimeStamp(const std::vector<std::uint8_t>& signature,
                                                        const std::vector<std::uint8_t>& token) {
  const unsigned char* p = signature.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size()));
  EXPECT_NE(cms, nullptr);
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(value, token.data(), static_cast<int>(token.size()));
  ASN1_OBJECT* object = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
  EXPECT_EQ(CMS_unsigned_add1_attr_by_OBJ(signer, object, V_ASN1_SEQUENCE, value, -1), 1);
  ASN1_OBJECT_free(object);
  ASN1_STRING_free(value);
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  std::vector<std::uint8_t> result(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  return result;
}

// The fixtures' TSA with its serial file in a scratch folder and milliseconds in genTime.
class OpensslTsa {
 public:
  OpensslTsa() : folder_(ScratchFolder("tsa")) {
    WriteFile(folder_ + "/data.txt", "stamped\n");
    WriteFile(folder_ + "/serial", "0A1B2C3D4E5F60718293\n");
    std::ifstream base(mrvtest::FixturePath("tsa.cnf"));
    std::ofstream config(folder_ + "/tsa.cnf");
    std::string line;
    while (std::getline(base, line)) {
      if (line.rfind("serial", 0) == 0) line = "serial = " + folder_ + "/serial";
      config << line << "\n";
    }
    config << "clock_precision_digits = 3\n";
  }

  // The token's DER; certificate: the TSA certificate requested in the token.
  std::vector<std::uint8_t> Token(bool nonce, bool certificate) {
    std::vector<std::string> query{"openssl", "ts",   "-query",          "-data", folder_ + "/data.txt",
                                   "-sha256", "-out", folder_ + "/q.tsq"};
    if (!nonce) query.push_back("-no_nonce");
    if (certificate) query.push_back("-cert");
    RunOk(query);
    RunOk({"openssl", "ts", "-reply", "-config", folder_ + "/tsa.cnf", "-queryfile", folder_ + "/q.tsq",
           "-out", folder_ + "/r.tsr"});
    RunOk({"openssl", "ts", "-reply", "-in", folder_ + "/r.tsr", "-token_out", "-out", folder_ + "/t.der"});
    return mrvtest::ReadFile(folder_ + "/t.der");
  }

  // What openssl prints of the last token.
  std::string Text() {
    return RunOk({"openssl", "ts", "-reply", "-in", folder_ + "/t.der", "-token_in", "-text"});
  }

 private:
  std::string folder_;
};

}  // namespace apitest
