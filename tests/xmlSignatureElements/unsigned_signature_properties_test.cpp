// Unsigned signature properties read from hand-written C, X, XL and A forms: every member
// list filled, archive time stamps by namespace, counter-signatures shared by copies.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCryptXML/src/xml/VerifierXml.h"
#include "QORCryptXML/src/xml/XmlEncoding.h"
#include "QORCryptXML/src/xml/XmlException.h"
#include "QORCryptXML/src/xml/XmlLibrary.h"
#include "QORCryptXML/src/xml/XmlParser.h"
#include "QORCryptXML/src/xmlSignatureElements/XmlUnsignedSignatureProperties.h"
#include "QORTsp2/src/TspTimeStamp.h"
#include "tests/support/Fixtures.h"
#include "tests/xmlSignatureElements/elements_support.h"

using namespace QORCryptXmlLib;
using elementtest::ErrorCode;
using elementtest::FindElement;
using elementtest::ParseXml;

namespace {

// The name is used for both the opening and the closing tag, so it must be a bare qualified name
// without attributes, and its prefix has to be declared by the enclosing element. Each stamp built
// here carries the same fixture token.
std::string Stamp(const char* element) {
  return std::string("<") + element + "><xades:EncapsulatedTimeStamp>" +
         elementtest::FixtureBase64("tsa-token.der") + "</xades:EncapsulatedTimeStamp></" + element + ">";
}

std::string CertificateValues() {
  return "<xades:CertificateValues><xades:EncapsulatedX509Certificate>" +
         elementtest::FixtureBase64("int.der") + "</xades:EncapsulatedX509Certificate>" +
         "</xades:CertificateValues>";
}
std::string RevocationValues() {
  return "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>" +
         elementtest::FixtureBase64("int-crl.der") +
         "</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues>"
         "<xades:EncapsulatedOCSPValue>" +
         elementtest::FixtureBase64("ocsp-ee-rvk.der") +
         "</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>";
}

// The namespace declarations sit on this wrapper, which lets the fragments passed as children use
// their prefixes without declaring them again. The tests read the Id back.
std::string Properties(const std::string& children) {
  return std::string("<xades:UnsignedSignatureProperties ") + elementtest::kNs + " Id=\"USP\">" + children +
         "</xades:UnsignedSignatureProperties>";
}

// The content of a counter-signature: counter-signatures are parsed (and schema-validated)
// as the signatures they are.
const std::string kCounterSignatureBody =
    "<ds:SignedInfo><ds:CanonicalizationMethod "
    "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<ds:Reference URI=\"\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo>"
    "<ds:SignatureValue>AAAA</ds:SignatureValue>";

class UnsignedSignaturePropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elementtest::StartEngine();
    const std::string folder = MRV_SCHEMA_DIR;
    // The schema folder is widened char by char for the wide-string interface. A fatal failure
    // here makes gtest skip the test body, so no test runs without the schemas.
    ASSERT_EQ(1, QORCryptXmlLib::Initialize(1, std::wstring(folder.begin(), folder.end()).c_str(), 5));
  }
};

// The member order matters: the expected rows in the tests and the list returned by CountsOf are
// both positional. A list added in the middle shifts the meaning of each number after it.
struct Counts {
  std::size_t signatureStamps, sigAndRefs, refsOnly, archive132, archive141, certificateRefs, revocationRefs,
      certificateValues, revocationValues, counterSignatures, validationData, renewedDigests;
};

// The sizes must follow the declaration order of Counts. All members are of one type, so the
// compiler would not notice two swapped entries.
Counts CountsOf(const XmlUnsignedSignatureProperties& p) {
  return {p.GetSignatureTimeStamps().size(),     p.GetSigAndRefsTimeStamps().size(),
          p.GetRefsOnlyTimeStamps().size(),      p.GetArchiveTimeStamps132().size(),
          p.GetArchiveTimeStamps141().size(),    p.GetCompleteCertificateRefs().size(),
          p.GetCompleteRevocationRefs().size(),  p.GetCertificateValues().size(),
          p.GetRevocationValues().size(),        p.GetCounterSignatures().size(),
          p.GetTimeStampValidationData().size(), p.GetRenewedDigests().size()};
}

// Members are compared by hand, so a new one has to be added here as well; otherwise a difference
// in it would go unnoticed.
bool operator==(const Counts& a, const Counts& b) {
  return a.signatureStamps == b.signatureStamps && a.sigAndRefs == b.sigAndRefs && a.refsOnly == b.refsOnly &&
         a.archive132 == b.archive132 && a.archive141 == b.archive141 &&
         a.certificateRefs == b.certificateRefs && a.revocationRefs == b.revocationRefs &&
         a.certificateValues == b.certificateValues && a.revocationValues == b.revocationValues &&
         a.counterSignatures == b.counterSignatures && a.validationData == b.validationData &&
         a.renewedDigests == b.renewedDigests;
}

// gtest finds this function by argument-dependent lookup and uses it when a comparison fails. The
// numbers come out in declaration order, so they can be held against the expected row directly.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << c.signatureStamps << "," << c.sigAndRefs << "," << c.refsOnly << "," << c.archive132 << ","
      << c.archive141 << "," << c.certificateRefs << "," << c.revocationRefs << "," << c.certificateValues
      << "," << c.revocationValues << "," << c.counterSignatures << "," << c.validationData << ","
      << c.renewedDigests;
}

// The forms build on each other: each row adds the properties of the next form to the previous
// ones, so exactly the counts of the added elements may change. From "C" to "X", for example, only
// the second and third numbers go from 0 to 1.
TEST_F(UnsignedSignaturePropertiesTest, FormsFillTheirMemberLists) {
  const std::string t = Stamp("xades:SignatureTimeStamp");
  const std::string c =
      "<xades:CompleteCertificateRefs><xades:CertRefs/></xades:CompleteCertificateRefs>"
      "<xades:CompleteRevocationRefs/>";
  const std::string x = Stamp("xades:SigAndRefsTimeStamp") + Stamp("xades:RefsOnlyTimeStamp");
  const std::string xl = CertificateValues() + RevocationValues();
  // The two archive stamps share a local name and differ only in namespace, so they must land in
  // separate lists. The certificate and revocation values nested in TimeStampValidationData belong
  // to that element: with xl before it the text holds two CertificateValues, yet the "A" row
  // expects a count of 1.
  const std::string a =
      Stamp("xades:ArchiveTimeStamp") + "<xades141:TimeStampValidationData>" + CertificateValues() +
      RevocationValues() + "</xades141:TimeStampValidationData>" + Stamp("xades141:ArchiveTimeStamp") +
      "<xades141:RenewedDigests><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/>"
      "<xades141:RecomputedDigestValue "
      "Order=\"1\">AAAA</xades141:RecomputedDigestValue></xades141:RenewedDigests>"
      "<xades:CounterSignature><ds:Signature "
      "Id=\"Counter\">" +
      kCounterSignatureBody + "</ds:Signature></xades:CounterSignature>";
  // Columns follow the members of Counts. In "mixed" the stamp appears twice after the values,
  // which gives 2 in the first column and 1 each for certificate and revocation values.
  struct Case {
    const char* name;
    std::string children;
    Counts counts;
  } cases[] = {
      {"T", t, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"C", t + c, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"X", t + c + x, {1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"XL", t + c + x + xl, {1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
      {"A", t + c + x + xl + a, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      // Unknown elements and text between the properties are skipped; order does not matter.
      {"mixed", "text<xades:Unknown/>" + xl + "<!-- c -->" + t + t, {2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    XmlDocPtr document = ParseXml(Properties(test.children));
    XmlUnsignedSignatureProperties properties;
    properties.Parse(xmlDocGetRootElement(document.get()), CreateXadesParser());
    // The expected value comes first, as in the other checks, and Counts has its own equality and
    // printer for this line.
    EXPECT_EQ(test.counts, CountsOf(properties));
    EXPECT_STREQ("USP", properties.GetId().GetChars());
    // Parsing alone selects no time stamp, and the index stays at -1 even when several lists hold
    // stamps.
    EXPECT_EQ(-1, properties.GetChosenTimeStampIndex());
    // Values are read, not only counted.
    if (!properties.GetCertificateValues().empty()) {
      EXPECT_EQ(1u, properties.GetCertificateValues()[0].GetCertificates().size());
    }
    // The fixture puts one CRL and one OCSP response into a single RevocationValues element, so
    // the outer list has one entry and each inner list has one too.
    if (!properties.GetRevocationValues().empty()) {
      EXPECT_EQ(1u, properties.GetRevocationValues()[0].GetCrls().size());
      EXPECT_EQ(1u, properties.GetRevocationValues()[0].GetOcspResponses().size());
    }
    for (const XmlXadesTimeStamp& stamp : properties.GetSignatureTimeStamps()) {
      // The assertion is fatal because the next line dereferences the token. The time reported by
      // the property must be the one inside its token.
      ASSERT_NE(nullptr, stamp.GetTimeStamp());
      EXPECT_EQ(stamp.GetTimeStamp()->GetTime(), stamp.GetTime());
    }
    if (!properties.GetTimeStampValidationData().empty()) {
      EXPECT_EQ(1u,
                properties.GetTimeStampValidationData()[0].GetCertificateValues().GetCertificates().size());
    }
    // Only the "A" row has an archive stamp of the 1.4.1 namespace, and that row also fills the
    // 1.3.2 and renewed-digest lists. This one guard therefore covers the indexing into all three.
    if (!properties.GetArchiveTimeStamps141().empty()) {
      EXPECT_NE(nullptr, properties.GetArchiveTimeStamps141()[0].GetTimeStamp());
      EXPECT_NE(nullptr, properties.GetArchiveTimeStamps132()[0].GetTimeStamp());
      EXPECT_EQ(1, properties.GetRenewedDigests()[0].GetValues()[0].GetOrder());
    }
    // Copies carry every list; Clear empties them.
    XmlUnsignedSignatureProperties copy(properties);
    EXPECT_EQ(test.counts, CountsOf(copy));
    copy.Clear();
    // Value-initialising Counts sets each member to zero, so this compares against twelve empty
    // lists.
    EXPECT_EQ(Counts{}, CountsOf(copy));
    // The source is counted again after the copy was cleared, which shows that the two do not
    // share their lists.
    EXPECT_EQ(test.counts, CountsOf(properties));
  }
}

// One properties object is parsed into repeatedly here, first with valid input and then with input
// that must fail. The failing parses expect an exception with a known error number, and where
// several causes share a number the message tells them apart.
TEST_F(UnsignedSignaturePropertiesTest, StampsAndCounterSignatures) {
  // A stamp without EncapsulatedTimeStamp is kept without a token.
  XmlDocPtr empty = ParseXml(Properties("<xades:SignatureTimeStamp Id=\"TS\"/>"));
  XmlUnsignedSignatureProperties properties;
  properties.Parse(xmlDocGetRootElement(empty.get()), CreateXadesParser());
  ASSERT_EQ(1u, properties.GetSignatureTimeStamps().size());
  EXPECT_EQ(nullptr, properties.GetSignatureTimeStamps()[0].GetTimeStamp());
  // Without a token there is no time to report, so the getter gives 0 instead of failing.
  EXPECT_EQ(0, properties.GetSignatureTimeStamps()[0].GetTime());
  EXPECT_STREQ("TS", properties.GetSignatureTimeStamps()[0].GetId().GetChars());

  // Copies share the counter-signature objects; the last owner releases them.
  XmlDocPtr counter =
      ParseXml(Properties("<xades:CounterSignature><!-- c --><ds:Signature Id=\"C1\">" +
                          kCounterSignatureBody + "</ds:Signature></xades:CounterSignature>"));
  properties.Parse(xmlDocGetRootElement(counter.get()), CreateXadesParser());
  ASSERT_EQ(1u, properties.GetCounterSignatures().size());
  EXPECT_STREQ("C1", properties.GetCounterSignatures()[0]->GetId().GetChars());
  {
    XmlUnsignedSignatureProperties copy;
    // This goes through copy assignment, whereas the forms test uses the copy constructor. Both
    // have to carry the lists over.
    copy = properties;
    EXPECT_EQ(properties.GetCounterSignatures()[0].get(), copy.GetCounterSignatures()[0].get());
    // Two owners exist inside this block: the list in properties and the list in copy. The check
    // after the block expects 1 again, because destroying the copy must drop its share without
    // releasing the object still held by the original.
    EXPECT_EQ(2, properties.GetCounterSignatures()[0].use_count());
  }
  EXPECT_EQ(1, properties.GetCounterSignatures()[0].use_count());

  // All three rows fail with 314, so the message is what proves that the intended check rejected
  // the input. The first two differ in content, an element that is no signature and text alone,
  // yet must end in the same message.
  struct Failure {
    const char* name;
    std::string children;
    const wchar_t* message;
  } failures[] = {
      {"counter-signature of no signature", "<xades:CounterSignature><ds:Object/></xades:CounterSignature>",
       L"Nepodarilo se naparsovat countersignature"},
      {"empty counter-signature", "<xades:CounterSignature>text</xades:CounterSignature>",
       L"Nepodarilo se naparsovat countersignature"},
      {"archive stamp of another namespace", "<ds:ArchiveTimeStamp/>",
       L"ArchiveTimeStamp with invalid namespace."},
  };
  // A parser that also reads the XML-DSig namespace lets ds:ArchiveTimeStamp through to
  // the namespace check.
  XmlParser wide = CreateXadesParser();
  wide.AddNamespace(CXmlString(kDSigNamespace));
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    XmlDocPtr document = ParseXml(Properties(f.children));
    std::wstring message;
    // ErrorCode runs the lambda and hands back the error number, and the message as well when
    // given a place for it.
    EXPECT_EQ(314,
              ErrorCode([&] { properties.Parse(xmlDocGetRootElement(document.get()), wide); }, &message));
    EXPECT_EQ(f.message, message);
  }
  // A broken token fails the parse with its own code.
  XmlDocPtr broken =
      ParseXml(Properties("<xades:SignatureTimeStamp><xades:EncapsulatedTimeStamp>!!"
                          "</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>"));
  // "!!" cannot be Base64, so decoding fails with 111 and that number must come through unchanged,
  // not replaced by the 314 used for structural errors.
  EXPECT_EQ(111,
            ErrorCode([&] { properties.Parse(xmlDocGetRootElement(broken.get()), CreateXadesParser()); }));
  // A null element is reported as an ordinary parse error and is not dereferenced.
  EXPECT_EQ(314, ErrorCode([&] { properties.Parse(nullptr, CreateXadesParser()); }));
}

}  // namespace

namespace {

// VerifyCounterSignatures does two jobs: it checks the counter-signatures when the verifier asks
// for that, and it checks the renewed digests. The counter-signature in the document cannot
// verify, so the rows with the flag off reach a result that depends on the renewed digests alone.
TEST_F(UnsignedSignaturePropertiesTest, CounterSignaturesOnRequestThenRenewedDigests) {
  // A signature with one reference, a broken counter-signature and renewed digests.
  auto document = [](const std::string& renewedValue) {
    return ParseXml(
        std::string("<ds:Signature ") + elementtest::kNs +
        "><ds:SignedInfo><ds:Reference URI=\"#o\"><ds:DigestMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference></"
        "ds:SignedInfo>"
        "<ds:SignatureValue/><ds:Object Id=\"o\">data</ds:Object><ds:Object><xades:QualifyingProperties>"
        "<xades:UnsignedProperties><xades:UnsignedSignatureProperties><xades:CounterSignature>"
        "<ds:Signature>" +
        kCounterSignatureBody +
        "</ds:Signature></xades:CounterSignature><xades141:RenewedDigests>"
        "<xades141:RecomputedDigestValue Order=\"1\">" +
        renewedValue +
        "</xades141:RecomputedDigestValue></xades141:RenewedDigests></xades:UnsignedSignatureProperties>"
        "</xades:UnsignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>");
  };
  // The renewed value: SHA-256 (no DigestMethod) of the referenced Object in canonical form.
  std::string value;
  {
    // "AAAA" merely fills the place of the value. The probe computes the digest from the
    // referenced Object, and the result then serves as the correct value in the cases below.
    XmlDocPtr probe = document("AAAA");
    XmlRecomputedDigestValue recomputed;
    recomputed.Parse(FindElement(probe.get(), "RecomputedDigestValue"));
    XmlBase64Encode(recomputed.ComputeDigestValue(CXmlNode(xmlDocGetRootElement(probe.get())), 3, nullptr),
                    value, 0);
  }
  QORCrypt2Lib::VerifierCades cades;
  struct Case {
    const char* name;
    bool counterSignatures;
    bool split;
    std::string renewed;
    int code;  // -1: any failure
  } cases[] = {
      {"counter-signatures not asked for", false, false, value, 0},
      {"counter-signature asked for", true, false, value, -1},
      {"renewed digest changed", false, false, "AAAA", 101},
      {"split without precomputed values", false, true, value, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocPtr doc = document(c.renewed);
    XmlUnsignedSignatureProperties properties;
    // The properties lie deep inside the signature, so the element is looked up by name. The
    // signature root is passed separately when verifying, because the renewed digests refer to its
    // references.
    properties.Parse(FindElement(doc.get(), "UnsignedSignatureProperties"), CreateXadesParser());
    ASSERT_EQ(1u, properties.GetCounterSignatures().size());
    // Both kinds of verifier are held through the base type, so the rest of the loop is the same
    // for either. They borrow cades, which is declared outside the loop and outlives them.
    std::unique_ptr<VerifierXml> verifier =
        c.split ? std::make_unique<VerifierXmlSplit>(&cades) : std::make_unique<VerifierXml>(&cades);
    verifier->m_verifyCounterSignatures = c.counterSignatures;
    // Zero stands for success: it is kept when nothing is thrown. Only the library's own exception
    // type is turned into a number, and any other exception escapes and fails the test.
    int code = 0;
    try {
      properties.VerifyCounterSignatures(CXmlNode(xmlDocGetRootElement(doc.get())), *verifier);
    } catch (const qorstd::QORException& e) {
      code = e.GetErrorNumber();
    }
    if (c.code < 0) {
      // For the broken counter-signature only the fact of failure is fixed, not its number, so a
      // change in which check fails first does not break this row.
      EXPECT_NE(0, code);
    } else {
      EXPECT_EQ(c.code, code);
    }
  }
}

}  // namespace
