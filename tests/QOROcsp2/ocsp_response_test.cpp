// OCSP responses made by "openssl ocsp" over the fixture CA's index: decoded fields
// against what "openssl ocsp -resp_text" prints, and verification verdicts.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ocsp.h>

#include <ctime>
#include <string>
#include <vector>

#include "QOROcsp2/src/OcspException.h"
#include "QOROcsp2/src/OcspLogging.h"
#include "QOROcsp2/src/OcspResponse.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StdRegex.h"
#include "tests/support/TestCertificates.h"

namespace {

using mrvtest::FixturePath;
using QOROcsp2Lib::OcspCertificate;
using QOROcsp2Lib::OcspException;
using QOROcsp2Lib::OcspResponse;

// The status starts at -1 so that a program that never reports one counts as failed. The failure
// is not fatal: the caller goes on with whatever output there was. The message reads the first two
// words, so argv needs at least two.
std::string Run(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string output = mrvtest::RunProgram(argv, &status);
  if (status != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed: " << output;
  return output;
}

// A response of the intermediate CA's responder about ee-revoked and ee-rsa.
struct Responder {
  // Becomes the last part of the parameterised test's name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  const char* certificate;
  const char* key;
  // Chooses how the response identifies its signer: by key hash when true, by subject name when
  // false.
  bool byKey;
};

// The constructor writes one request, which each Respond call answers again. Respond overwrites
// the same response file, so Text describes the latest response and must come after a Respond
// call.
class OcspPeer {
 public:
  OcspPeer() {
    // The order of the -cert arguments fixes the order of the single responses: ee-revoked is
    // index 0 and ee-rsa is index 1. Tests rely on these indexes.
    Run({"openssl", "ocsp", "-issuer", FixturePath("int.pem"), "-cert", FixturePath("ee-revoked.pem"),
         "-cert", FixturePath("ee-rsa.pem"), "-no_nonce", "-reqout", dir_.Path("req.der")});
  }

  // Extra arguments go to the responder (e.g. "-resp_key_id"); prefix runs it under
  // another program (faketime).
  std::vector<unsigned char> Respond(const Responder& responder, std::vector<std::string> extra = {},
                                     std::vector<std::string> prefix = {}) {
    // The prefix has to come first, since a wrapper such as faketime takes the whole openssl
    // command as its own arguments.
    std::vector<std::string> argv = prefix;
    for (const std::string& word :
         {std::string("openssl"), std::string("ocsp"), std::string("-index"), FixturePath("index.txt"),
          std::string("-CA"), FixturePath("int.pem"), std::string("-rsigner"),
          FixturePath(responder.certificate), std::string("-rkey"), FixturePath(responder.key),
          std::string("-reqin"), dir_.Path("req.der"), std::string("-respout"), dir_.Path("resp.der")}) {
      argv.push_back(word);
    }
    if (responder.byKey) argv.push_back("-resp_key_id");
    argv.insert(argv.end(), extra.begin(), extra.end());
    Run(argv);
    return mrvtest::ReadFile(dir_.Path("resp.der"));
  }

  std::string Text() {
    // -noverify keeps openssl to printing, so the text is also available for responses whose
    // signer has no authority.
    return Run({"openssl", "ocsp", "-respin", dir_.Path("resp.der"), "-resp_text", "-noverify"});
  }

 private:
  mrvtest::ScratchDir dir_{"mrv-ocsp"};
};

std::string OpensslTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm broken{};
  gmtime_r(&t, &broken);
  char text[64];
  // %e pads a one-digit day with a space, as openssl does: 1704067200 gives "Jan  1 00:00:00 2024
  // GMT". With %d the text searches would miss such days.
  std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &broken);
  return text;
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    // High half first, then low half: 0xAB gives 10 and 11, so "AB".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string SerialHex(const BIGNUM* serial) {
  // BN_bn2hex allocates the text, which must go back through OPENSSL_free. It writes upper-case
  // digits in whole bytes, as openssl's serial number output does: 0x1008 becomes "1008".
  char* text = BN_bn2hex(serial);
  std::string hex(text);
  OPENSSL_free(text);
  return hex;
}

std::vector<OcspCertificate> Trusted(const std::vector<std::string>& names) {
  std::vector<OcspCertificate> trusted;
  for (const std::string& name : names) {
    // The parsed X509 lives only for this statement; the list keeps the copies made by the
    // constructor.
    trusted.emplace_back(mrvtest::ReadPemCertificate(FixturePath(name)).get());
  }
  return trusted;
}

// Turns the verdict into a number that tests can compare: the exception's error number, or 0 when
// Verify returns normally. The list pointer is passed on as it is, so null can be tested too.
int VerifyCode(const OcspResponse& response, const std::vector<OcspCertificate>* trusted,
               bool skipTime = false) {
  try {
    response.Verify(trusted, skipTime);
  } catch (const OcspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// Uses a fresh response for each call, so no state from an earlier decode can affect the code.
int DecodeCode(const std::vector<unsigned char>& der) {
  OcspResponse response;
  try {
    response.Decode(der);
  } catch (const OcspException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// Three signers, each identified once by name and once by key. This crosses both forms of
// responder ID with the CA itself, its delegate and an ordinary certificate of the same CA.
const Responder kResponders[] = {
    {"ca_by_name", "int.pem", "int.key", false},
    {"ca_by_key", "int.pem", "int.key", true},
    {"delegated_by_name", "ocsp.pem", "ocsp.key", false},
    {"delegated_by_key", "ocsp.pem", "ocsp.key", true},
    {"unauthorised_by_name", "ee-rsa.pem", "ee-rsa.key", false},
    {"unauthorised_by_key", "ee-rsa.pem", "ee-rsa.key", true},
};

class OcspFromOpenssl : public ::testing::TestWithParam<Responder> {};

TEST_P(OcspFromOpenssl, DecodesWhatOpensslPrints) {
  const Responder& responder = GetParam();
  OcspPeer peer;
  // One day of validity keeps the response current during the test and makes openssl print a Next
  // Update line, which the pattern below requires.
  const std::vector<unsigned char> der = peer.Respond(responder, {"-ndays", "1"});
  // Must follow Respond, because it prints the file which that call wrote.
  const std::string text = peer.Text();
  OcspResponse response;
  response.Decode(der);

  EXPECT_EQ(response.GetStatus(), 0);
  EXPECT_EQ(response.GetStatusString(), "successful");
  EXPECT_EQ(response.Export(), der);
  EXPECT_NE(text.find("Produced At: " + OpensslTime(response.GetProducedAt())), std::string::npos) << text;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(text, id, std::regex("Responder Id: ([^\n]*)")));
  const mrvtest::TestX509 signer = mrvtest::ReadPemCertificate(FixturePath(responder.certificate));
  if (responder.byKey) {
    EXPECT_TRUE(response.GetResponderName().empty());
    // Tag, length and the 20 hash bytes.
    ASSERT_EQ(response.GetResponderKeyHash().size(), 22u);
    // Drops the tag and length bytes: 22 - 2 leaves the 20 hash bytes, or 40 hex digits, which is
    // what openssl prints.
    const std::vector<unsigned char> hash(response.GetResponderKeyHash().begin() + 2,
                                          response.GetResponderKeyHash().end());
    EXPECT_EQ(Hex(hash), id[1].str());
  } else {
    EXPECT_TRUE(response.GetResponderKeyHash().empty());
    // The two sides format names differently, "CN=" against "CN = ", so only the presence of a
    // common name is checked on each.
    EXPECT_NE(response.GetResponderName().find(L"CN="), std::wstring::npos);
    EXPECT_NE(id[1].str().find("CN = "), std::string::npos);
  }
  ASSERT_NE(response.GetResponderCertificate(), nullptr);
  // Whichever form the ID takes, the library must pick the certificate that really signed.
  EXPECT_EQ(X509_cmp(response.GetResponderCertificate()->GetX509(), signer.get()), 0);

  const auto& singles = response.GetSingleResponses();
  ASSERT_EQ(singles.size(), 2u);
  // Same order as openssl prints them: ee-revoked, then ee-rsa.
  const std::regex block(
      "Serial Number: ([0-9A-F]+)\\s+Cert Status: (\\w+)\\s+(?:Revocation Time: ([^\n]+)\\s+Revocation "
      "Reason: "
      "\\w+ \\(0x(\\d+)\\)\\s+)?This Update: ([^\n]+)\\s+Next Update: ([^\n]+)");
  // Groups: 1 serial, 2 status, 3 revocation time, 4 reason code, 5 this update, 6 next update.
  // The revocation part is optional, so groups 3 and 4 are empty for a good certificate.
  auto match = std::sregex_iterator(text.begin(), text.end(), block);
  for (std::size_t i = 0; i < singles.size(); ++i, ++match) {
    // Stops before an end iterator is dereferenced if the text holds fewer blocks than the library
    // decoded.
    ASSERT_NE(match, std::sregex_iterator()) << text;
    const QOROcsp2Lib::OcspSingleResponse& single = singles[i];
    EXPECT_EQ(SerialHex(single.GetCertificateSerialNumber()), (*match)[1].str());
    const std::string status = (*match)[2].str();
    EXPECT_EQ(single.GetCertificateStatus(), status == "good" ? 0 : status == "revoked" ? 1 : 2);
    if (status == "revoked") {
      EXPECT_EQ(OpensslTime(single.GetRevocationTime()), (*match)[3].str());
      EXPECT_EQ(single.GetRevocationReason(), std::stoi((*match)[4].str()));
    } else {
      EXPECT_EQ(single.GetRevocationTime(), 0);
      // -1 stands for no reason, because 0 is itself a valid reason code (unspecified).
      EXPECT_EQ(single.GetRevocationReason(), -1);
    }
    EXPECT_EQ(OpensslTime(single.GetThisUpdate()), (*match)[5].str());
    EXPECT_EQ(OpensslTime(single.GetNextUpdate()), (*match)[6].str());
    // Both issuer hashes are SHA-1, openssl's default for certificate IDs, hence 20 bytes.
    EXPECT_EQ(single.GetIssuerNameHash().size(), 20u);
    EXPECT_EQ(single.GetIssuerKeyHash().size(), 20u);
  }
  // The loop only shows that library and openssl agree; these two lines pin the actual values,
  // revoked for the first and good for the second.
  EXPECT_EQ(singles[0].GetCertificateStatus(), 1);
  EXPECT_EQ(singles[1].GetCertificateStatus(), 0);

  // The CA itself and its delegated responder may sign; another certificate of the CA
  // may not.
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem", "int.pem"});
  // Converted to std::string so that the text is compared, not the pointers.
  const bool authorised = std::string(responder.certificate) != "ee-rsa.pem";
  // The unauthorised response has decoded without error above; only Verify rejects it, with 118.
  EXPECT_EQ(VerifyCode(response, &trusted), authorised ? 0 : 118);
}

INSTANTIATE_TEST_SUITE_P(Responders, OcspFromOpenssl, ::testing::ValuesIn(kResponders),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes a response signed by the delegated responder and valid for one day, so a verdict from it
// does not turn on time. It overwrites the peer's response file.
OcspResponse DelegatedResponse(OcspPeer& peer, bool byKey = false) {
  OcspResponse response;
  response.Decode(peer.Respond({"delegated", "ocsp.pem", "ocsp.key", byKey}, {"-ndays", "1"}));
  return response;
}

TEST(OcspVerify, TrustedListDecides) {
  OcspPeer peer;
  const OcspResponse response = DelegatedResponse(peer);
  // Neither repeated certificates nor their order may change the verdict.
  const std::vector<OcspCertificate> twice = Trusted({"root.pem", "int.pem", "int.pem", "root.pem"});
  EXPECT_EQ(VerifyCode(response, &twice), 0);
  // The response carries only the responder's certificate: without the intermediate
  // its chain does not reach the root.
  const std::vector<OcspCertificate> rootOnly = Trusted({"root.pem"});
  EXPECT_EQ(VerifyCode(response, &rootOnly), 118);
  // An end-entity certificate that is no part of the signer's chain gives the same code as an
  // incomplete chain.
  const std::vector<OcspCertificate> unrelated = Trusted({"ee-ec.pem"});
  EXPECT_EQ(VerifyCode(response, &unrelated), 118);
  // Without trusted certificates the signer could be anyone.
  const std::vector<OcspCertificate> none;
  // An empty list and a null list must both be refused, and with the same code.
  EXPECT_EQ(VerifyCode(response, &none), 118);
  EXPECT_EQ(VerifyCode(response, nullptr), 118);
}

// DER of a successful response around the basic response.
std::vector<unsigned char> SuccessfulResponseDer(OCSP_BASICRESP* basic) {
  // The basic response is encoded into the new object, so the caller still owns it and frees it.
  OCSP_RESPONSE* made = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
  // Starting from null makes i2d allocate the buffer and leave the pointer at its start; the
  // caller then has to free it.
  unsigned char* out = nullptr;
  const int length = i2d_OCSP_RESPONSE(made, &out);
  std::vector<unsigned char> der(out, out + length);
  OPENSSL_free(out);
  OCSP_RESPONSE_free(made);
  return der;
}

// Re-encodes a response after a change to its basic response (the signature no longer
// covers what was changed, which is the point of some tests).
template <typename Change>
std::vector<unsigned char> Altered(const std::vector<unsigned char>& der, Change change) {
  // d2i moves the pointer it is given past the parsed bytes, so it gets a separate cursor.
  const unsigned char* cursor = der.data();
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size()));
  // This is a newly decoded object, not a view into the response. Changes to it show only after it
  // is wrapped again, and it needs its own free.
  OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
  change(basic);
  std::vector<unsigned char> result = SuccessfulResponseDer(basic);
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(response);
  return result;
}

TEST(OcspVerify, FlippedSignatureByteIs117) {
  OcspPeer peer;
  const std::vector<unsigned char> der = peer.Respond({"ca", "int.pem", "int.key", false}, {"-ndays", "1"});
  const std::vector<unsigned char> flipped = Altered(der, [](OCSP_BASICRESP* basic) {
    const ASN1_OCTET_STRING* signature = OCSP_resp_get0_signature(basic);
    // Flipping one bit always changes the byte but keeps the length, so the DER still parses and
    // only the signature check can fail. The accessor returns a const pointer, hence the cast to
    // edit in place.
    const_cast<unsigned char*>(ASN1_STRING_get0_data(signature))[10] ^= 0x01;
  });
  OcspResponse response;
  // Decode accepts the altered response: checking the signature is left to Verify.
  response.Decode(flipped);
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem", "int.pem"});
  EXPECT_EQ(VerifyCode(response, &trusted), 117);
}

TEST(OcspDecode, UnsuccessfulStatusDecodesAndFailsVerify) {
  // A SEQUENCE of 3 bytes holding an ENUMERATED of 1 byte with value 3, and no response body,
  // which is a complete answer for an unsuccessful status.
  const std::vector<unsigned char> tryLater{0x30, 0x03, 0x0a, 0x01, 0x03};
  OcspResponse response;
  response.Decode(tryLater);
  EXPECT_EQ(response.GetStatus(), 3);
  EXPECT_EQ(response.GetStatusString(), "trylater");
  EXPECT_TRUE(response.GetSingleResponses().empty());
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem"});
  // The status alone decides here: there is no signature to check, and the code differs from that
  // of a bad signature (117) or signer (118).
  EXPECT_EQ(VerifyCode(response, &trusted), 115);
}

TEST(OcspDecode, BadInputCodes) {
  OcspResponse response;
  try {
    // A null pointer with a non-zero length gives 107, while an empty vector below gives 113.
    response.Decode(nullptr, 5);
    ADD_FAILURE();
  } catch (const OcspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 107);
  }
  EXPECT_EQ(DecodeCode({}), 113);
  // The outer length promises 5 bytes but only 2 follow, so parsing fails.
  const std::vector<unsigned char> garbage{0x30, 0x05, 0x01, 0x02};
  try {
    response.Decode(garbage);
    ADD_FAILURE();
  } catch (const OcspException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 116);
  }
  // The bytes stay, so the failed response still compares by its DER.
  EXPECT_EQ(response.Export(), garbage);
  // After a failed decode nothing can be verified, and Verify reports 107, the same number as for
  // null input.
  EXPECT_EQ(VerifyCode(response, nullptr), 107);
}

TEST(OcspDecode, ResponderKeyHashMustHaveTwentyBytes) {
  OcspPeer peer;
  const std::vector<unsigned char> der = peer.Respond({"ca", "int.pem", "int.key", true}, {"-ndays", "1"});
  // One byte below and one above the valid length of 20.
  for (const int size : {19, 21}) {
    const std::vector<unsigned char> altered = Altered(der, [size](OCSP_BASICRESP* basic) {
      const ASN1_OCTET_STRING* keyHash = nullptr;
      const X509_NAME* name = nullptr;
      // The response was requested by key, so this fills keyHash and leaves name null. A response
      // by name would leave nothing to alter.
      OCSP_resp_get0_id(basic, &keyHash, &name);
      const std::vector<unsigned char> bytes(static_cast<std::size_t>(size), 0xAB);
      // Edits the string inside the basic response itself, so the new length goes into the
      // re-encoded DER. The altered data breaks the signature, but Decode does not look at that.
      ASN1_OCTET_STRING_set(const_cast<ASN1_OCTET_STRING*>(keyHash), bytes.data(), size);
    });
    EXPECT_EQ(DecodeCode(altered), 137) << size;
  }
}

TEST(OcspDecode, ResponderByKeyWithoutCertificates) {
  OcspPeer peer;
  OcspResponse response;
  response.Decode(
      peer.Respond({"delegated", "ocsp.pem", "ocsp.key", true}, {"-ndays", "1", "-resp_no_certs"}));
  // The key hash alone identifies the signer without supplying a certificate, so the getter
  // returns null while decoding still succeeds.
  EXPECT_EQ(response.GetResponderCertificate(), nullptr);
  EXPECT_EQ(response.GetResponderKeyHash().size(), 22u);
  // The delegated responder's certificate is nowhere: its authority cannot be shown.
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem", "int.pem"});
  EXPECT_EQ(VerifyCode(response, &trusted), 118);
}

TEST(OcspCopy, CopiesAreIndependent) {
  OcspPeer peer;
  auto original = std::make_unique<OcspResponse>(DelegatedResponse(peer));
  OcspResponse copy(*original);
  OcspResponse assigned;
  assigned = *original;
  // Self-assignment has to leave the certificate and the single responses intact.
  assigned = assigned;
  // From here on anything still shared with the original would dangle, so the loop reads nested
  // objects: the responder's X509 and a serial number.
  original.reset();
  for (const OcspResponse* response : {&copy, &assigned}) {
    ASSERT_NE(response->GetResponderCertificate(), nullptr);
    EXPECT_NE(response->GetResponderCertificate()->GetX509(), nullptr);
    EXPECT_EQ(response->GetSingleResponses().size(), 2u);
    EXPECT_FALSE(response->GetSingleResponses()[1].GetCertificateSerialNumberDec().empty());
  }
  // Two separate copies of one response compare equal although their internal pointers differ.
  EXPECT_TRUE(copy == assigned);
}

// nextUpdate a little before now: openssl ocsp under faketime, one minute of validity.
std::vector<unsigned char> ResponseEndingSecondsAgo(OcspPeer& peer, int secondsAgo) {
  // The clock goes back by the wanted age plus the 60 seconds of validity. For 290 that is "-350":
  // produced 350 seconds ago, ended 350 - 60 = 290 seconds ago.
  const std::string shift = "-" + std::to_string(secondsAgo + 60);
  return peer.Respond({"ca", "int.pem", "int.key", false}, {"-nmin", "1"}, {"faketime", "-f", shift});
}

TEST(OcspValidity, NextUpdateWithinLeewayPasses) {
  OcspPeer peer;
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem", "int.pem"});
  struct Case {
    int secondsAgo;
    int code;
  } cases[] = {{290, 0}, {310, 138}};
  for (const Case& c : cases) {
    OcspResponse response;
    response.Decode(ResponseEndingSecondsAgo(peer, c.secondsAgo));
    const std::int64_t now = std::time(nullptr);
    // Shows that the shifted clock took effect; otherwise nextUpdate would lie in the future and
    // the first case would pass for the wrong reason. The 5 second tolerance is below the 10
    // seconds between either case and the middle of the bracket.
    ASSERT_NEAR(static_cast<double>(response.GetSingleResponses()[0].GetNextUpdate()),
                static_cast<double>(now - c.secondsAgo), 5.0);
    EXPECT_EQ(VerifyCode(response, &trusted), c.code) << c.secondsAgo;
    // With the time check skipped both pass, so the 138 above comes from time alone and not from
    // signature or chain.
    EXPECT_EQ(VerifyCode(response, &trusted, true), 0) << c.secondsAgo;
  }
}

// A response the CA signs itself, with a thisUpdate whose text is no time.
std::vector<unsigned char> SignedWithThisUpdate(const char* thisUpdateText) {
  const mrvtest::TestX509 ca = mrvtest::ReadPemCertificate(FixturePath("int.pem"));
  const mrvtest::TestKey caKey = mrvtest::ReadPemKey(FixturePath("int.key"));
  const mrvtest::TestX509 subject = mrvtest::ReadPemCertificate(FixturePath("ee-rsa.pem"));
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), subject.get(), ca.get());
  ASN1_GENERALIZEDTIME* thisUpdate = ASN1_GENERALIZEDTIME_set(nullptr, std::time(nullptr));
  // The last null means no nextUpdate. Reason and revocation time have no meaning for a good
  // status.
  OCSP_SINGLERESP* single =
      OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, thisUpdate, nullptr);
  // The text is set afterwards: adding a status checks the time it is given.
  ASN1_GENERALIZEDTIME* stored = nullptr;
  // Returns a pointer into the single response, so the edit lands in what will be signed. The
  // thisUpdate variable is only the source it was copied from.
  OCSP_single_get0_status(single, nullptr, nullptr, &stored, nullptr);
  ASN1_STRING_set(stored, thisUpdateText, -1);
  // Signing comes after the edit so that the signature covers the odd text; in the other order
  // verification would fail on the signature instead of on the time.
  OCSP_basic_sign(basic, ca.get(), caKey.get(), EVP_sha256(), nullptr, 0);
  std::vector<unsigned char> der = SuccessfulResponseDer(basic);
  // The time and the ID were copied into the response, so they are freed here. The single response
  // belongs to basic and goes with it.
  ASN1_GENERALIZEDTIME_free(thisUpdate);
  OCSP_CERTID_free(id);
  OCSP_BASICRESP_free(basic);
  return der;
}

TEST(OcspValidity, UnreadableThisUpdateFails) {
  OcspResponse response;
  response.Decode(SignedWithThisUpdate("20240101xx0000Z"));
  ASSERT_EQ(response.GetSingleResponses().size(), 1u);
  // An unreadable time does not fail the decode; it is reported as -1 and left for the time check.
  EXPECT_EQ(response.GetSingleResponses()[0].GetThisUpdate(), -1);
  const std::vector<OcspCertificate> trusted = Trusted({"root.pem", "int.pem"});
  // Passing with the time check off proves that signature and chain are good, so the 138 on the
  // next line is about thisUpdate.
  EXPECT_EQ(VerifyCode(response, &trusted, true), 0);
  EXPECT_EQ(VerifyCode(response, &trusted), 138);

  // A readable thisUpdate long ago without nextUpdate stays valid.
  response.Decode(SignedWithThisUpdate("20240101000000Z"));
  // The same object was decoded into again, so this also shows that nothing of the unreadable
  // response is left in it.
  EXPECT_EQ(VerifyCode(response, &trusted), 0);
}

TEST(OcspLogging, TrustedSerialsInFullDecimal) {
  // A 20-byte serial number does not fit a long.
  const mrvtest::TestKey key = mrvtest::MakeEcKey();
  const mrvtest::TestX509 anchor =
      mrvtest::MakeSelfSigned(key.get(), "Big Serial", {{"basicConstraints", "CA:true"}});
  // Null makes BN_dec2bn allocate the number, which is freed below.
  BIGNUM* serial = nullptr;
  BN_dec2bn(&serial, "1234567890123456789012345678901234567890");
  ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(serial, nullptr);
  // The certificate stores its own copy of the integer. Its self-signature no longer matches, but
  // this test needs only the name and serial number in the log.
  X509_set_serialNumber(anchor.get(), integer);
  ASN1_INTEGER_free(integer);
  BN_free(serial);

  OcspPeer peer;
  mrvtest::LogRecorder recorder;
  // The recorder is installed before the first decode and removed after the inner block, so the
  // objects in that block are destroyed while logging still goes to a live recorder.
  InitOcsp2Logging(recorder.Table());
  {
    const OcspResponse response = DelegatedResponse(peer);
    const std::vector<OcspCertificate> trusted{OcspCertificate(anchor.get())};
    // The anchor did not issue the responder's certificate, so verification fails and the error is
    // logged along with the list of trusted certificates.
    EXPECT_EQ(VerifyCode(response, &trusted), 118);
    EXPECT_TRUE(recorder.Has(L"DEBUG Verify OCSP response..."));
    EXPECT_TRUE(
        recorder.Has(L"DEBUG certificate CA: SN=1234567890123456789012345678901234567890 '/CN=Big Serial'"));
    EXPECT_TRUE(recorder.Has(L"ERROR Verify: Error OCSP_basic_verify openssl errors:"));
    OcspResponse empty;
    EXPECT_THROW(empty.Decode(nullptr, 1), OcspException);
    EXPECT_TRUE(recorder.Has(L"ERROR Decode: pResponse=NULL"));
  }
  InitOcsp2Logging(nullptr);
}

}  // namespace
