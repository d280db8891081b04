// Signature time stamps of the unsigned signature properties: written by Add from the
// XAdES signer against the local authority (judged by openssl ts -verify, xmlsec1
// --verify and xmllint --schema), and the choice among several stamps with tokens of
// openssl ts -reply, some made an hour back under faketime.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Crl.h"
#include "QORCryptXML/src/xml/SignerXades.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"
#include "QOROcsp2/src/OcspException.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "httpclient/CurlHttpClient.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Tools.h"
#include "tests/xmlSignatureElements/elements_support.h"
#include "tests/xmlSignatureElements/stamp_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;

namespace {

constexpr const char* kTemplateC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// Tests either let Add build the stamp from a signer, or write stamps by hand with Token and Fill.
// In the second way the data for the tokens comes from SignatureValueData of the document that is
// later given to Fill, so tokens and signature belong together. The base class supplies dir_ and
// client_.
class SignatureTimeStampsTest : public elementtest::TimeStampAuthorityTest {
 protected:
  // The signed document with an empty UnsignedProperties for Add to fill.
  XmlDocPtr DocumentWithoutProperties() {
    // Signing comes first and the element is taken out afterwards. It lies in the unsigned part of
    // the signature, so the signature made over the rest is not disturbed.
    XmlDocPtr document = elementtest::SignStampTemplate(dir_);
    xmlNodePtr properties = FindElement(document.get(), "UnsignedSignatureProperties");
    // xmlFreeNode does not detach a node from its parent, so without the unlink the tree would
    // keep a pointer to freed memory.
    xmlUnlinkNode(properties);
    xmlFreeNode(properties);
    return document;
  }

  // A SignatureTimeStamp with a token of the authority over data, made offset away.
  std::string Token(const std::string& data, const std::string& offset) {
    // The counter gives each call a name of its own, t0, t1 and so on, so two tokens over the same
    // data and offset are not made under one name.
    return "<xades:SignatureTimeStamp><xades:EncapsulatedTimeStamp>" +
           elementtest::TokenBase64(dir_, data, offset, "t" + std::to_string(tokens_++)) +
           "</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>";
  }

  // The bytes a signature time stamp of the document's signature covers.
  static std::string SignatureValueData(xmlDocPtr document) {
    const CXmlNode signature(FindElement(document, "Signature"));
    // The stamp object has parsed nothing; the covered bytes come from the signature node that is
    // passed in.
    const std::vector<unsigned char> bytes =
        XmlXadesTimeStamp().GetCanonicalizedSignatureValueNode(signature);
    return std::string(bytes.begin(), bytes.end());
  }

  // Puts the stamps into the signature's UnsignedSignatureProperties and reads them.
  void Fill(xmlDocPtr document, const std::string& stamps, XmlUnsignedSignatureProperties& properties) {
    // The stamps are spliced into the serialized text, so the document must still hold the empty
    // element in exactly this spelling. If it is not there, find returns npos and replace throws
    // std::out_of_range.
    const std::string text = elementtest::SaveXml(document);
    const std::string empty = "<xades:UnsignedSignatureProperties/>";
    std::string filled = text;
    filled.replace(filled.find(empty), empty.size(),
                   "<xades:UnsignedSignatureProperties>" + stamps + "</xades:UnsignedSignatureProperties>");
    // The member keeps the parsed document alive after Fill returns. A second Fill replaces it, so
    // nodes taken from the earlier document must not be used after that.
    filled_ = elementtest::ParseXml(filled);
    properties.Parse(FindElement(filled_.get(), "UnsignedSignatureProperties"), CreateXadesParser());
  }

  // Goes with the latest Fill: called before the first one there is no document to search, and
  // after another one it returns the signature of the new document.
  CXmlNode FilledSignature() const { return CXmlNode(FindElement(filled_.get(), "Signature")); }

  XmlDocPtr filled_;
  int tokens_ = 0;
};

// Each row calls Add with one combination of flags, level and client, and then looks at what is
// left in the tree. The blocks after the loop cover how the stamp gets its Id.
TEST_F(SignatureTimeStampsTest, AddWritesThePropertiesTheFlagsAskFor) {
  MRV_REQUIRE_TOOL("xmlsec1");
  QORCrypt2Lib::SignerCades withClient;
  withClient.SetTspClient(&client_);
  QORCrypt2Lib::SignerCades withoutClient;
  // 0x8000 asks for the properties element alone, and 0x10000 asks for a stamp and brings the
  // element with it. The stamp is written from level 4 on in these rows: at levels 2 and 3 the
  // same flag gives an empty element and needs no client. 0x18000 is both flags together; with no
  // client at level 4 it ends in 102.
  struct Case {
    const char* name;
    int flags;
    int level;
    const QORCrypt2Lib::SignerCades* cades;
    bool properties;
    bool stamp;
    // The expected error number, where 0 stands for no exception.
    int code;
  } cases[] = {
      {"no unsigned flags", 0x20401, 4, &withClient, false, false, 0},
      {"unsigned properties only", 0x8000, 4, &withoutClient, true, false, 0},
      {"stamp flag at level 2", 0x10000, 2, &withoutClient, true, false, 0},
      {"stamp flag at level 3", 0x10000, 3, &withoutClient, true, false, 0},
      {"stamp at level 4", 0x10000, 4, &withClient, true, true, 0},
      {"stamp without a client", 0x18000, 4, &withoutClient, false, false, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Add changes the tree, so each row starts from a newly signed document; otherwise an element
    // from the row before would be found.
    XmlDocPtr document = DocumentWithoutProperties();
    SignerXades signer;
    signer.m_xadesFlags = c.flags;
    signer.m_signatureLevel = c.level;
    signer.m_signerCades = c.cades;
    signer.m_signatureNode = CXmlNode(FindElement(document.get(), "Signature"));
    // Has to run before Add, which takes the stamp's Id from this database.
    signer.m_ids.CreateIDsDatabase(document.get());
    XmlUnsignedSignatureProperties properties;
    EXPECT_EQ(c.code,
              ErrorCode([&] { properties.Add(FindElement(document.get(), "UnsignedProperties"), signer); }));
    // Also checked for the row that throws: a failed Add must not leave an
    // UnsignedSignatureProperties element behind.
    EXPECT_EQ(c.properties, FindElement(document.get(), "UnsignedSignatureProperties") != nullptr);
    EXPECT_EQ(c.stamp, FindElement(document.get(), "SignatureTimeStamp") != nullptr);
    if (c.stamp) {
      EXPECT_EQ("Timestamp-SignatureId",
                elementtest::ElementAttribute(document.get(), "SignatureTimeStamp", "Id"));
    }
  }
  // The signer's Id database names the stamp; without an Id on the signature the prefix
  // takes "Id".
  XmlDocPtr document = DocumentWithoutProperties();
  xmlNodePtr signatureNode = FindElement(document.get(), "Signature");
  // The attribute goes before the Id database is built, so that the database and the tree agree
  // that the signature has no Id.
  xmlUnsetProp(signatureNode, BAD_CAST "Id");
  SignerXades signer;
  signer.m_xadesFlags = 0x10000;
  signer.m_signatureLevel = 4;
  signer.m_signerCades = &withClient;
  signer.m_signatureNode = CXmlNode(signatureNode);
  signer.m_ids.CreateIDsDatabase(document.get());
  XmlUnsignedSignatureProperties().Add(FindElement(document.get(), "UnsignedProperties"), signer);
  EXPECT_EQ("TimestampId", elementtest::ElementAttribute(document.get(), "SignatureTimeStamp", "Id"));
  // An Id the document already uses is not taken again.
  XmlDocPtr other = DocumentWithoutProperties();
  // The clash is set up before CreateIDsDatabase reads the document. With Timestamp-SignatureId
  // taken, the stamp gets the suffix -2.
  xmlSetProp(FindElement(other.get(), "UnsignedProperties"), BAD_CAST "Id", BAD_CAST "Timestamp-SignatureId");
  // The signer is used again for another document, so the signature node and the Id database are
  // both switched; they have to describe the same tree.
  signer.m_signatureNode = CXmlNode(FindElement(other.get(), "Signature"));
  signer.m_ids.CreateIDsDatabase(other.get());
  XmlUnsignedSignatureProperties().Add(FindElement(other.get(), "UnsignedProperties"), signer);
  EXPECT_EQ("Timestamp-SignatureId-2",
            elementtest::ElementAttribute(other.get(), "SignatureTimeStamp", "Id"));
  // A signer without the document's Id database cannot name the stamp.
  SignerXades unprepared;
  unprepared.m_xadesFlags = 0x10000;
  unprepared.m_signatureLevel = 4;
  unprepared.m_signerCades = &withClient;
  XmlDocPtr third = DocumentWithoutProperties();
  unprepared.m_signatureNode = CXmlNode(FindElement(third.get(), "Signature"));
  // Flags, level and client are the same as in the calls that succeeded. The missing
  // CreateIDsDatabase is the difference, and it gives 101.
  EXPECT_EQ(101, ErrorCode([&] {
              XmlUnsignedSignatureProperties().Add(FindElement(third.get(), "UnsignedProperties"),
                                                   unprepared);
            }));
  EXPECT_EQ(nullptr, FindElement(third.get(), "SignatureTimeStamp"));

  std::wstring message;
  // With 0x8000 no stamp is asked for, so the failure comes from the null parent and not from the
  // time stamp authority.
  signer.m_xadesFlags = 0x8000;
  EXPECT_EQ(203, ErrorCode([&] { XmlUnsignedSignatureProperties().Add(nullptr, signer); }, &message));
  EXPECT_EQ(L"Nepovedlo se přidat element UnsignedSignatureProperties", message);
}

// Nothing here trusts the library's own reading alone: the token, the signature and the schema are
// judged by other programs first, and then VerifyTimestamps has to agree in both of its forms.
TEST_F(SignatureTimeStampsTest, StampAddedAtLevel4VerifiesWithOutsideTools) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("openssl");
  XmlDocPtr document = DocumentWithoutProperties();
  QORCrypt2Lib::SignerCades cades;
  cades.SetTspClient(&client_);
  SignerXades signer;
  signer.m_xadesFlags = 0x10000;
  signer.m_signatureLevel = 4;
  signer.m_signerCades = &cades;
  signer.m_signatureNode = CXmlNode(FindElement(document.get(), "Signature"));
  signer.m_ids.CreateIDsDatabase(document.get());
  XmlUnsignedSignatureProperties().Add(FindElement(document.get(), "UnsignedProperties"), signer);

  // The token covers xmllint's canonical SignatureValue with its in-scope namespaces.
  const std::string value = elementtest::ElementText(document.get(), "SignatureValue");
  // Inclusive canonicalization writes the namespaces in scope on the top element, so the
  // standalone copy must declare both ds and foo. Without xmlns:foo the bytes, and with them the
  // token's message imprint, would differ. The value is inserted as read, line breaks included.
  elementtest::WriteFile(dir_, "sv.xml",
                         "<ds:SignatureValue xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                         "xmlns:foo=\"urn:foo\" Id=\"SignatureValueId\">" +
                             value + "</ds:SignatureValue>");
  elementtest::WriteFile(dir_, "sv.c14n",
                         elementtest::RunChecked("xmllint --c14n " + dir_.Path() + "/sv.xml"));
  XmlXadesTimeStamp stamp;
  stamp.Parse(FindElement(document.get(), "SignatureTimeStamp"), CreateXadesParser());
  elementtest::WriteFile(dir_, "tok.der",
                         std::string(stamp.GetTokenBytes().begin(), stamp.GetTokenBytes().end()));
  int status = -1;
  // The option -token_in says that the input is a bare token and not a whole time stamp response.
  // The intermediate is passed as untrusted, which lets openssl build the chain up to the root in
  // CAfile.
  const std::string verdict =
      elementtest::Run("openssl ts -verify -data " + dir_.Path() + "/sv.c14n -in " + dir_.Path() +
                           "/tok.der -token_in -CAfile " + mrvtest::FixturePath("root.pem") + " -untrusted " +
                           mrvtest::FixturePath("int.pem"),
                       &status);
  EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;

  // The signature still verifies, and the stamped signature is valid XAdES 1.4.1.
  const std::string stamped = elementtest::SaveXml(document.get());
  elementtest::WriteFile(dir_, "stamped.xml", stamped);
  elementtest::RunChecked("xmlsec1 --verify --pubkey-cert-pem " + mrvtest::FixturePath("ee-rsa.pem") + " " +
                          dir_.Path() + "/stamped.xml");
  // Schema validation starts at the root element, so the Signature is copied into a document of
  // its own. The last argument of xmlDocCopyNode, 1, makes the copy include the children.
  XmlDocPtr alone = elementtest::ParseXml("<x/>");
  // The copied Signature replaces the placeholder root, which is the test's to free.
  xmlFreeNode(xmlDocSetRootElement(alone.get(),
                                   xmlDocCopyNode(FindElement(document.get(), "Signature"), alone.get(), 1)));
  elementtest::WriteFile(dir_, "signature.xml", elementtest::SaveXml(alone.get()));
  // With --nonet the schemas must come from local files, so the result does not depend on the
  // network.
  const std::string schema =
      elementtest::Run("xmllint --noout --nonet --schema " + std::string(MRV_SCHEMA_DIR) + "XAdESv141.xsd " +
                           dir_.Path() + "/signature.xml",
                       &status);
  EXPECT_EQ(0, status) << schema;

  // Both ways of verifying choose it.
  XmlDocPtr reread = elementtest::ParseXml(stamped);
  const CXmlNode signature(FindElement(reread.get(), "Signature"));
  XmlUnsignedSignatureProperties properties;
  properties.Parse(FindElement(reread.get(), "UnsignedSignatureProperties"), CreateXadesParser());
  elementtest::TestChainPolicy chain;
  // A token time is never expected to be -1, so the comparison below proves that the call has
  // written the value.
  std::int64_t time = -1;
  EXPECT_TRUE(properties.VerifyTimestamps(signature, &chain.verifier, &time));
  EXPECT_EQ(stamp.GetTime(), time);
  EXPECT_EQ(0, properties.GetChosenTimeStampIndex());

  QORCrypt2Lib::ValidationDataStore store;
  std::int64_t proven = 0;
  // The proof of existence starts at the current time, which is not before the token was made.
  // Verification then moves it to the token's time, as the lookup below checks.
  store.AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), static_cast<std::int64_t>(std::time(nullptr)));
  time = -1;
  EXPECT_TRUE(properties.VerifyTimestamps(signature, &chain.verifier, &store, &time));
  EXPECT_EQ(stamp.GetTime(), time);
  // The store now holds the token's own time.
  ASSERT_TRUE(store.FindSignatureTimeStampPOE(*stamp.GetTimeStamp(), proven));
  EXPECT_EQ(stamp.GetTime(), proven);
  // Without a proof of existence the token is judged at time 0 and fails.
  QORCrypt2Lib::ValidationDataStore empty;
  // The exact code is left open here; what matters is that the call throws. An empty store and a
  // null store are different cases: the null one is refused with 102.
  EXPECT_NE(0, ErrorCode([&] { properties.VerifyTimestamps(signature, &chain.verifier, &empty, &time); }));
  EXPECT_EQ(102, ErrorCode([&] { properties.VerifyTimestamps(signature, &chain.verifier, nullptr, &time); }));
}

// Stamps are put in different orders to show that the choice depends on validity and time, and not
// on position.
TEST_F(SignatureTimeStampsTest, EarliestValidStampIsChosen) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  MRV_REQUIRE_TOOL("faketime");
  XmlDocPtr document = elementtest::SignStampTemplate(dir_);
  const std::string data = SignatureValueData(document.get());
  // Each token is made once and its text reused, so now + now holds the same token twice with
  // truly equal times. The tokens over other data are well formed but do not match the signature
  // value, which makes them the invalid ones.
  const std::string now = Token(data, "");
  const std::string hourAgo = Token(data, "-1h");
  const std::string other = Token("other data", "");
  const std::string otherHourAgo = Token("other data", "-1h");
  elementtest::TestChainPolicy chain;
  QORCrypt2Lib::ValidationDataStore store;

  // In the first row stamp 0 fails, stamp 1 is valid, and stamp 2 is valid and an hour earlier, so
  // 2 is chosen. In the last row stamp 1 is as old, but it covers other data and cannot win over
  // stamp 2. With equal times a later stamp does not replace the one already chosen.
  struct Case {
    const char* name;
    std::string stamps;
    // Zero-based index in document order, with the invalid stamps counted too.
    int chosen;
  } cases[] = {
      {"invalid, later valid, earlier valid", other + now + hourAgo, 2},
      {"earlier valid first", hourAgo + now, 0},
      {"equal times keep the first", now + now, 0},
      {"valid after invalid ones", other + otherHourAgo + now, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlUnsignedSignatureProperties properties;
    Fill(document.get(), c.stamps, properties);
    std::int64_t time = -1;
    ASSERT_TRUE(properties.VerifyTimestamps(FilledSignature(), &chain.verifier, &time));
    EXPECT_EQ(c.chosen, properties.GetChosenTimeStampIndex());
    EXPECT_EQ(properties.GetSignatureTimeStamps()[c.chosen].GetTime(), time);

    // With proofs of existence at now for every token, the same choice.
    for (const XmlXadesTimeStamp& stamp : properties.GetSignatureTimeStamps())
      store.AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), static_cast<std::int64_t>(std::time(nullptr)));
    // A new object, so that the index checked below cannot be left over from the first
    // verification. Filling it replaces the document, and the first object is not read after this
    // point.
    XmlUnsignedSignatureProperties again;
    Fill(document.get(), c.stamps, again);
    time = -1;
    ASSERT_TRUE(again.VerifyTimestamps(FilledSignature(), &chain.verifier, &store, &time));
    EXPECT_EQ(c.chosen, again.GetChosenTimeStampIndex());
    EXPECT_EQ(again.GetSignatureTimeStamps()[c.chosen].GetTime(), time);
  }

  // No stamps: nothing verified, nothing thrown, the time untouched.
  XmlUnsignedSignatureProperties none;
  Fill(document.get(), "", none);
  // An arbitrary value that no token here has; it stays in use down to the check after the failing
  // stamps.
  std::int64_t time = 7;
  EXPECT_FALSE(none.VerifyTimestamps(FilledSignature(), &chain.verifier, &time));
  // A null store is accepted when there is no stamp to look up, while the same call with a stamp
  // present gives 102.
  EXPECT_FALSE(none.VerifyTimestamps(FilledSignature(), &chain.verifier, nullptr, &time));
  EXPECT_EQ(7, time);
  EXPECT_EQ(-1, none.GetChosenTimeStampIndex());

  // Every stamp invalid: the last failure, referring to the failed stamp with the latest time.
  XmlUnsignedSignatureProperties invalid;
  // The latest token stands in the middle, at index 1. An implementation that reported the first
  // or the last failed stamp would be caught by this order.
  Fill(document.get(), otherHourAgo + other + otherHourAgo, invalid);
  try {
    invalid.VerifyTimestamps(FilledSignature(), &chain.verifier, &time);
    ADD_FAILURE() << "no exception";
  } catch (const TimeStampException& e) {
    // The reference is the address of the stamp inside the object's own list, so it has meaning
    // only while that object and its list are unchanged.
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(&invalid.GetSignatureTimeStamps()[1]), e.GetReference());
    EXPECT_NE(0, e.GetErrorNumber());
  }
  EXPECT_EQ(7, time);
  // A stamp without a token fails as well.
  XmlUnsignedSignatureProperties tokenless;
  // The element parses without a token and fails on verification. Having no token, it has no time
  // to be ranked by, and the exception carries reference 0 with code 101.
  Fill(document.get(), "<xades:SignatureTimeStamp/>", tokenless);
  try {
    tokenless.VerifyTimestamps(FilledSignature(), &chain.verifier, &store, &time);
    ADD_FAILURE() << "no exception";
  } catch (const TimeStampException& e) {
    EXPECT_EQ(0, e.GetReference());
    EXPECT_EQ(101, e.GetErrorNumber());
  }
}

// The host's revocation judgement: every CRL check ends in an OCSP failure.
void FailLikeOcsp(const QORCrypt2Lib::X509Certificate&, const QORCrypt2Lib::X509Crl&, std::int64_t,
                  const QORCrypt2Lib::CautionPeriod&) {
  // The number and text are chosen to be recognized again in the test below, which expects both to
  // arrive unchanged.
  QOROcsp2Lib::ThrowOcspException(118, L"OCSP responder unreachable");
}

// Both tokens match the signature and fail on revocation alone, so the type and content of the
// exception have to come from the callback's failure.
TEST_F(SignatureTimeStampsTest, OcspFailureOfEveryStampIsATimeStampOcspException) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  MRV_REQUIRE_TOOL("faketime");
  XmlDocPtr document = elementtest::SignStampTemplate(dir_);
  const std::string data = SignatureValueData(document.get());
  const std::string now = Token(data, "");
  const std::string hourAgo = Token(data, "-1h");

  elementtest::TestChainPolicy chain;
  const std::vector<std::uint8_t> crl = mrvtest::ReadFile(mrvtest::FixturePath("int-crl.der"));
  // The callback judges a certificate against a CRL, so a CRL is supplied for it. This and the
  // policy settings below must be in place before VerifyTimestamps runs.
  chain.extra->AddCrl(QORCrypt2Lib::X509Crl(crl.data(), static_cast<int>(crl.size())));
  chain.policy.RevocationOption = QORCrypt2Lib::revOptionEndCertificate;
  chain.policy.RevocationMode = QORCrypt2Lib::revCrl;
  chain.policy.VerifyCertCrlCallback = &FailLikeOcsp;

  XmlUnsignedSignatureProperties properties;
  // The newer token is at index 0 and the older one at index 1. Since the failed stamp with the
  // latest time is reported, the expected reference is that of index 0, although index 1 is the
  // last in the list.
  Fill(document.get(), now + hourAgo, properties);
  std::int64_t time = -1;
  try {
    properties.VerifyTimestamps(FilledSignature(), &chain.verifier, &time);
    ADD_FAILURE() << "no exception";
  } catch (const TimeStampOcspException& e) {
    EXPECT_EQ(118, e.GetErrorNumber());
    EXPECT_EQ(L"OCSP responder unreachable", e.GetMessage());
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(&properties.GetSignatureTimeStamps()[0]), e.GetReference());
    // A holder keeps the full type; the exception's own clone is a plain OCSP failure.
    QORCrypt2Lib::ExceptionHolder held;
    try {
      // Throws the exception being handled once more, so that the inner handler meets it without
      // knowing its type, as a general catch block would.
      throw;
    } catch (...) {
      // The holder is the only argument, so the function works on the exception currently being
      // handled and has to be called from inside a catch block.
      HoldFirstXmlException(held);
    }
    try {
      held.RethrowIfSet();
      ADD_FAILURE() << "nothing held";
    } catch (const TimeStampOcspException& again) {
      EXPECT_EQ(e.GetReference(), again.GetReference());
    }
    std::unique_ptr<qorstd::QORException> clone(e.Clone());
    // Whoever needs the stamp reference must pass the exception on through the holder: a clone can
    // still be caught as an OcspException, but it no longer has the type that carries the
    // reference.
    EXPECT_EQ(nullptr, dynamic_cast<TimeStampOcspException*>(clone.get()));
    EXPECT_NE(nullptr, dynamic_cast<QOROcsp2Lib::OcspException*>(clone.get()));
  }
  // The failure leaves the caller's time as it was.
  EXPECT_EQ(-1, time);
}

}  // namespace
