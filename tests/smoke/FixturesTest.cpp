/*
 * Runs the openssl command line on the certificates, keys, PKCS#12 files and CRLs of the test
 * suite and judges them by exit status and printed text. Calls go through Openssl, which puts the
 * program name in front and returns status and output together; Verify adds the trust options on
 * top of it. The OCSP and time stamp tests chain several runs through files in a scratch folder,
 * so there each step needs the one before. Many expected texts are openssl's own wording and
 * layout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"

using mrvtest::FixturePath;
using mrvtest::RunProgram;

namespace {

// The status starts at -1, so a run that never sets it cannot pass for a success.
struct Result {
  int status = -1;
  std::string output;
};

Result Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  Result r;
  r.output = RunProgram(args, &r.status);
  return r;
}

// openssl verify of one fixture against the root, the intermediate as untrusted.
Result Verify(const std::string& cert, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"verify", "-CAfile", FixturePath("root.pem"), "-untrusted",
                                   FixturePath("int.pem")};
  // Options must stand before the certificate, because openssl verify takes what follows the first
  // file name as more files. With -attime the call ends in "-attime 1590000000 ee-expired.pem".
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(FixturePath(cert));
  return Openssl(args);
}

// Drops the exit status: if openssl fails, the text lacks the parts the callers search for, and
// their checks fail instead.
std::string CertText(const std::string& cert) {
  return Openssl({"x509", "-in", FixturePath(cert), "-noout", "-text"}).output;
}

class ScratchFolder : public mrvtest::ScratchDir {
 public:
  ScratchFolder() : mrvtest::ScratchDir("mrv-smoke") {}
  std::string File(const std::string& name) const { return Path(name); }
};

}  // namespace

TEST(Fixtures, RootCertificateIsSelfSigned) {
  auto r = Openssl({"verify", "-CAfile", FixturePath("root.pem"), FixturePath("root.pem")});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Fixtures, ValidCertificatesChainToTheRoot) {
  for (const char* cert :
       {"int.pem", "ee-rsa.pem", "ee-ec.pem", "ee-qc.pem", "ee-pss.pem", "tsa.pem", "ocsp.pem"}) {
    auto r = Verify(cert);
    EXPECT_EQ(r.status, 0) << cert << ": " << r.output;
  }
  // Without -untrusted, the chain file alone has to supply the issuers up to a trusted root.
  auto chain = Openssl({"verify", "-CAfile", FixturePath("chain.pem"), FixturePath("ee-rsa.pem")});
  EXPECT_EQ(chain.status, 0) << chain.output;
}

TEST(Fixtures, TimeBoundCertificatesFail) {
  // Without -attime openssl judges by the current clock, so the second case holds only while the
  // clock is before the start of ee-notyet.pem. The last check moves the time, in Unix seconds, to
  // show that nothing but the period is wrong with the expired one.
  auto expired = Verify("ee-expired.pem");
  EXPECT_NE(expired.status, 0);
  EXPECT_NE(expired.output.find("certificate has expired"), std::string::npos) << expired.output;
  auto notYet = Verify("ee-notyet.pem");
  EXPECT_NE(notYet.status, 0);
  EXPECT_NE(notYet.output.find("certificate is not yet valid"), std::string::npos) << notYet.output;
  // Inside their periods they are fine.
  EXPECT_EQ(Verify("ee-expired.pem", {"-attime", "1590000000"}).status, 0);
}

TEST(Fixtures, RevokedCertificateFailsWithCrlCheck) {
  // -crl_check_all wants a CRL for every certificate of the chain, not just the leaf, so crls.pem
  // must cover the intermediate's issuer too. The good certificate below would fail if one were
  // lacking.
  std::vector<std::string> crl = {"-crl_check_all", "-CRLfile", FixturePath("crls.pem")};
  auto revoked = Verify("ee-revoked.pem", crl);
  EXPECT_NE(revoked.status, 0);
  EXPECT_NE(revoked.output.find("certificate revoked"), std::string::npos) << revoked.output;
  EXPECT_EQ(Verify("ee-revoked.pem").status, 0) << "only the CRL tells";
  auto good = Verify("ee-rsa.pem", crl);
  EXPECT_EQ(good.status, 0) << good.output;

  auto crlText =
      Openssl({"crl", "-in", FixturePath("int-crl.der"), "-inform", "DER", "-noout", "-text"}).output;
  EXPECT_NE(crlText.find("X509v3 CRL Number"), std::string::npos) << crlText;
  EXPECT_NE(crlText.find("Key Compromise"), std::string::npos) << crlText;
}

TEST(Fixtures, PurposesAndExtensions) {
  auto tsa = Verify("tsa.pem", {"-purpose", "timestampsign"});
  EXPECT_EQ(tsa.status, 0) << tsa.output;
  // The counter-check: an ordinary signing certificate must be refused for this purpose, or the
  // success above would prove little.
  EXPECT_NE(Verify("ee-rsa.pem", {"-purpose", "timestampsign"}).status, 0);
  // The line break and the indentation belong to the match: they tie the purpose to the critical
  // heading directly above it.
  EXPECT_NE(CertText("tsa.pem").find("X509v3 Extended Key Usage: critical\n                Time Stamping"),
            std::string::npos);
  EXPECT_NE(CertText("ocsp.pem").find("OCSP Signing"), std::string::npos);

  std::string qc = CertText("ee-qc.pem");
  for (const char* part :
       {"email:jana.novakova@example.test", "DNS:signer.example.test", "IP Address:127.0.0.1",
        "IP Address:0:0:0:0:0:0:0:1", "othername: UPN::jana.novakova@example.test", "qcStatements"})
    EXPECT_NE(qc.find(part), std::string::npos) << part;
  EXPECT_NE(CertText("ee-rsa.pem").find("Digital Signature, Non Repudiation"), std::string::npos);
  EXPECT_NE(CertText("ee-pss.pem").find("Signature Algorithm: rsassaPss"), std::string::npos);
  // A path length of 0 lets the intermediate issue end certificates but no further CA.
  EXPECT_NE(CertText("int.pem").find("CA:TRUE, pathlen:0"), std::string::npos);
}

TEST(Fixtures, Pkcs12FilesOpen) {
  const std::string pass = "pass:test1234";
  for (const char* p12 : {"ee-rsa.p12", "ee-ec.p12", "ee-qc.p12"}) {
    // -nodes writes the key unencrypted, so openssl does not stop to ask for an output passphrase.
    auto r = Openssl({"pkcs12", "-in", FixturePath(p12), "-passin", pass, "-nodes", "-info"});
    EXPECT_EQ(r.status, 0) << p12 << ": " << r.output;
    EXPECT_NE(r.output.find("PRIVATE KEY"), std::string::npos) << p12;
  }
  // The legacy file needs the legacy provider (RC2-40), which proves its encryption.
  auto legacy =
      Openssl({"pkcs12", "-in", FixturePath("ee-rsa-legacy.p12"), "-passin", pass, "-nodes", "-legacy"});
  EXPECT_EQ(legacy.status, 0) << legacy.output;
  EXPECT_NE(Openssl({"pkcs12", "-in", FixturePath("ee-rsa-legacy.p12"), "-passin", pass, "-nodes"}).status,
            0);
  EXPECT_NE(Openssl({"pkcs12", "-in", FixturePath("ee-rsa.p12"), "-passin", "pass:wrong", "-nodes"}).status,
            0);
}

TEST(Fixtures, PemKeysOpen) {
  EXPECT_EQ(Openssl({"pkey", "-in", FixturePath("ee-rsa.key"), "-noout"}).status, 0);
  EXPECT_EQ(
      Openssl({"pkey", "-in", FixturePath("ee-rsa-enc.key"), "-passin", "pass:keypass", "-noout"}).status, 0);
  // An unencrypted key would open whatever passphrase is given, so this failure shows that the
  // file really is encrypted.
  EXPECT_NE(Openssl({"pkey", "-in", FixturePath("ee-rsa-enc.key"), "-passin", "pass:nope", "-noout"}).status,
            0);
  EXPECT_EQ(
      Openssl({"pkey", "-in", FixturePath("ee-ec-enc.key"), "-passin", "pass:keypass", "-noout"}).status, 0);
  // Read as text, since openssl pkey opens both the traditional and the PKCS#8 form and would not
  // tell them apart.
  EXPECT_NE(mrvtest::ReadText(FixturePath("ee-rsa-trad.key")).find("BEGIN RSA PRIVATE KEY"),
            std::string::npos);
}

TEST(Fixtures, OcspResponderAnswersFromTheCaDatabase) {
  ScratchFolder scratch;
  for (const char* cert : {"ee-revoked.pem", "ee-rsa.pem"}) {
    auto req = Openssl({"ocsp", "-issuer", FixturePath("int.pem"), "-cert", FixturePath(cert), "-reqout",
                        scratch.File("req.der")});
    ASSERT_EQ(req.status, 0) << req.output;
    // openssl plays the responder itself here, from the index file and without a network. Each
    // round overwrites the request and the response of the previous one.
    auto resp = Openssl({"ocsp", "-index", FixturePath("index.txt"), "-CA", FixturePath("int.pem"),
                         "-rsigner", FixturePath("ocsp.pem"), "-rkey", FixturePath("ocsp.key"), "-reqin",
                         scratch.File("req.der"), "-respout", scratch.File("resp.der")});
    ASSERT_EQ(resp.status, 0) << resp.output;
    // This run builds a new request from -issuer and -cert to compare with the stored response. A
    // new random nonce in it would not match the one in the earlier request, hence -no_nonce.
    auto check = Openssl({"ocsp", "-no_nonce", "-respin", scratch.File("resp.der"), "-CAfile",
                          FixturePath("root.pem"), "-verify_other", FixturePath("chain.pem"), "-issuer",
                          FixturePath("int.pem"), "-cert", FixturePath(cert)});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("Response verify OK"), std::string::npos) << check.output;
    // The status follows the file name and a colon in the output, as in "ee-rsa.pem: good", so the
    // colon keeps the word from matching elsewhere.
    const char* expected = std::string(cert) == "ee-revoked.pem" ? ": revoked" : ": good";
    EXPECT_NE(check.output.find(expected), std::string::npos) << check.output;
  }
}

TEST(Fixtures, TimeStampAuthorityReplies) {
  ScratchFolder scratch;
  {
    FILE* f = fopen(scratch.File("data.txt").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("content to stamp\n", f);
    // Closing flushes the text to disk before openssl reads the file.
    fclose(f);
  }
  // -cert asks for the signer's certificate inside the reply.
  auto query = Openssl(
      {"ts", "-query", "-data", scratch.File("data.txt"), "-sha256", "-cert", "-out", scratch.File("q.tsq")});
  ASSERT_EQ(query.status, 0) << query.output;
  // The TSA keeps its serial number in the working folder: run it in the scratch one.
  std::string command = "cd '" + scratch.Path() + "' && openssl ts -reply -config '" +
                        FixturePath("tsa.cnf") + "' -queryfile q.tsq -out r.tsr 2>&1";
  int status = -1;
  // Goes through a shell because of the cd; the query and reply names in the command are relative
  // to that folder.
  std::string reply = mrvtest::RunCommand(command, &status);
  ASSERT_EQ(status, 0) << reply;
  // Checks the reply against the query, which carries the digest, so the data file is not read
  // again.
  auto verify = Openssl({"ts", "-verify", "-in", scratch.File("r.tsr"), "-queryfile", scratch.File("q.tsq"),
                         "-CAfile", FixturePath("root.pem"), "-untrusted", FixturePath("chain.pem")});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("Verification: OK"), std::string::npos) << verify.output;
}
