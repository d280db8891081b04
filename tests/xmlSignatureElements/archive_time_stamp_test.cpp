// Archive time stamps: tokens of openssl ts -reply over the archive input of a signature
// signed by xmlsec1 that carries a signature time stamp and validation values; verified
// newest first with proofs of existence, damaged by one blank, split against precomputed
// digests.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"
#include "QORTsp2/src/TspHash.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"
#include "tests/xmlSignatureElements/stamp_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;

namespace {

// Builds the element as plain text. ns is glued directly to the element name, so a non-empty value
// must start with a blank; the end tag gets the bare name, which is why the declaration cannot be
// part of element.
std::string EncapsulatedStamp(const char* element, const std::string& base64, const char* ns = "") {
  return std::string("<") + element + ns + "><xades:EncapsulatedTimeStamp>" + base64 +
         "</xades:EncapsulatedTimeStamp></" + element + ">";
}

// Declares the prefix on the stamp element itself, with the leading blank that EncapsulatedStamp
// needs. OnlyTheNewerNamespaceIsVerified relies on the length of this text to cut the declaration
// out again.
constexpr const char* kXades141 = " xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\"";

// The tests share one flow: SetUp signs once, and every Fill builds a new document_ and
// properties_ from the unchanged signed_. References and nodes taken before a Fill belong to the
// earlier state, so they have to be fetched again afterwards.
class ArchiveTimeStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    // Kept as text rather than as a tree, so that properties can be put in by string replacement
    // without touching the signed parts.
    signed_ = elementtest::SaveXml(elementtest::SignStampTemplate(dir_).get());
    // The token of the signature time stamp is made over the canonical SignatureValue element, so
    // the signature has to exist before this step.
    const std::vector<unsigned char> value = XmlXadesTimeStamp().GetCanonicalizedSignatureValueNode(
        CXmlNode(FindElement(elementtest::ParseXml(signed_).get(), "Signature")));
    // Validation values and a signature time stamp precede the archive time stamps.
    values_ = EncapsulatedStamp(
                  "xades:SignatureTimeStamp",
                  elementtest::TokenBase64(dir_, std::string(value.begin(), value.end()), "-2h", "ts")) +
              "\n<xades:CertificateValues><xades:EncapsulatedX509Certificate>" +
              elementtest::FixtureBase64("tsa.der") +
              "</xades:EncapsulatedX509Certificate></xades:CertificateValues>\n"
              "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>" +
              elementtest::FixtureBase64("int-crl.der") +
              "</xades:EncapsulatedCRLValue></xades:CRLValues></xades:RevocationValues>\n";
  }

  // The signed document with the properties in its UnsignedSignatureProperties, read.
  void Fill(const std::string& children) {
    // Works on a copy, so Fill can be called repeatedly with different children.
    std::string text = signed_;
    const std::string empty = "<xades:UnsignedSignatureProperties/>";
    // Needs the self-closed form with exactly this prefix in the saved text. If it were absent,
    // find would give npos and replace would throw std::out_of_range.
    text.replace(text.find(empty), empty.size(),
                 "<xades:UnsignedSignatureProperties>" + children + "</xades:UnsignedSignatureProperties>");
    document_ = elementtest::ParseXml(text);
    // Parse gets a new object, so no status, error or precomputed digest from an earlier Fill
    // carries over.
    properties_ = XmlUnsignedSignatureProperties();
    properties_.Parse(FindElement(document_.get(), "UnsignedSignatureProperties"), CreateXadesParser());
  }

  // Looked up on each call, because Fill replaces the document and with it the node.
  CXmlNode Signature() const { return CXmlNode(FindElement(document_.get(), "Signature")); }

  // Gives the bytes to be stamped, not a hash, in spite of the callee's name: the last test finds
  // readable XML in such a result. There must be at least one 1.4.1 stamp in the filled document,
  // since back() on an empty list is undefined.
  std::vector<unsigned char> LastArchiveInput() {
    return properties_.GetArchiveTimeStamps141().back().ComputeDigest(Signature(), nullptr);
  }

  // The properties before, an archive time stamp over them (made offset away), and a
  // second one over all that, made now.
  void TwoArchiveStamps(const std::string& before) {
    // An empty stamp element serves as a placeholder: it fixes the position up to which properties
    // are covered. The token can take its place later because a stamp's own content is not part of
    // its input; otherwise the first test could not reach kValid.
    Fill(before + "<xades141:ArchiveTimeStamp" + kXades141 + "/>");
    const std::vector<unsigned char> first = LastArchiveInput();
    // The tag "a1" also names the scratch file a1.bin, which the split test hashes with openssl.
    older_ = EncapsulatedStamp(
        "xades141:ArchiveTimeStamp",
        elementtest::TokenBase64(dir_, std::string(first.begin(), first.end()), "-1h", "a1"), kXades141);
    // The placeholder now follows the finished older stamp, so the second input covers that stamp
    // including its token. Computing both inputs before older_ is complete would give a newer
    // token that does not match.
    Fill(before + older_ + "<xades141:ArchiveTimeStamp" + kXades141 + "/>");
    const std::vector<unsigned char> second = LastArchiveInput();
    newer_ = EncapsulatedStamp(
        "xades141:ArchiveTimeStamp",
        elementtest::TokenBase64(dir_, std::string(second.begin(), second.end()), "", "a2"), kXades141);
  }

  mrvtest::ScratchDir dir_;
  // The signed document with an empty UnsignedSignatureProperties element; not changed after
  // SetUp.
  std::string signed_;
  std::string values_;
  std::string older_;
  std::string newer_;
  // Declared before properties_, so properties_ is destroyed first, while the tree it was read
  // from still exists.
  XmlDocPtr document_;
  XmlUnsignedSignatureProperties properties_;
  elementtest::TestChainPolicy chain_;
};

// Follows a proof of existence down the chain: the caller vouches for the newer token, the newer
// stamp then vouches for the older one, and the older one for the values before it.
TEST_F(ArchiveTimeStampTest, NewerStampVerifiedFirstGivesProofToTheOlderOne) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("faketime");
  TwoArchiveStamps(values_);
  Fill(values_ + older_ + newer_);
  ASSERT_EQ(2u, properties_.GetArchiveTimeStamps141().size());
  const XmlXadesArchiveTimeStamp& older = properties_.GetArchiveTimeStamps141()[0];
  const XmlXadesArchiveTimeStamp& newer = properties_.GetArchiveTimeStamps141()[1];
  // The one-hour offset of the older token makes this strict even if both requests fall into the
  // same second.
  ASSERT_LT(older.GetTime(), newer.GetTime());

  // Only the newer token is known to exist now; the older one is judged at the newer's time.
  QORCrypt2Lib::ValidationDataStore store;
  // The older token gets no proof here on purpose. It can become valid only if verification
  // handles the newer stamp first and records the proof itself.
  store.AddArchiveTimeStampPOE(*newer.GetTimeStamp(), static_cast<std::int64_t>(std::time(nullptr)));
  VerifierXml verifier(&chain_.verifier);
  // -1 cannot be a stamp time, so it shows below whether the call wrote a result.
  std::int64_t time = -1;
  ASSERT_NO_THROW(properties_.VerifyArchiveTimeStamps(Signature(), verifier, &store, &time));
  EXPECT_EQ(XmlXadesTimeStamp::kValid, newer.GetStatus());
  EXPECT_EQ(XmlXadesTimeStamp::kValid, older.GetStatus())
      << (older.GetError() ? older.GetError()->GetFullDescription() : L"");
  // The result is the time of the earliest valid stamp: with the newer one at T and the older one
  // at about T - 3600, it is T - 3600.
  EXPECT_EQ(older.GetTime(), time);

  // Proofs of existence: the older token at the newer's time; the values and the signature
  // time stamp before both at the older's (earlier) time.
  std::int64_t proven = 0;
  ASSERT_TRUE(store.FindArchiveTimeStampPOE(*older.GetTimeStamp(), proven));
  EXPECT_EQ(newer.GetTime(), proven);
  ASSERT_TRUE(
      store.FindSignatureTimeStampPOE(*properties_.GetSignatureTimeStamps()[0].GetTimeStamp(), proven));
  EXPECT_EQ(older.GetTime(), proven);
  ASSERT_TRUE(store.FindCertificatePOE(properties_.GetCertificateValues()[0].GetCertificates()[0], proven));
  EXPECT_EQ(older.GetTime(), proven);
  ASSERT_TRUE(store.FindCrlPOE(properties_.GetRevocationValues()[0].GetCrls()[0].GetX509Crl(), proven));
  EXPECT_EQ(older.GetTime(), proven);

  // Without a proof for the newer token both are judged at time 0 and fail, nothing thrown.
  Fill(values_ + older_ + newer_);
  QORCrypt2Lib::ValidationDataStore empty;
  time = -1;
  ASSERT_NO_THROW(properties_.VerifyArchiveTimeStamps(Signature(), verifier, &empty, &time));
  EXPECT_EQ(XmlXadesTimeStamp::kInvalid, properties_.GetArchiveTimeStamps141()[1].GetStatus());
  EXPECT_EQ(XmlXadesTimeStamp::kInvalid, properties_.GetArchiveTimeStamps141()[0].GetStatus());
  EXPECT_NE(nullptr, properties_.GetArchiveTimeStamps141()[0].GetError());
  EXPECT_EQ(-1, time);
  // A missing store is an error of the caller and is thrown, unlike a failed stamp, which is
  // recorded in the stamp. Without 1.4.1 stamps a null store is accepted, as
  // OnlyTheNewerNamespaceIsVerified shows.
  EXPECT_EQ(102,
            ErrorCode([&] { properties_.VerifyArchiveTimeStamps(Signature(), verifier, nullptr, &time); }));
}

// Both tokens stay unchanged and intact; what moves is the input they were made over. This pins
// that white space between the properties counts.
TEST_F(ArchiveTimeStampTest, OneBlankBetweenTheValuesBreaksTheStamps) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("faketime");
  TwoArchiveStamps(values_);
  Fill(values_ + older_ + newer_);
  const std::vector<unsigned char> before =
      properties_.GetArchiveTimeStamps141()[0].ComputeDigest(Signature(), nullptr);
  std::string spaced = values_;
  // The values already have a line feed here, so the text between the two elements becomes a line
  // feed and a blank. The position lies before both archive stamps, hence both are affected.
  spaced.insert(spaced.find("<xades:RevocationValues>"), " ");
  Fill(spaced + older_ + newer_);
  EXPECT_NE(before, properties_.GetArchiveTimeStamps141()[0].ComputeDigest(Signature(), nullptr));

  QORCrypt2Lib::ValidationDataStore store;
  // Both tokens get a proof of their own, so a missing proof cannot be the reason for the failures
  // below.
  for (const XmlXadesArchiveTimeStamp& stamp : properties_.GetArchiveTimeStamps141())
    store.AddArchiveTimeStampPOE(*stamp.GetTimeStamp(), static_cast<std::int64_t>(std::time(nullptr)));
  VerifierXml verifier(&chain_.verifier);
  std::int64_t time = -1;
  ASSERT_NO_THROW(properties_.VerifyArchiveTimeStamps(Signature(), verifier, &store, &time));
  for (const XmlXadesArchiveTimeStamp& stamp : properties_.GetArchiveTimeStamps141()) {
    EXPECT_EQ(XmlXadesTimeStamp::kInvalid, stamp.GetStatus());
    ASSERT_NE(nullptr, stamp.GetError());
  }
  // With no valid stamp the caller's value is left as it was.
  EXPECT_EQ(-1, time);
  // The signature time stamp got no proof of existence from a failed stamp.
  std::int64_t proven = 0;
  EXPECT_FALSE(
      store.FindSignatureTimeStampPOE(*properties_.GetSignatureTimeStamps()[0].GetTimeStamp(), proven));
}

TEST_F(ArchiveTimeStampTest, OnlyTheNewerNamespaceIsVerified) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("faketime");
  TwoArchiveStamps(values_);
  std::string old = older_;
  // The same token as a XAdES 1.3.2 archive time stamp.
  old.replace(old.find("<xades141:ArchiveTimeStamp"),
              std::string("<xades141:ArchiveTimeStamp").size() + std::string(kXades141).size(),
              "<xades:ArchiveTimeStamp");
  old.replace(old.find("</xades141:ArchiveTimeStamp>"), std::string("</xades141:ArchiveTimeStamp>").size(),
              "</xades:ArchiveTimeStamp>");
  Fill(values_ + old);
  ASSERT_EQ(1u, properties_.GetArchiveTimeStamps132().size());
  ASSERT_TRUE(properties_.GetArchiveTimeStamps141().empty());
  QORCrypt2Lib::ValidationDataStore store;
  VerifierXml verifier(&chain_.verifier);
  std::int64_t time = -1;
  // The store holds no proof, and the second call has no store at all. Neither matters, because a
  // 1.3.2 stamp is not taken up for verification: it stays kNotVerified and time stays -1.
  properties_.VerifyArchiveTimeStamps(Signature(), verifier, &store, &time);
  properties_.VerifyArchiveTimeStamps(Signature(), verifier, nullptr, &time);
  EXPECT_EQ(-1, time);
  EXPECT_EQ(XmlXadesTimeStamp::kNotVerified, properties_.GetArchiveTimeStamps132()[0].GetStatus());
}

// Here the verifier does not hash the archive input itself but compares the token with a digest
// supplied beforehand, so the digest and its algorithm become inputs that can be wrong in their
// own ways.
TEST_F(ArchiveTimeStampTest, SplitVerificationAgainstPrecomputedDigests) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("faketime");
  TwoArchiveStamps(values_);
  Fill(values_ + older_);
  // The hash algorithm comes from the token, so this works only for a stamp that already carries
  // one.
  const std::vector<unsigned char> digest =
      properties_.GetArchiveTimeStamps141()[0].GetArchiveTimeStampDataDigest(Signature(), nullptr);
  std::string base64;
  XmlBase64Encode(digest.data(), digest.size(), base64, 0);
  // An outside check: openssl hashes the very bytes that were sent for stamping, so equality shows
  // that the input computed after inserting the token is the same as before.
  ASSERT_EQ(base64,
            elementtest::RunChecked("openssl dgst -sha256 -binary " + dir_.Path() + "/a1.bin | base64 -w0"));

  // A code of 0 goes with the valid case, a positive code is compared exactly, and -1 marks a
  // failure whose number is left open.
  struct Case {
    const char* name;
    const char* value;
    int algorithm;
    int status;
    int code;
  } cases[] = {
      {"precomputed digest", base64.c_str(), QORTsp2Lib::tspHashSHA256, XmlXadesTimeStamp::kValid, 0},
      {"no precomputed digest", "", QORTsp2Lib::tspHashSHA256, XmlXadesTimeStamp::kInvalid, 102},
      {"other algorithm", base64.c_str(), QORTsp2Lib::tspHashSHA512, XmlXadesTimeStamp::kInvalid, 101},
      {"no Base64", "!!!!", QORTsp2Lib::tspHashSHA256, XmlXadesTimeStamp::kInvalid, 111},
      {"other digest", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", QORTsp2Lib::tspHashSHA256,
       XmlXadesTimeStamp::kInvalid, -1},
  };
  // The verifier's type selects the split path; the VerifyArchiveTimeStamps call is the same as in
  // the other tests.
  VerifierXmlSplit verifier(&chain_.verifier);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new read for each case, so that neither the status nor the precomputed digest of the
    // previous case has an influence.
    Fill(values_ + older_);
    XmlXadesArchiveTimeStamp& stamp = properties_.GetArchiveTimeStamps141()[0];
    XmlATSDigest precomputed;
    precomputed.DigestAlgorithm = c.algorithm;
    precomputed.DigestValue = CXmlString(c.value);
    // Has to come after Fill, which replaces the stamp, and before the verification that reads it.
    stamp.SetPrecomputedDigest(precomputed);
    QORCrypt2Lib::ValidationDataStore store;
    // Every case gets a proof, so the outcomes differ by the precomputed digest alone.
    store.AddArchiveTimeStampPOE(*stamp.GetTimeStamp(), static_cast<std::int64_t>(std::time(nullptr)));
    std::int64_t time = -1;
    ASSERT_NO_THROW(properties_.VerifyArchiveTimeStamps(Signature(), verifier, &store, &time));
    EXPECT_EQ(c.status, stamp.GetStatus());
    if (c.code > 0) {
      ASSERT_NE(nullptr, stamp.GetError());
      EXPECT_EQ(c.code, stamp.GetError()->GetErrorNumber());
    }
    // A failed case must leave time at -1; the valid one sets it to the stamp's own time.
    EXPECT_EQ(c.status == XmlXadesTimeStamp::kValid ? stamp.GetTime() : -1, time);
  }
  // The split verification's own message.
  Fill(values_ + older_);
  std::wstring message;
  // Called directly, VerifySplit throws 102; through VerifyArchiveTimeStamps above the same number
  // ends up in the stamp's error instead.
  EXPECT_EQ(
      102,
      ErrorCode(
          [&] { properties_.GetArchiveTimeStamps141()[0].VerifySplit(&chain_.verifier, nullptr, nullptr); },
          &message));
  EXPECT_EQ(L"VerifySplit: missing precomputed digest value.", message);
}

// Needs no outside tools: the signature is hand-written and its stamp has no token, since only the
// assembly of the input is examined.
TEST_F(ArchiveTimeStampTest, InputTakesCallerBytesAndRefusesIncompleteSignatures) {
  const std::string ns = elementtest::kNs;
  // An outside reference served from the caller's items: the first item of its decoded URI.
  XmlDocPtr document = elementtest::ParseXml(
      "<ds:Signature " + ns +
      "><ds:SignedInfo><ds:CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"doc%20a.txt\"><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>"
      "<ds:Object><xades:QualifyingProperties><xades:UnsignedProperties><xades:UnsignedSignatureProperties>"
      "<xades141:ArchiveTimeStamp/></xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
      "</xades:QualifyingProperties></ds:Object><ds:Object Id=\"extra\">more</ds:Object></ds:Signature>");
  XmlUnsignedSignatureProperties properties;
  properties.Parse(FindElement(document.get(), "UnsignedSignatureProperties"), CreateXadesParser());
  const XmlXadesArchiveTimeStamp& stamp = properties.GetArchiveTimeStamps141()[0];
  const CXmlNode signature(xmlDocGetRootElement(document.get()));
  // Both items carry the decoded name, "doc a.txt" for the URI "doc%20a.txt". The equal names show
  // that the first match wins and the second is not appended.
  qorstd::QORVector<ExternalReferenceData> items;
  items.push_back({CXmlString("doc a.txt"), qorstd::QORByteArray{'f', 'i', 'r', 's', 't'}});
  items.push_back({CXmlString("doc a.txt"), qorstd::QORByteArray{'s', 'e', 'c'}});
  const std::vector<unsigned char> withItems = stamp.ComputeDigest(signature, &items);
  const std::string text(withItems.begin(), withItems.end());
  // Position 0 means that the referenced bytes open the input and SignedInfo follows with no
  // separator.
  EXPECT_EQ(0u, text.find("first<ds:SignedInfo"));
  // The other Object is covered, the one with the qualifying properties is not.
  EXPECT_NE(std::string::npos, text.find("Id=\"extra\">more</ds:Object>"));
  EXPECT_EQ(std::string::npos, text.find("QualifyingProperties"));
  // Without the caller's bytes the outside reference is not opened.
  EXPECT_EQ(101, ErrorCode([&] { stamp.ComputeDigest(signature, nullptr); }));
  // A token-less stamp has no digest algorithm.
  EXPECT_EQ(101, ErrorCode([&] { stamp.GetArchiveTimeStampDataDigest(signature, nullptr); }));

  std::wstring message;
  EXPECT_EQ(101, ErrorCode([&] { stamp.GetCanonicalizedNodeByteArray(nullptr); }, &message));
  EXPECT_EQ(L"XmlXadesArchiveTimeStamp::GetCanonicalizedNodeByteArray: invalid parameter node == NULL.",
            message);
  // A stamp that is no element of the document has no preceding properties to cover.
  EXPECT_EQ(101, ErrorCode([&] { XmlXadesArchiveTimeStamp().ComputeDigest(signature, nullptr); }));
  // Changes the document for good, so it comes last: the earlier checks need SignedInfo in place.
  xmlNodePtr signedInfo = FindElement(document.get(), "SignedInfo");
  xmlUnlinkNode(signedInfo);
  xmlFreeNode(signedInfo);
  EXPECT_EQ(231, ErrorCode([&] { stamp.ComputeDigest(signature, nullptr); }));
}

}  // namespace
