// Time-stamp attributes over tokens of the local TSA (openssl ts -reply with the test PKI).
#include <openssl/objects.h>

#include <algorithm>

#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "tests/QORCrypt2/cms_test_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCms;
using QORCrypt2Lib::TimeStampAttribute;

// A token over a SHA-256 digest from the local TSA, at the given faketime moment or now.
Bytes LocalToken(const std::string& when = "") {
  // The counter gives every call its own folder and its own data text ("stamped data 1", then
  // "stamped data 2"), so two tokens made in one process cover different digests and can be told
  // apart by value.
  static int counter = 0;
  const std::string base = TempPath("tsa" + std::to_string(++counter));
  mrvtest::RunCommand("mkdir -p " + base);
  WriteBytes(base + "/data", ToBytes("stamped data " + std::to_string(counter)));
  int status = -1;
  // The query is made at the real time; only the reply below runs under the moved clock. The -cert
  // option asks for the TSA certificate inside the token.
  std::string out = mrvtest::RunCommand(
      "cd " + base + " && openssl ts -query -data data -sha256 -cert -out q.tsq 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // The inner quotes keep a moment such as 2031-05-01 10:00:00 one shell argument despite its
  // space. An empty moment leaves no prefix, so the real clock is used.
  const std::string faketime = when.empty() ? "" : "faketime '" + when + "' ";
  // With -token_out the file holds the bare token and not the whole time-stamp response, which is
  // the form Token() decodes.
  out = mrvtest::RunCommand("cd " + base + " && " + faketime + "openssl ts -reply -config " +
                                mrvtest::FixturePath("tsa.cnf") +
                                " -queryfile q.tsq -token_out -out tok.der 2>&1",
                            &status);
  EXPECT_EQ(status, 0) << out;
  return mrvtest::ReadFile(base + "/tok.der");
}

QORTsp2Lib::TspTimeStamp Token(const Bytes& der) {
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(der);
  return token;
}

TEST(CmsTimeStampAttribute, FactoryPicksTheTypeByNumber) {
  const Bytes der = LocalToken();
  const QORTsp2Lib::TspTimeStamp token = Token(der);
  // Type numbers 1 and 2 have an OID of their own; 7 stands for a number outside the list and is
  // expected to end up with the same OID as 0.
  struct Case {
    int type;
    const char* oid;
  } cases[] = {{0, "1.2.840.113549.1.9.16.2.14"},
               {7, "1.2.840.113549.1.9.16.2.14"},
               {1, "1.2.840.113549.1.9.16.2.48"},
               {2, "0.4.0.1733.2.4"}};
  for (const Case& c : cases) {
    auto attribute = TimeStampAttribute::CreateFromTimeStamp(c.type, token);
    EXPECT_EQ(attribute->GetOid(), c.oid);
    EXPECT_EQ(attribute->GetValue(), qorstd::QORByteArray(token.Export(false)));
    EXPECT_EQ(attribute->GetTimeStamp().GetTime(), token.GetTime());
    // An attribute built from a token has no X509_ATTRIBUTE behind it, unlike one read from a
    // decoded signature.
    EXPECT_EQ(attribute->GetSourceX509Attr(), nullptr);
    EXPECT_FALSE(attribute->IsSignedAttribute());
  }
  EXPECT_EQ(CryptCode([] { TimeStampAttribute::CreateFromTimeStamp(0, QORTsp2Lib::TspTimeStamp()); }), 102);
}

TEST(CmsTimeStampAttribute, SignerWithATokenIsOfLevelTwo) {
  SignedCms cms(ToBytes("content"));
  cms.Sign(OrdinarySigner("ee-rsa"), 1, true);
  // This token covers unrelated data, not the signature value. Level 2 below therefore follows
  // from the presence of the attribute; decoding does not compare the imprint.
  auto attribute = TimeStampAttribute::CreateFromTimeStamp(0, Token(LocalToken()));
  cms.GetSigner(0)->AddUnsignedAttribute(*attribute);
  SignedCms decoded(ToBytes("content"));
  decoded.Decode(cms.Encode());
  const SignedCms::SignerInfo* signer = decoded.GetSigner(0);
  ASSERT_EQ(signer->GetTimeStamps().size(), 1u);
  EXPECT_EQ(signer->GetLevel(), 2);
  EXPECT_EQ(signer->GetTimeStamps()[0].GetValue(), attribute->GetValue());
  // A signer that has a signature time stamp gets no second one from Upgrade.
  decoded.GetSigner(0)->Upgrade(2, nullptr);
  // Upgrade was given a null client, so it had nobody to ask for a token. The count of 1 shows
  // that the existing stamp is enough to end the call without an error.
  EXPECT_EQ(decoded.GetSigner(0)->GetUnsignedAttrCount(NID_id_smime_aa_timeStampToken), 1);
  EXPECT_EQ(OpensslVerify(decoded.Encode(), &decoded.GetContent()).status, 0);
}

TEST(CmsTimeStampAttribute, OtherAttributeTypesAreRefused) {
  // The time is 1970, which ASN1_TIME_set encodes as UTCTime, matching the type given. The
  // attribute takes over the time object, so freeing the attribute at the end frees both.
  X509_ATTRIBUTE* signingTime =
      X509_ATTRIBUTE_create(NID_pkcs9_signingTime, V_ASN1_UTCTIME, ASN1_TIME_set(nullptr, 0));
  TimeStampAttribute attribute;
  EXPECT_EQ(CryptCode([&] { attribute.Parse(signingTime); }), 109);
  EXPECT_EQ(attribute.GetOid(), "1.2.840.113549.1.9.5");  // the duplicate is kept
  // After the failed Parse the object is half filled: its OID is that of the refused attribute,
  // while its time stamp is still the default one.
  EXPECT_EQ(attribute.GetTimeStamp().GetTime(), QORTsp2Lib::TspTimeStamp().GetTime());
  EXPECT_EQ(CryptCode([&] { attribute.Parse(nullptr); }), 102);
  // Empty input is refused as a bad argument (102), like null. The bytes 30 00, an empty SEQUENCE,
  // are real input that is no attribute, hence 109.
  EXPECT_EQ(CryptCode([&] { attribute.Decode(qorstd::QORByteArray()); }), 102);
  EXPECT_EQ(CryptCode([&] { attribute.Decode(qorstd::QORByteArray(Bytes{0x30, 0x00})); }), 109);
  X509_ATTRIBUTE_free(signingTime);
}

TEST(CmsTimeStampAttribute, SetValueWritesIntoTheDecodedStructure) {
  SignedCms cms(ToBytes("content"));
  cms.Sign(OrdinarySigner("ee-ec"), 1, true);
  cms.GetSigner(0)->AddUnsignedAttribute(*TimeStampAttribute::CreateFromTimeStamp(0, Token(LocalToken())));
  SignedCms decoded(ToBytes("content"));
  decoded.Decode(cms.Encode());
  const Bytes replacement = LocalToken();
  TimeStampAttribute copy(decoded.GetSigner(0)->GetTimeStamps()[0]);
  copy.SetValue(replacement);  // the copy shares the source attribute
  SignedCms again(ToBytes("content"));
  // Reading the value back from a fresh encoding proves that the write reached the decoded
  // signature and not just the copy.
  again.Decode(decoded.Encode());
  EXPECT_EQ(again.GetSigner(0)->GetTimeStamps()[0].GetValue(), qorstd::QORByteArray(replacement));
  // The same two bytes gave 109 in Decode. Here the code is 102, on an attribute that was neither
  // parsed nor built from a token.
  EXPECT_EQ(CryptCode([] { TimeStampAttribute().SetValue(Bytes{0x30, 0x00}); }), 102);
}

TEST(CmsTimeStampAttribute, StableSortOrdersTokensOldestFirst) {
  std::vector<TimeStampAttribute> stamps;
  // The tokens go in as 2031, 2030, 2032, so the sort has to swap the first two to give 2030,
  // 2031, 2032.
  for (const char* when : {"2031-05-01 10:00:00", "2030-01-01 00:00:00", "2032-01-01 00:00:00"})
    stamps.push_back(*TimeStampAttribute::CreateFromTimeStamp(0, Token(LocalToken(when))));
  std::stable_sort(stamps.begin(), stamps.end(), TimeStampAttribute::EarlierThan);
  EXPECT_LT(stamps[0].GetTimeStamp().GetTime(), stamps[1].GetTimeStamp().GetTime());
  EXPECT_LT(stamps[1].GetTimeStamp().GetTime(), stamps[2].GetTimeStamp().GetTime());
  // The result is 1 when the first argument is the later one, here 2032 against 2030, and 0 for
  // equal times.
  EXPECT_EQ(TimeStampAttribute::CompareByTime(&stamps[2], &stamps[0]), 1);
  EXPECT_EQ(TimeStampAttribute::CompareByTime(&stamps[1], &stamps[1]), 0);
  EXPECT_EQ(CryptCode([&] { TimeStampAttribute::CompareByTime(nullptr, &stamps[0]); }), 102);
}

}  // namespace
