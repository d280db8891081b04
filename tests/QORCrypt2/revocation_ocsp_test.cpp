// OCSP responses made by "openssl ocsp -index": decoding against openssl's own reading,
// verification, and path validation with OCSP as the revocation source.
#include <gtest/gtest.h>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QOROcsp2/src/OcspException.h"
#include "chain_support.h"
#include "tests/support/Fixtures.h"

using namespace QORCrypt2Lib;

namespace {

// Both tests that loop over this list rely on each entry holding exactly one single response and
// verifying under root.pem, so a new entry has to meet both conditions.
const char* kResponses[] = {"ocsp-good.der", "ocsp-revoked.der", "ocsp-good-by-ca.der",
                            "ocsp-revoked-by-ca.der"};

TEST(RevocationOcsp, StatusMatchesOpensslRespText) {
  for (const char* name : kResponses) {
    const QOROcsp2Lib::OcspResponse response = chaintest::LoadOcsp(name);
    // With -noverify openssl only prints the response and skips its signature check, which leaves
    // verification to the next test. Redirecting stderr puts openssl's own error messages into the
    // text shown on failure.
    const std::string text = mrvtest::RunCommand("openssl ocsp -respin '" + chaintest::PkiFile(name) +
                                                 "' -resp_text -noverify 2>&1");
    ASSERT_EQ(response.GetStatusString(), "successful");
    ASSERT_EQ(response.GetSingleResponses().size(), 1u) << name;
    const QOROcsp2Lib::OcspSingleResponse& single = response.GetSingleResponses()[0];
    // The status openssl prints picks the branch, not the file name, so the decoder is held
    // against an independent reading of the same bytes.
    if (text.find("Cert Status: revoked") != std::string::npos) {
      EXPECT_EQ(single.GetCertificateStatus(), 1) << name;
      EXPECT_NE(text.find("Revocation Reason: keyCompromise (0x1)"), std::string::npos);
      EXPECT_EQ(single.GetRevocationReason(), 1);
      EXPECT_EQ(single.GetRevocationTime(), chaintest::Utc("20240601000000Z"));
    } else {
      EXPECT_NE(text.find("Cert Status: good"), std::string::npos) << text;
      EXPECT_EQ(single.GetCertificateStatus(), 0) << name;
      // A good status carries no reason. It reads as -1 because 0 is itself a reason code,
      // unspecified, and could not stand for absence.
      EXPECT_EQ(single.GetRevocationReason(), -1);
      EXPECT_EQ(single.GetRevocationTime(), 0);
    }
    const std::string serial = mrvtest::RunCommand(
        "openssl x509 -noout -serial -in '" +
        chaintest::PkiFile(text.find("revoked") != std::string::npos ? "ee-revoked.pem" : "ee-good.pem") +
        "'");
    // openssl prints the serial as serial= followed by hex digits. Four digits are taken, so a
    // longer fixture serial would be cut short: serial=1001 gives 1001, which is read as base 16
    // and compared as "4097".
    const std::string hex = serial.substr(serial.find('=') + 1, 4);
    EXPECT_EQ(single.GetCertificateSerialNumberDec(), std::to_string(std::stoi(hex, nullptr, 16)));
  }
}

TEST(RevocationOcsp, VerifiesAgainstTheRootForResponderAndCa) {
  std::vector<QOROcsp2Lib::OcspCertificate> root{
      QOROcsp2Lib::OcspCertificate(chaintest::LoadCert("root.pem").GetX509())};
  std::vector<QOROcsp2Lib::OcspCertificate> other{
      QOROcsp2Lib::OcspCertificate(chaintest::LoadCert("other.pem").GetX509())};
  for (const char* name : kResponses) {
    const QOROcsp2Lib::OcspResponse response = chaintest::LoadOcsp(name);
    EXPECT_NO_THROW(response.Verify(&root, false)) << name;
    // ADD_FAILURE records the failure without throwing or returning, so the remaining responses
    // are still tried after an unexpected success.
    try {
      response.Verify(&other, false);
      ADD_FAILURE() << name << " verified against an unrelated root";
    } catch (const QOROcsp2Lib::OcspException& e) {
      EXPECT_EQ(e.GetErrorNumber(), 118);
    }
  }
}

// The delegated responder's issuer is not in the response: the caller's untrusted
// certificates complete its chain, which must still end at a trusted certificate.
TEST(RevocationOcsp, ResponderChainUsesUntrustedCertificates) {
  const QOROcsp2Lib::OcspResponse response = chaintest::LoadOcsp("ocsp-good-no-int.der");
  const std::vector<QOROcsp2Lib::OcspCertificate> root{
      QOROcsp2Lib::OcspCertificate(chaintest::LoadCert("root.pem").GetX509())};
  const std::vector<QOROcsp2Lib::OcspCertificate> other{
      QOROcsp2Lib::OcspCertificate(chaintest::LoadCert("other.pem").GetX509())};
  const std::vector<QOROcsp2Lib::OcspCertificate> intermediate{
      QOROcsp2Lib::OcspCertificate(chaintest::LoadCert("int.pem").GetX509())};
  const std::vector<QOROcsp2Lib::OcspCertificate> none;
  // The first two rows pin down that a null pointer and an empty list of untrusted certificates
  // end in the same error.
  const struct {
    const char* label;
    const std::vector<QOROcsp2Lib::OcspCertificate>* trusted;
    const std::vector<QOROcsp2Lib::OcspCertificate>* untrusted;
    int code;
  } cases[] = {
      {"no untrusted", &root, nullptr, 118},
      {"empty untrusted", &root, &none, 118},
      {"intermediate", &root, &intermediate, 0},
      {"intermediate, unrelated root", &other, &intermediate, 118},
  };
  for (const auto& c : cases) {
    // Reset for each row; it stays 0 unless Verify throws, so an expected code of 0 means the
    // response was accepted.
    int code = 0;
    try {
      response.Verify(c.trusted, false, c.untrusted);
    } catch (const QOROcsp2Lib::OcspException& e) {
      code = e.GetErrorNumber();
    }
    EXPECT_EQ(code, c.code) << c.label;
  }
}

TEST(RevocationOcsp, DamagedResponseDoesNotDecode) {
  std::vector<std::uint8_t> der = mrvtest::ReadFile(chaintest::PkiFile("ocsp-good.der"));
  // The outer DER header survives the cut and still announces the full length, so the decoder runs
  // out of bytes. A response of 1000 bytes would keep 500.
  der.resize(der.size() / 2);
  QOROcsp2Lib::OcspResponse response;
  EXPECT_THROW(response.Decode(der.data(), der.size()), QOROcsp2Lib::OcspException);
}

// Folds a whole path validation into one number: the exception's error number if the build throws,
// 0 if the end certificate's element holds a response, -1 if the path was accepted without one.
// *withResponse is written only when the build succeeds, so callers must initialise it.
int BuildWithOcsp(const char* certificate, const char* response, std::size_t* withResponse) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  // The response is supplied through the extra store beside the intermediate, so the build can
  // find it without an OCSP client.
  extra->AddOcspResponse(chaintest::LoadOcsp(response));
  X509ChainPolicy policy;
  // Mode 4 lacks the online bit that mode 5 includes. With that bit set and no client in the
  // policy, the build would fail with 102, as the last test shows.
  policy.ChainBuildMode = 4;
  policy.RevocationMode = revOcsp;
  // Only the end certificate needs revocation data. The intermediate has no response in the store,
  // and the callers count on exactly one response in the accepted chain.
  policy.RevocationOption = revOptionEndCertificate;
  // The policy takes plain pointers while the unique_ptr locals keep ownership. They are declared
  // before the chain and so are destroyed after it.
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  X509Chain chain(&policy);
  try {
    chain.Build(chaintest::LoadCert(certificate), 0);
  } catch (const CryptException& e) {
    return e.GetErrorNumber();
  }
  *withResponse = chain.GetElementOcspResponses().size();
  // The -1 matches no expected code in the table, so a path accepted without using the response
  // fails the test instead of passing as 0.
  return chain.GetElements()[0].GetOcspResponse() != nullptr ? 0 : -1;
}

TEST(RevocationOcsp, PathValidationUsesTheResponseStatus) {
  const struct {
    const char* certificate;
    const char* response;
    int code;
  } cases[] = {
      {"ee-good.pem", "ocsp-good.der", 0},
      {"ee-good.pem", "ocsp-good-by-ca.der", 0},
      // The responder's issuer comes from the extra store, not from the response.
      {"ee-good.pem", "ocsp-good-no-int.der", 0},
      {"ee-revoked.pem", "ocsp-revoked.der", 149},
      {"ee-revoked.pem", "ocsp-revoked-by-ca.der", 149},
      // A response about another certificate is no response for this one.
      {"ee-good.pem", "ocsp-revoked.der", 147},
  };
  for (const auto& c : cases) {
    std::size_t withResponse = 0;
    EXPECT_EQ(BuildWithOcsp(c.certificate, c.response, &withResponse), c.code)
        << c.certificate << " " << c.response;
    // The count is meaningful only for accepted paths; after an exception it is still the initial
    // 0.
    if (c.code == 0) {
      EXPECT_EQ(withResponse, 1u);
    }
  }
}

TEST(RevocationOcsp, OnlineModeWithoutClientFailsBeforeSearching) {
  auto trust = chaintest::StoreOf({"root.pem"});
  auto extra = chaintest::StoreOf({"int.pem"});
  // OcspClient is left unset on purpose, as its absence is what the test provokes.
  X509ChainPolicy policy;
  policy.RevocationMode = revOcsp;  // ChainBuildMode 5 includes online
  policy.TrustStore = trust.get();
  policy.ExtraStore = extra.get();
  X509Chain chain(&policy);
  try {
    chain.Build(chaintest::LoadCert("ee-good.pem"), 0);
    FAIL() << "built without an OCSP client";
  } catch (const CryptException& e) {
    // The code and message together tell the missing client apart from a missing response, which
    // gives 147.
    EXPECT_EQ(e.GetErrorNumber(), 102);
    EXPECT_EQ(e.GetMessage(), L"pOcspClient=NULL");
  }
}

}  // namespace
