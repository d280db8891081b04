// Signature time stamps: added through the time-stamp client against the local authority
// (openssl ts -reply behind the test peer), judged by openssl ts -verify, xmllint's
// canonical forms and xmlsec1 --verify, then read and verified by the library.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerificationData.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlSignedDataObjectProperties.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlXadesTimeStamp.h"
#include "QORTsp2/src/TspClientHttp.h"
#include "QORTsp2/src/TspException.h"
#include "httpclient/CurlHttpClient.h"
#include "tests/QORCryptXML/xml_test_support.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/xmlSignatureElements/elements_support.h"
#include "tests/xmlSignatureElements/stamp_support.h"

using QORCryptXmlLib::CreateXadesParser;
using QORCryptXmlLib::CXmlNode;
using QORCryptXmlLib::XmlAllDataObjectsTimeStamp;
using QORCryptXmlLib::XmlDocPtr;
using QORCryptXmlLib::XmlReference;
using QORCryptXmlLib::XmlXadesTimeStamp;
using Bytes = std::vector<unsigned char>;

namespace {

// Both URIs go into the markup the tests build. kDsUri is also the key for xmlSearchNsByHref, so
// an element added by hand gets its namespace by URI and not by prefix.
constexpr const char* kDsUri = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kXadesUri = "http://uri.etsi.org/01903/v1.3.2#";

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete before a tool is started on it. Binary mode keeps DER bytes unchanged.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Takes the bytes by range, so embedded zero bytes are kept and a failed EXPECT_EQ prints readable
// text.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using elementtest::TestChainPolicy;

// Turns the outcome of a call into a number: 0 when nothing was thrown, otherwise the number of
// the exception. It catches by the base class qorstd::QORException, so the libraries' derived
// types are covered too; an exception of another family passes through and fails the test.
int AnyCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const qorstd::QORException& e) {
    return e.GetErrorNumber();
  }
  return 0;
}

// The tests work with dir_ and client_, which come from the base. The helpers below write fixed
// file names into dir_ (sv.xml, tok.der, sv.c14n), so a second call in one test overwrites the
// files of the first.
class XadesTimeStampTest : public elementtest::TimeStampAuthorityTest {
 protected:
  // A document signed by xmlsec1, parsed with its Ids.
  XmlDocPtr SignedDocument(const char* c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315") {
    return elementtest::SignStampTemplate(dir_, c14n);
  }

  // The canonical form of the SignatureValue with its in-scope namespaces, made by xmllint
  // from the element standing alone with those declarations.
  std::string XmllintSignatureValue(xmlDocPtr document, const char* mode) {
    // Only the text comes from the document; the start tag is written by hand. Its Id and its two
    // declarations must therefore match what the signed template has in scope, or the comparison
    // with the library's bytes fails. Whitespace inside the value counts, since canonicalisation
    // keeps it.
    const std::string value = elementtest::ElementText(document, "SignatureValue");
    elementtest::WriteFile(dir_, "sv.xml",
                           std::string("<ds:SignatureValue xmlns:ds=\"") + kDsUri +
                               "\" xmlns:foo=\"urn:foo\" Id=\"SignatureValueId\">" + value +
                               "</ds:SignatureValue>");
    // With --c14n the unused foo declaration is written out, because the inclusive form keeps what
    // is in scope. With --exc-c14n only ds remains, because only that prefix is used by the
    // element.
    return elementtest::RunChecked("xmllint " + std::string(mode) + " " + dir_.Path() + "/sv.xml");
  }

  // openssl ts -verify of the token over the data file; its output ends in "OK" when good.
  std::string OpensslVerify(const Bytes& token, const std::string& data) {
    WriteBytes(dir_.Path() + "/tok.der", token);
    // The data must be the exact stamped bytes. One more newline at the end would change the hash
    // and openssl would refuse the token.
    elementtest::WriteFile(dir_, "sv.c14n", data);
    int status = -1;
    // -token_in says that the input is a bare token and not a whole response. The root is the
    // trust anchor, while the intermediate only helps to build the path. The caller judges by
    // searching the returned text.
    return elementtest::Run("openssl ts -verify -data " + dir_.Path() + "/sv.c14n -in " + dir_.Path() +
                                "/tok.der -token_in -CAfile " + mrvtest::FixturePath("root.pem") +
                                " -untrusted " + mrvtest::FixturePath("int.pem"),
                            &status);
  }
};

// Follows one stamp through its life: Add requests and inserts it, outside tools judge it, the
// saved text is parsed into a second object, and that object is verified through both Verify
// overloads and then copied.
TEST_F(XadesTimeStampTest, AddedStampCoversTheCanonicalSignatureValue) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("openssl");
  XmlDocPtr document = SignedDocument();
  ASSERT_TRUE(document);
  CXmlNode signature(elementtest::FindElement(document.get(), "Signature"));

  XmlXadesTimeStamp stamp;
  // With null as the last argument Add looks for the parent itself, within the given signature.
  // The parent's name checked below shows where the element ended up.
  ASSERT_NO_THROW(stamp.Add(signature, "SignatureValueId", "Timestamp-SignatureId", &client_, nullptr));
  xmlNodePtr added = stamp.GetNode();
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(added->name), "SignatureTimeStamp");
  EXPECT_STREQ(reinterpret_cast<const char*>(added->parent->name), "UnsignedSignatureProperties");
  EXPECT_STREQ(reinterpret_cast<const char*>(added->ns->href), kXadesUri);
  EXPECT_EQ(elementtest::ElementAttribute(document.get(), "SignatureTimeStamp", "Id"),
            "Timestamp-SignatureId");
  // Fatal, because the token bytes are handed to openssl and compared with the parsed stamp
  // further down.
  ASSERT_FALSE(stamp.GetTokenBytes().empty());
  EXPECT_EQ(stamp.GetTime(), stamp.GetTimeStamp()->GetTime());

  // The stamped data: inclusive canonical form with both in-scope namespaces.
  const std::string expected = XmllintSignatureValue(document.get(), "--c14n");
  // Guards the reference value itself: without the foo declaration in it, an inclusive and an
  // exclusive result could not be told apart by the next comparison.
  EXPECT_NE(expected.find("xmlns:foo"), std::string::npos);
  // Two steps make the proof. The library's bytes equal those of xmllint, and openssl then
  // confirms that the token's imprint was made over these same bytes.
  EXPECT_EQ(Text(stamp.GetCanonicalizedSignatureValueNode(signature)), expected);
  const std::string verdict = OpensslVerify(stamp.GetTokenBytes(), expected);
  EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;

  // The signature still verifies with the stamp in it.
  const std::string stamped = elementtest::SaveXml(document.get());
  // The document is saved only after Add, so xmlsec1 sees the stamp. It sits among the unsigned
  // properties, which the signature is not meant to cover, and the verification has to succeed as
  // before.
  elementtest::WriteFile(dir_, "stamped.xml", stamped);
  elementtest::RunChecked("xmlsec1 --verify --pubkey-cert-pem " + mrvtest::FixturePath("ee-rsa.pem") + " " +
                          dir_.Path() + "/stamped.xml");

  // Read back from the saved document and verified by the library, both ways.
  XmlDocPtr reread = elementtest::ParseXml(stamped);
  // A new object filled from the saved text shares nothing with the one that made the stamp. Equal
  // tokens, times and canonical bytes show that what Add wrote survives saving and parsing.
  XmlXadesTimeStamp parsed;
  parsed.Parse(elementtest::FindElement(reread.get(), "SignatureTimeStamp"), CreateXadesParser());
  EXPECT_EQ(parsed.GetTokenBytes(), stamp.GetTokenBytes());
  EXPECT_EQ(parsed.GetTime(), stamp.GetTime());
  EXPECT_EQ(Text(parsed.GetCanonicalizedSignatureValueNode(
                CXmlNode(elementtest::FindElement(reread.get(), "Signature")))),
            expected);

  TestChainPolicy chain;
  const CXmlNode rereadSignature(elementtest::FindElement(reread.get(), "Signature"));
  // This overload needs only the signature and a verifier with a chain policy. It leaves the path
  // of the token's signer in the stamp, from which GetChain hands it out.
  EXPECT_NO_THROW(parsed.Verify(rereadSignature, &chain.verifier));
  EXPECT_EQ(parsed.GetTime(), stamp.GetTime());
  ASSERT_NE(parsed.GetChain(), nullptr);
  // Three certificates fit the fixtures used with openssl above: the signer of the token, the
  // intermediate and the root.
  EXPECT_EQ(parsed.GetChain()->GetElements().size(), 3u);

  QORCrypt2Lib::TimeStampVerificationData data;
  // The token has to be put into the data before the call. Verify answers 102 when the data holds
  // none, as the argument checks of the next test show.
  data.SetTimeStamp(parsed.GetTimeStamp());
  // The proof-of-existence variant judges at the data's time (the caller's, here now).
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  data.SetVerificationTime(&now);
  QORCrypt2Lib::ValidationDataStore store;
  // Caught by hand and not with EXPECT_NO_THROW, so that a failure prints the error number and the
  // description. The description is wide text and has to be converted to UTF-8 for the stream.
  try {
    parsed.Verify(rereadSignature, &chain.verifier, &data, &store);
  } catch (const qorstd::QORException& e) {
    ADD_FAILURE() << e.GetErrorNumber() << " "
                  << QORCryptXmlLib::XmlWideToUtf8(e.GetFullDescription().c_str());
  }
  EXPECT_NE(data.GetChain(), nullptr);
  // The stamp takes over the time from the data as its verification time, while GetTime keeps
  // giving the time in the token.
  EXPECT_EQ(parsed.GetVerificationTime(), now);
  // Before the token's time: refused, and the TSA path is still handed out.
  const std::int64_t early = parsed.GetTime() - 3600;
  // One hour, 3600 seconds, before the token was made. At that moment the token did not exist, so
  // the judgement ends in 158.
  data.SetVerificationTime(&early);
  EXPECT_EQ(AnyCode([&] { parsed.Verify(rereadSignature, &chain.verifier, &data, &store); }), 158);
  EXPECT_NE(data.GetChain(), nullptr);

  // Copies are deep: the copy verifies after the original is gone.
  auto original = std::make_unique<XmlXadesTimeStamp>(parsed);
  XmlXadesTimeStamp copy(*original);
  original.reset();
  EXPECT_EQ(copy.GetTokenBytes(), stamp.GetTokenBytes());
  // The chain found by the earlier verification is part of what is copied, so it is there before
  // the copy is verified itself.
  ASSERT_NE(copy.GetChain(), nullptr);
  EXPECT_NO_THROW(copy.Verify(rereadSignature, &chain.verifier));
}

// The damage adds up on one document: first a good stamp, then a changed value, then an unknown
// method on top of it. Since 259 replaces 136 in the last state, making the data must come before
// comparing the imprint.
TEST_F(XadesTimeStampTest, StampOverOtherDataFailsAndDataFailuresComeFirst) {
  MRV_REQUIRE_TOOL("xmlsec1");
  XmlDocPtr document = SignedDocument();
  ASSERT_TRUE(document);
  CXmlNode signature(elementtest::FindElement(document.get(), "Signature"));
  XmlXadesTimeStamp stamp;
  stamp.Add(signature, "SignatureValueId", "Timestamp-SignatureId", &client_, nullptr);
  TestChainPolicy chain;
  // The baseline. Only if the untouched stamp passes can the codes below be put down to the
  // changes made here.
  ASSERT_NO_THROW(stamp.Verify(signature, &chain.verifier));

  // A changed SignatureValue: the imprint no longer matches.
  xmlNodePtr value = elementtest::FindElement(document.get(), "SignatureValue");
  // The stamp covers the canonical element and not the decoded signature, so replacing the text is
  // enough to change the imprint. The token itself stays as it was.
  xmlNodeSetContent(value, BAD_CAST "AAAA");
  EXPECT_EQ(AnyCode([&] { stamp.Verify(signature, &chain.verifier); }), 136);

  // No CanonicalizationMethod the engine knows: 259 from the data, before the imprint's 136.
  xmlNodePtr method = xmlNewChild(stamp.GetNode(), nullptr, BAD_CAST "CanonicalizationMethod", nullptr);
  xmlSetNs(method, xmlSearchNsByHref(document.get(), value, BAD_CAST kDsUri));
  xmlSetProp(method, BAD_CAST "Algorithm", BAD_CAST "urn:unknown-c14n");
  std::wstring message;
  // The getter that makes the data throws 259 by itself, and Verify passes the same code on.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.GetCanonicalizedSignatureValueNode(signature); }, &message),
            259);
  EXPECT_EQ(AnyCode([&] { stamp.Verify(signature, &chain.verifier); }), 259);

  // Argument failures.
  XmlXadesTimeStamp empty;
  // The document still carries the unknown method. Getting 102 here and not 259 shows that the
  // verifier is checked before any data is made.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Verify(signature, nullptr); }), 102);
  // A verifier with no chain policy set counts as a missing argument, just like a null one.
  QORCrypt2Lib::VerifierCades noPolicy;
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Verify(signature, &noPolicy); }), 102);
  // A stamp that was neither added nor parsed holds no token, which has its own code, 101.
  EXPECT_EQ(elementtest::ErrorCode([&] { empty.Verify(signature, &chain.verifier); }), 101);
  QORCrypt2Lib::TimeStampVerificationData data;
  // The longer overload is given a little more each time: no data, then data without a token, then
  // data with a token but no verifier. Each of these calls ends in 102.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Verify(signature, &chain.verifier, nullptr, nullptr); }), 102);
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Verify(signature, &chain.verifier, &data, nullptr); }), 102);
  data.SetTimeStamp(stamp.GetTimeStamp());
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Verify(signature, nullptr, &data, nullptr); }), 102);
}

// The counterpart of the first test: the method named in the stamp element is exclusive, and the
// bytes must come out without the unused foo declaration.
TEST_F(XadesTimeStampTest, ExclusiveCanonicalizationMethodOfTheElement) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("xmllint");
  MRV_REQUIRE_TOOL("openssl");
  XmlDocPtr document = SignedDocument("http://www.w3.org/2001/10/xml-exc-c14n#");
  ASSERT_TRUE(document);
  CXmlNode signature(elementtest::FindElement(document.get(), "Signature"));
  // A stamp element written with an exclusive CanonicalizationMethod over a token the
  // authority made for the exclusive form.
  const std::string exclusive = XmllintSignatureValue(document.get(), "--exc-c14n");
  // Checks the reference value from the other side. xmlns:foo is declared but no name uses it, so
  // the exclusive form leaves it out.
  EXPECT_EQ(exclusive.find("xmlns:foo"), std::string::npos);
  xmlNodePtr properties = elementtest::FindElement(document.get(), "UnsignedSignatureProperties");
  // The element is built by hand and gets a method but no EncapsulatedTimeStamp. Parse accepts
  // that, and the getters then give null and 0.
  xmlNodePtr element = xmlNewChild(properties, properties->ns, BAD_CAST "SignatureTimeStamp", nullptr);
  xmlNodePtr method = xmlNewChild(element, nullptr, BAD_CAST "CanonicalizationMethod", nullptr);
  xmlSetNs(method, xmlSearchNsByHref(document.get(), properties, BAD_CAST kDsUri));
  xmlSetProp(method, BAD_CAST "Algorithm", BAD_CAST "http://www.w3.org/2001/10/xml-exc-c14n#");
  XmlXadesTimeStamp stamp;
  stamp.Parse(element, CreateXadesParser());
  EXPECT_EQ(stamp.GetTimeStamp(), nullptr);
  EXPECT_EQ(stamp.GetTime(), 0);
  // Canonicalising works without a token: it needs only the signature and the method read from the
  // stamp element.
  EXPECT_EQ(Text(stamp.GetCanonicalizedSignatureValueNode(signature)), exclusive);
}

TEST_F(XadesTimeStampTest, EncapsulatedTimeStampValues) {
  // A code of 111 is expected exactly; -1 stands for any failure, that is any number but 0.
  struct Case {
    const char* content;
    int code;
  };
  // Empty, blanks, not Base64, Base64 of bytes that are no token.
  const Case cases[] = {{"", 111},    {"  \n ", 111}, {"!!!!", 111},
                        {"AAA", 111}, {"AAAA", -1},   {"MAMCAQA=", -1}};
  // 111 marks text that gives no Base64 data. \"AAA\" belongs there because it lacks the fourth
  // character of its group, while \"AAAA\" is a full group, decodes, and fails only when the bytes
  // are read as a token.
  for (const Case& c : cases) {
    XmlDocPtr document = elementtest::ParseXml(std::string("<xades:SignatureTimeStamp ") + elementtest::kNs +
                                               " Id=\"ts\"><xades:EncapsulatedTimeStamp>" + c.content +
                                               "</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>");
    XmlXadesTimeStamp stamp;
    // Starts with a value that no exception gives, so the empty message expected below must have
    // been written by the call.
    std::wstring message = L"unset";
    // The first run accepts any library exception to learn the code. For 111 the parse is repeated
    // through ErrorCode, which also hands out the message.
    const int code = AnyCode([&] { stamp.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser()); });
    if (c.code == 111) {
      EXPECT_EQ(
          elementtest::ErrorCode(
              [&] { stamp.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser()); }, &message),
          111)
          << c.content;
      EXPECT_EQ(message, L"") << c.content;
    } else {
      EXPECT_NE(code, 0) << c.content;
      // A refused token leaves nothing half read behind: the stamp still has none.
      EXPECT_EQ(stamp.GetTimeStamp(), nullptr) << c.content;
    }
  }
  XmlXadesTimeStamp stamp;
  // A null node is reported with a code of its own, 314, and not as bad content.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Parse(nullptr, CreateXadesParser()); }), 314);
}

// Add is made to fail in four ways on one document, whose saved text is compared before and after.
// The same stamp object is then used for a call that succeeds.
TEST_F(XadesTimeStampTest, AddFailuresLeaveTheDocumentAlone) {
  const std::string signatureText =
      std::string("<ds:Signature xmlns:ds=\"") + kDsUri +
      "\" Id=\"S1\"><ds:SignatureValue Id=\"V1\">AAAA</ds:SignatureValue></ds:Signature>";
  // Two signatures: only the second has unsigned signature properties.
  XmlDocPtr document =
      elementtest::ParseXml(std::string("<Doc>") + signatureText + "<ds:Signature xmlns:ds=\"" + kDsUri +
                            "\" Id=\"S2\"><ds:SignatureValue Id=\"V2\">BBBB</ds:SignatureValue><ds:Object>"
                            "<xades:QualifyingProperties xmlns:xades=\"" +
                            kXadesUri +
                            "\" "
                            "Target=\"#S2\"><xades:UnsignedProperties><xades:UnsignedSignatureProperties/></"
                            "xades:UnsignedProperties>"
                            "</xades:QualifyingProperties></ds:Object></ds:Signature></Doc>");
  ASSERT_TRUE(document);
  // Comparing the whole saved text also catches an empty element or a stray declaration left
  // behind by a failed Add.
  const std::string before = elementtest::SaveXml(document.get());
  CXmlNode first(elementtest::FindElement(document.get(), "Signature"));
  XmlXadesTimeStamp stamp;
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Add(first, "V1", "T1", nullptr, nullptr); }), 102);
  // A client as constructed, with nothing set on it. It is refused with 102, the same code as no
  // client, before anything is requested or inserted.
  QORTsp2Lib::TspClientHttp noHash;
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Add(first, "V1", "T1", &noHash, nullptr); }), 102);
  CXmlNode noValue(elementtest::FindElement(document.get(), "Doc"));
  // From here on the client is usable, so 231 is about the document: the given node does not offer
  // the structure Add needs.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Add(noValue, "V1", "T1", &client_, nullptr); }), 231);
  // The stamp of the first signature never lands in the second one's properties.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.Add(first, "V1", "T1", &client_, nullptr); }), 231);
  EXPECT_EQ(elementtest::SaveXml(document.get()), before);
  // The stamp took over no node either, so it can be used again for the call below.
  EXPECT_EQ(stamp.GetNode(), nullptr);

  // An explicit parent takes it.
  xmlNodePtr properties = elementtest::FindElement(document.get(), "UnsignedSignatureProperties");
  // The arguments are those that failed with 231, except for the parent. A given parent is used as
  // it is, even though here it belongs to the other signature.
  ASSERT_NO_THROW(stamp.Add(first, "V1", "T1", &client_, properties));
  EXPECT_EQ(stamp.GetNode()->parent, properties);
  EXPECT_EQ(elementtest::ElementAttribute(document.get(), "SignatureTimeStamp", "Id"), "T1");
}

// xmlsec1 signs three references and prints what it digested. The first two blocks, joined, are
// the data a stamp must cover. Tokens made by openssl over right and wrong data are then run
// through VerifyDigest and through the container's check.
TEST_F(XadesTimeStampTest, AllDataObjectsStampOverTheReferencedData) {
  MRV_REQUIRE_TOOL("xmlsec1");
  MRV_REQUIRE_TOOL("openssl");
  // An enveloped XML object, a Base64 object whose data is no XML, and the signed
  // properties (never stamped).
  const std::string tmpl =
      std::string("<ds:Signature xmlns:ds=\"") + kDsUri +
      "\" Id=\"S\"><ds:SignedInfo><ds:CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"#obj1\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue/></ds:Reference>"
      "<ds:Reference URI=\"#obj2\"><ds:Transforms><ds:Transform "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
      "<ds:Reference URI=\"#props\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
      "</ds:SignedInfo><ds:SignatureValue/>"
      "<ds:Object Id=\"obj1\"><data xmlns=\"urn:d\" b=\"2\" a=\"1\">hello <b>x</b><!-- c "
      "--></data></ds:Object>"
      "<ds:Object Id=\"obj2\">JVBERi0xLjQKJcOkw7zDtsOfCg==</ds:Object>"
      "<ds:Object><xades:QualifyingProperties xmlns:xades=\"" +
      kXadesUri +
      "\" Target=\"#S\"><xades:SignedProperties Id=\"props\"><xades:SignedSignatureProperties/>"
      "</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>";
  elementtest::WriteFile(dir_, "template.xml", tmpl);
  // There is no DTD to say which attributes are Ids, so xmlsec1 has to be told for both element
  // names. Without this \"#obj1\", \"#obj2\" and \"#props\" would not resolve.
  const std::string ids = " --id-attr:Id Object --id-attr:Id SignedProperties";
  elementtest::RunChecked("cd " + dir_.Path() + " && xmlsec1 --sign --privkey-pem " +
                          mrvtest::FixturePath("ee-rsa.key") + ids + " --output signed.xml template.xml");
  int status = -1;
  // --store-references makes xmlsec1 print the bytes it digested for each reference. PreDigestData
  // cuts them out of the output, one block per reference.
  const std::string output =
      elementtest::Run("cd " + dir_.Path() + " && xmlsec1 --verify --store-references --pubkey-cert-pem " +
                           mrvtest::FixturePath("ee-rsa.pem") + ids + " signed.xml",
                       &status);
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> blocks = xmltest::PreDigestData(output);
  ASSERT_EQ(blocks.size(), 3u) << output;
  // Shows that the second block holds the decoded content and not its Base64 text, so the joined
  // data mixes canonical XML with raw bytes.
  EXPECT_EQ(blocks[1].substr(0, 8), "%PDF-1.4");
  // Joined in the order of the references, with no separator. blocks[2], the signed properties, is
  // left out.
  const std::string expected = blocks[0] + blocks[1];

  XmlDocPtr document = elementtest::ParseXml(mrvtest::ReadText(dir_.Path() + "/signed.xml"));
  ASSERT_TRUE(document);
  qorstd::QORVector<XmlReference> references;
  // Walks along the siblings from the first Reference. Text nodes between elements are skipped,
  // and in the template nothing but References follows the first one.
  for (xmlNodePtr node = elementtest::FindElement(document.get(), "Reference"); node != nullptr;
       node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    XmlReference reference;
    reference.Parse(node, QORCryptXmlLib::CreateDSigParser());
    references.push_back(reference);
  }
  ASSERT_EQ(references.size(), 3u);

  // Tokens of the authority over the expected data and over all three blocks.
  auto token = [&](const std::string& data, const std::string& name) {
    elementtest::WriteFile(dir_, name + ".bin", data);
    elementtest::RunChecked("cd " + dir_.Path() + " && openssl ts -query -sha256 -cert -data " + name +
                            ".bin -out " + name + ".tsq && openssl ts -reply -config " +
                            mrvtest::FixturePath("tsa.cnf") + " -queryfile " + name +
                            ".tsq -token_out -out " + name + ".der 2>&1");
    const std::string der = mrvtest::ReadText(dir_.Path() + "/" + name + ".der");
    std::string base64;
    // The length comes from the string's size, so zero bytes in the DER do not cut the token
    // short.
    QORCryptXmlLib::XmlBase64Encode(reinterpret_cast<const unsigned char*>(der.data()), der.size(), base64,
                                    0);
    return elementtest::ParseXml(std::string("<xades:AllDataObjectsTimeStamp ") + elementtest::kNs +
                                 "><xades:EncapsulatedTimeStamp>" + base64 +
                                 "</xades:EncapsulatedTimeStamp></xades:AllDataObjectsTimeStamp>");
  };
  TestChainPolicy chain;
  XmlDocPtr good = token(expected, "good");
  // Made in the same way as the good token but with the third block included. Any difference in
  // the outcome is thus due to the data covered.
  XmlDocPtr other = token(blocks[0] + blocks[1] + blocks[2], "other");
  // Judged now, after both tokens were made.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  XmlAllDataObjectsTimeStamp stamp;
  stamp.Parse(xmlDocGetRootElement(good.get()), CreateXadesParser());
  EXPECT_EQ(Text(stamp.GetAllDataObjectsTimeStampData(references)), expected);
  QORCrypt2Lib::TimeStampVerificationData data;
  data.SetTimeStamp(stamp.GetTimeStamp());
  data.SetVerificationTime(&now);
  QORCrypt2Lib::ValidationDataStore store;
  try {
    stamp.VerifyDigest(references, &chain.verifier, &data, &store);
  } catch (const qorstd::QORException& e) {
    ADD_FAILURE() << e.GetErrorNumber() << " "
                  << QORCryptXmlLib::XmlWideToUtf8(e.GetFullDescription().c_str());
  }
  EXPECT_NE(data.GetChain(), nullptr);

  XmlAllDataObjectsTimeStamp wrong;
  wrong.Parse(xmlDocGetRootElement(other.get()), CreateXadesParser());
  QORCrypt2Lib::TimeStampVerificationData otherData;
  otherData.SetTimeStamp(wrong.GetTimeStamp());
  otherData.SetVerificationTime(&now);
  // The token itself is genuine, but its imprint covers one block too many, hence 136.
  EXPECT_EQ(AnyCode([&] { wrong.VerifyDigest(references, &chain.verifier, &otherData, &store); }), 136);
  // otherData is new, so its chain can only come from the call that has just failed.
  EXPECT_NE(otherData.GetChain(), nullptr);

  // Inside SignedDataObjectProperties: judged at the proven time of each token, whose own
  // time is then recorded; without a proof the check runs at time 0 and fails.
  const std::string encapsulated = "<xades:AllDataObjectsTimeStamp><xades:EncapsulatedTimeStamp>" +
                                   elementtest::ElementText(good.get(), "EncapsulatedTimeStamp") +
                                   "</xades:EncapsulatedTimeStamp></xades:AllDataObjectsTimeStamp>";
  XmlDocPtr container =
      elementtest::ParseXml(std::string("<xades:SignedDataObjectProperties ") + elementtest::kNs + ">" +
                            encapsulated + encapsulated + "</xades:SignedDataObjectProperties>");
  QORCryptXmlLib::XmlSignedDataObjectProperties properties;
  properties.Parse(xmlDocGetRootElement(container.get()), CreateXadesParser());
  QORCrypt2Lib::ValidationDataStore unproven;
  // Nothing is known about the token in this store, so it is judged at time 0, which lies before
  // the token was made: 158, as for the early time in the first test.
  EXPECT_EQ(
      AnyCode([&] { properties.VerifyAllDataObjectsTimeStamps(references, &chain.verifier, &unproven); }),
      158);
  QORCrypt2Lib::ValidationDataStore proven;
  // The proof says that the token existed at now, and the container's check looks it up and judges
  // the token at that time.
  proven.AddSignatureTimeStampPOE(*stamp.GetTimeStamp(), now);
  EXPECT_EQ(AnyCode([&] { properties.VerifyAllDataObjectsTimeStamps(references, &chain.verifier, &proven); }),
            0);
  // Starts at 0 so that the value compared below must have come from the store.
  std::int64_t recorded = 0;
  EXPECT_TRUE(proven.FindSignatureTimeStampPOE(*stamp.GetTimeStamp(), recorded));
  // The proof went in with now; after the check the store answers with the token's own time.
  EXPECT_EQ(recorded, stamp.GetTime());

  // Argument failures; no token for the digest: 101.
  XmlAllDataObjectsTimeStamp empty;
  // The digest call takes no algorithm, so it depends on the token of the stamp and cannot work
  // without one.
  EXPECT_EQ(elementtest::ErrorCode([&] { empty.GetAllDataObjectsTimeStampDataDigest(references); }), 101);
  // This overload takes a finished digest, here 32 bytes as for SHA-256. The argument errors show
  // up as 102 and not as the 136 of a wrong imprint.
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.VerifyDigest(Bytes(32), &chain.verifier, nullptr, &store); }),
            102);
  QORCrypt2Lib::TimeStampVerificationData noToken;
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.VerifyDigest(Bytes(32), &chain.verifier, &noToken, &store); }),
            102);
  EXPECT_EQ(elementtest::ErrorCode([&] { stamp.VerifyDigest(Bytes(32), nullptr, &data, &store); }), 102);
}

// Referenced bytes are parsed without opening anything: an external entity reads as empty.
// The whole parsed document is canonicalised: an element after a leading comment is kept
// (the default method drops the comments).
TEST_F(XadesTimeStampTest, AllDataObjectsDataParsedSafelyAndWhole) {
  struct Case {
    std::string decoded;
    std::string expected;
  };
  // The brackets make an empty entity visible: \"[&e;]\" must become \"[]\". The second case loses
  // both comments, gets double quotes and single spacing, and its empty tag is written as a pair.
  // The third is no XML and comes through byte for byte.
  const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>[&e;]</a>", "<a>[]</a>"},
      {"<!-- first --><a  b='1'/><!-- last -->", "<a b=\"1\"></a>"},
      {"%PDF-1.4 no XML", "%PDF-1.4 no XML"},
  };
  for (const Case& c : cases) {
    std::string base64;
    QORCryptXmlLib::XmlBase64Encode(reinterpret_cast<const unsigned char*>(c.decoded.data()),
                                    c.decoded.size(), base64, 0);
    // Nothing is signed here and DigestValue stays empty. Making the data only resolves \"#o\" and
    // decodes the Base64, so no keys or tools are needed.
    XmlDocPtr document = elementtest::ParseXml(
        std::string("<ds:Signature xmlns:ds=\"") + kDsUri +
        "\"><ds:SignedInfo><ds:Reference URI=\"#o\"><ds:Transforms><ds:Transform "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#base64\"/></ds:Transforms><ds:DigestMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference></"
        "ds:SignedInfo>"
        "<ds:Object Id=\"o\">" +
        base64 + "</ds:Object></ds:Signature>");
    ASSERT_TRUE(document);
    qorstd::QORVector<XmlReference> references;
    XmlReference reference;
    reference.Parse(elementtest::FindElement(document.get(), "Reference"),
                    QORCryptXmlLib::CreateDSigParser());
    references.push_back(reference);
    XmlAllDataObjectsTimeStamp stamp;
    EXPECT_EQ(Text(stamp.GetAllDataObjectsTimeStampData(references)), c.expected) << c.decoded;
  }
}

// The clone is thrown through a pointer to the base class. Only if Clone and Throw are both
// overridden does the handler see the derived type; a throw from the base would slice off the
// reference.
TEST(XadesTimeStampException, KeepsItsReferenceThroughCloneAndThrow) {
  int element = 0;
  // The address serves only as a distinctive number to compare; it is not turned back into a
  // pointer.
  const auto reference = reinterpret_cast<std::intptr_t>(&element);
  QORCryptXmlLib::TimeStampException error(reference, 101, L"failed");
  // Declared outside the try block, so the clone is still alive while the handler runs.
  std::unique_ptr<qorstd::QORException> clone(error.Clone());
  try {
    clone->Throw();
  } catch (const QORCryptXmlLib::TimeStampException& e) {
    EXPECT_EQ(e.GetReference(), reference);
    EXPECT_EQ(e.GetErrorNumber(), 101);
    // Leaving from inside the handler means that the failure below is reached only when Throw came
    // back without throwing.
    return;
  }
  ADD_FAILURE() << "no TimeStampException";
}

}  // namespace
