// The CAdES upgrade to T, C, XL and A against a local authority whose clock runs two days
// back (revocation data must be issued a day after the earliest time stamp), with the
// validation data supplied to the chain policy: CRLs of the test PKI and an OCSP response
// of openssl ocsp. Judged by openssl cms -verify, openssl asn1parse and openssl dgst, and
// archive imprints recomputed here from the encoded bytes.
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "QORCrypt2/src/cms/CadesAttributeSupport.h"
#include "QORCrypt2/src/cms/SignedCades.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/cms_test_support.h"
#include "tests/QORCrypt2/cms_tsa_support.h"

namespace {

using namespace cmstest;
using QORCrypt2Lib::SignedCades;
using QORCrypt2Lib::SignerCades;
using QORCrypt2Lib::X509ChainPolicy;

const Bytes kContent = ToBytes("Content kept for the archive\n");

// Expected hashes are computed with EVP directly, so a hashing mistake in the library under test
// cannot cancel itself out.
Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

Bytes FixtureBytes(const std::string& name) { return mrvtest::ReadFile(mrvtest::FixturePath(name)); }

// The attribute types (as asn1parse names them) at depth 7: the signer's signed and
// unsigned attributes of a one-signer ContentInfo.
std::vector<std::string> AttributeTypes(const Bytes& der) {
  // The counter gives each call its own file, so two encodings examined in one test do not
  // overwrite each other.
  static int counter = 0;
  const std::string path = TempPath("levels" + std::to_string(++counter) + ".der");
  WriteBytes(path, der);
  std::istringstream lines(mrvtest::RunCommand("openssl asn1parse -inform DER -in " + path + " 2>&1"));
  std::vector<std::string> types;
  for (std::string line; std::getline(lines, line);) {
    // An attribute OID sits at depth 7: ContentInfo 0, [0] 1, SignedData 2, signerInfos 3,
    // SignerInfo 4, the tagged set 5, Attribute 6. The signature algorithm OIDs inside enclosed
    // certificates lie at the same depth and are listed too, ahead of the signer's. The space
    // after the 7 keeps depths 70 to 79 out.
    if (line.find("d=7 ") == std::string::npos || line.find("OBJECT") == std::string::npos) continue;
    // The type is the text after the last colon, a name if openssl knows the OID and the dotted
    // number otherwise.
    types.push_back(line.substr(line.rfind(':') + 1));
  }
  return types;
}

// Compares the end of the list only, because certificate OIDs and signed attributes come first.
// The size test must precede the subtraction, which would otherwise step in front of the first
// element.
bool EndsWith(const std::vector<std::string>& types, const std::vector<std::string>& tail) {
  return types.size() >= tail.size() && std::equal(tail.begin(), tail.end(), types.end() - tail.size());
}

// A TLV of the encoding at `at`, definite lengths only.
struct Tlv {
  // The start is an offset into the whole encoding, not into the parent, and the length counts
  // content bytes without the header.
  std::size_t start, header, length;
  std::size_t End() const { return start + header + length; }
};

// Assumes a one-byte tag, so the length starts at the second byte. Reading through at() makes a
// truncated encoding throw instead of running past the end.
Tlv ReadTlv(const Bytes& der, std::size_t at) {
  std::size_t length = der.at(at + 1);
  std::size_t header = 2;
  // With the high bit set, the low seven bits give the number of length bytes. For 30 82 01 0A
  // that is two, giving length 0x010A = 266 and a header of 4.
  if (length & 0x80) {
    const std::size_t octets = length & 0x7F;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der.at(at + 2 + i);
    header += octets;
  }
  return {at, header, length};
}

std::vector<Tlv> Children(const Bytes& der, const Tlv& parent) {
  std::vector<Tlv> children;
  // The next position is read from the element just pushed, so back() is valid when the step runs.
  // An empty parent fails the first test and gives an empty list.
  for (std::size_t at = parent.start + parent.header; at < parent.End(); at = children.back().End())
    children.push_back(ReadTlv(der, at));
  return children;
}

// The archive-time-stamp v2 imprint over a one-signer detached signature, counting the
// first `attributes` unsigned attributes.
Bytes ArchiveImprint(const Bytes& der, const Bytes& content, std::size_t attributes) {
  // ContentInfo { contentType, [0] { SignedData } }
  const Tlv signedData = Children(der, Children(der, ReadTlv(der, 0))[1])[0];
  // The fields are the version at 0, the digest algorithms at 1, the encapsulated content info at
  // 2, then optional certificates and CRLs, and the signer infos last. The version and digest
  // algorithms stay out of the imprint, so changing the version later leaves an archive time stamp
  // valid.
  const std::vector<Tlv> fields = Children(der, signedData);
  Bytes input;
  const auto add = [&](const Tlv& tlv) {
    // Takes the element with its tag and length bytes, not just its content.
    input.insert(input.end(), der.begin() + tlv.start, der.begin() + tlv.End());
  };
  add(fields[2]);
  // The content is detached, so it is missing from the encoding and has to be put in right after
  // the content info. The order of the pieces matters, since they are hashed as one run of bytes.
  input.insert(input.end(), content.begin(), content.end());
  // Stops before the last field, the signer infos. If neither optional field is present, the loop
  // does not run.
  for (std::size_t i = 3; i + 1 < fields.size(); ++i) add(fields[i]);  // [0] certificates, [1] crls
  const std::vector<Tlv> signer = Children(der, Children(der, fields.back())[0]);
  // The last child must be the unsigned attributes, which are left out here and counted one by one
  // below. For a signer without them, this would drop the signature value.
  for (std::size_t i = 0; i + 1 < signer.size(); ++i) add(signer[i]);  // version .. signature
  const std::vector<Tlv> unsignedAttributes = Children(der, signer.back());
  // The caller chooses how many attributes existed when the stamp was made: 5 for the first
  // archive time stamp, and 6 for the second, which also covers the first.
  for (std::size_t i = 0; i < attributes; ++i) add(unsignedAttributes[i]);
  return Sha256(input);
}

// The version field of the SignedData of a ContentInfo.
Tlv SignedDataVersionField(const Bytes& der) {
  const Tlv signedData = Children(der, Children(der, ReadTlv(der, 0))[1])[0];
  return Children(der, signedData)[0];
}

// The version of the SignedData of a ContentInfo; -1 when it is no one-octet INTEGER.
int SignedDataVersion(const Bytes& der) {
  const Tlv version = SignedDataVersionField(der);
  // Checks for the INTEGER tag and a single content byte before reading the value, so another
  // layout gives -1 and not a meaningless number.
  return der.at(version.start) == 0x02 && version.length == 1 ? der.at(version.start + version.header) : -1;
}

// Works on a copy and overwrites one content byte, so no enclosing length changes. This relies on
// the version being a one-byte INTEGER, as it is for the values 1 to 5 used here.
Bytes WithSignedDataVersion(Bytes der, unsigned char version) {
  const Tlv field = SignedDataVersionField(der);
  der.at(field.start + field.header) = version;
  return der;
}

// The message imprint of a token as openssl ts -reply -token_in -text prints it.
Bytes OpensslImprint(const Bytes& token) {
  static int counter = 0;
  const std::string path = TempPath("archive" + std::to_string(++counter) + ".tok");
  WriteBytes(path, token);
  std::istringstream lines(mrvtest::RunCommand("openssl ts -reply -token_in -text -in " + path + " 2>&1"));
  // Stays empty when openssl prints no dump, for example after an error, so comparing it with an
  // expected hash then fails.
  Bytes imprint;
  bool inData = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Message data:", 0) == 0) {
      inData = true;
    } else if (inData && line.find(" - ") != std::string::npos) {
      // "    0000 - ad f3 83 ... c6 8b d0 2b-be 5b ...   ascii": 16 bytes after " - ".
      const std::string hex = line.substr(line.find(" - ") + 3, 16 * 3 - 1);
      // Steps by three: two hex digits and a separator. The dash after the eighth byte is as wide
      // as a space and needs no special case. The cut at 47 characters keeps the ASCII column out,
      // and blanks in a short last row are skipped. A SHA-256 imprint fills two rows.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        if (hex[i] != ' ')
          imprint.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else if (inData) {
      break;
    }
  }
  return imprint;
}

// The authority and the stores are built once and shared by the suite, while policy_ is a new
// object for each test. Tests can therefore change the policy freely, but what they change on the
// shared client lasts until SetUp sets it again.
class CadesUpgrade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MRV_REQUIRE_TOOL("faketime");
    tsa_ = new LocalTsa("-2d");
    // Only the root is trusted in this store. The intermediate is in the supplied store, so a path
    // has to be built through supplied data.
    trust_ = new QORCrypt2Lib::X509MemoryStore(mrvtest::ReadText(mrvtest::FixturePath("root.pem")).c_str());
    supplied_ = new QORCrypt2Lib::X509MemoryStore(mrvtest::ReadText(mrvtest::FixturePath("int.pem")).c_str());
    // Two CRLs are needed: the intermediate's covers the signer, and the root's covers the
    // intermediate.
    for (const char* crl : {"int-crl.der", "root-crl.der"}) {
      const Bytes der = FixtureBytes(crl);
      supplied_->AddCrl(QORCrypt2Lib::X509Crl(der.data(), static_cast<int>(der.size())));
    }
    // Kept for the suite so that a test can compare the embedded response with the very one
    // supplied.
    ocsp_ = new QOROcsp2Lib::OcspResponse(OcspResponseFor("ee-rsa"));
    // The signer and the authority answered by OCSP, the intermediate by its CRL.
    byOcsp_ = new QORCrypt2Lib::X509MemoryStore(mrvtest::ReadText(mrvtest::FixturePath("int.pem")).c_str());
    const Bytes rootCrl = FixtureBytes("root-crl.der");
    byOcsp_->AddCrl(QORCrypt2Lib::X509Crl(rootCrl.data(), static_cast<int>(rootCrl.size())));
    byOcsp_->AddOcspResponse(*ocsp_);
    // The authority's own certificate needs revocation data too, because an upgrade also adds
    // references and values to the signature time stamp token.
    byOcsp_->AddOcspResponse(OcspResponseFor("tsa"));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete trust_;
    delete supplied_;
    delete ocsp_;
    delete byOcsp_;
    tsa_ = nullptr;
    // Deleting a null pointer does nothing, so this also works if the set-up ended before the
    // objects were made.
    trust_ = supplied_ = byOcsp_ = nullptr;
    ocsp_ = nullptr;
  }
  void SetUp() override {
    // Asked again for each test, because the code below dereferences tsa_, which the suite set-up
    // creates only after the same check.
    MRV_REQUIRE_TOOL("faketime");
    policy_.ChainBuildMode = 4;  // supplied data only: the library asks no server
    policy_.RevocationMode = QORCrypt2Lib::revCrl;
    policy_.TrustStore = trust_;
    policy_.ExtraStore = supplied_;
    // Put back before each test, because one test sets SHA-256 on the shared client.
    tsa_->Client().m_eHashAlg = QORTsp2Lib::tspHashNone;
  }
  // Runs openssl twice: first to write a request for the certificate, then to answer it from the
  // test PKI's index, signed with the responder's key. The second command reads the file of the
  // first, so the order is fixed. Nothing goes over a network.
  static QOROcsp2Lib::OcspResponse OcspResponseFor(const std::string& name) {
    const std::string base = TempPath("upgrade-ocsp-" + name);
    const std::string f = mrvtest::FixtureDir();
    mrvtest::RunCommand("openssl ocsp -no_nonce -issuer " + f + "/int.pem -cert " + f + "/" + name +
                        ".pem -reqout " + base + ".req 2>&1");
    mrvtest::RunCommand("openssl ocsp -index " + f + "/index.txt -CA " + f + "/int.pem -rsigner " + f +
                        "/ocsp.pem -rkey " + f + "/ocsp.key -reqin " + base + ".req -respout " + base +
                        ".resp -ndays 1 2>&1");
    QOROcsp2Lib::OcspResponse response;
    response.Decode(mrvtest::ReadFile(base + ".resp"));
    return response;
  }
  // Signs up to level 3 only. The signer gets no chain policy, and without one a higher level is
  // refused with 102, so the tests get there through Upgrade.
  std::unique_ptr<SignedCades> Signed(int level) {
    SignerCades signer(LoadSigner("ee-rsa"));
    signer.SetIncludeCertificates(1);
    signer.SetSignedAttributes(1);
    signer.SetHashAlgorithm(3);
    signer.SetTspClient(&tsa_->Client());
    auto cades = std::make_unique<SignedCades>(kContent);
    cades->Sign(signer, level, true);
    return cades;
  }

  static LocalTsa* tsa_;
  static QORCrypt2Lib::X509MemoryStore* trust_;
  static QORCrypt2Lib::X509MemoryStore* supplied_;
  static QORCrypt2Lib::X509MemoryStore* byOcsp_;
  static QOROcsp2Lib::OcspResponse* ocsp_;
  X509ChainPolicy policy_;
};

LocalTsa* CadesUpgrade::tsa_ = nullptr;
QORCrypt2Lib::X509MemoryStore* CadesUpgrade::trust_ = nullptr;
QORCrypt2Lib::X509MemoryStore* CadesUpgrade::supplied_ = nullptr;
QORCrypt2Lib::X509MemoryStore* CadesUpgrade::byOcsp_ = nullptr;
QOROcsp2Lib::OcspResponse* CadesUpgrade::ocsp_ = nullptr;

const std::string kTimeStamp = "id-smime-aa-timeStampToken";
const std::string kCertRefs = "id-smime-aa-ets-CertificateRefs";
const std::string kRevRefs = "id-smime-aa-ets-RevocationRefs";
const std::string kCertValues = "id-smime-aa-ets-certValues";
const std::string kRevValues = "id-smime-aa-ets-revocationValues";
// Written as a number because it has to equal what asn1parse prints for this type, unlike the
// named types above.
const std::string kArchive = "1.2.840.113549.1.9.16.2.48";

TEST_F(CadesUpgrade, LevelsAddTheirAttributesInOrder) {
  std::unique_ptr<SignedCades> signature = Signed(3);
  SignedCades& cades = *signature;
  ASSERT_EQ(cades.GetSigner(0)->GetCadesLevel(), 3);

  // The policy is passed for the first time here. The signature already has its time stamp, so
  // this step adds only the two reference attributes.
  cades.Upgrade(4, &tsa_->Client(), &policy_);
  const Bytes c = cades.Encode();
  EXPECT_EQ(cades.GetSigner(0)->GetCadesLevel(), 4);
  EXPECT_TRUE(EndsWith(AttributeTypes(c), {kTimeStamp, kCertRefs, kRevRefs}));
  EXPECT_EQ(OpensslVerify(c, &kContent).status, 0);
  // References: the path without the signer, and the CRLs used.
  const SignedCades::SignerInfo& info = *cades.GetSigner(0);
  ASSERT_EQ(info.GetCertificateRefs().GetIdentifiers().size(), 2u);
  // The order is from the intermediate up to the root, and both hashes are SHA-256 over the
  // certificate files.
  EXPECT_EQ(info.GetCertificateRefs().GetIdentifiers()[0].HashValue, Sha256(FixtureBytes("int.der")));
  EXPECT_EQ(info.GetCertificateRefs().GetIdentifiers()[0].SerialNumber, 2);
  EXPECT_EQ(info.GetCertificateRefs().GetIdentifiers()[1].HashValue, Sha256(FixtureBytes("root.der")));
  EXPECT_EQ(info.GetCertificateRefs().GetIdentifiers()[1].SerialNumber, 1);
  ASSERT_FALSE(info.GetRevocationRefs().GetCrlIdentifiers().empty());
  const QORCrypt2Lib::CrlIdentifier& crl = info.GetRevocationRefs().GetCrlIdentifiers()[0];
  EXPECT_EQ(crl.HashValue, Sha256(FixtureBytes("int-crl.der")));
  const std::string number = mrvtest::RunCommand("openssl crl -inform DER -noout -crlnumber -in " +
                                                 mrvtest::FixturePath("int-crl.der"));
  // Openssl prints the CRL number in hexadecimal after 0x, so it is parsed in base 16 before
  // comparing it with the library's integer.
  EXPECT_EQ(crl.CrlNumber, std::stoi(number.substr(number.find("0x") + 2), nullptr, 16));
  // Level 4 again: the references are there, nothing is added.
  cades.Upgrade(4, &tsa_->Client(), &policy_);
  // Identical bytes show that repeating level 4 neither doubles the references nor rewrites them.
  EXPECT_EQ(Bytes(cades.Encode()), c);

  cades.Upgrade(5, &tsa_->Client(), &policy_);
  const Bytes xl = cades.Encode();
  EXPECT_EQ(cades.GetSigner(0)->GetCadesLevel(), 5);
  EXPECT_TRUE(EndsWith(AttributeTypes(xl), {kTimeStamp, kCertRefs, kRevRefs, kCertValues, kRevValues}));
  EXPECT_EQ(OpensslVerify(xl, &kContent).status, 0);
  const SignedCades::SignerInfo& values = *cades.GetSigner(0);
  ASSERT_EQ(values.GetCertificateValues().GetCertificates().size(), 2u);
  EXPECT_EQ(Bytes(values.GetCertificateValues().GetCertificates()[0].Export()), FixtureBytes("int.der"));
  EXPECT_EQ(Bytes(values.GetCertificateValues().GetCertificates()[1].Export()), FixtureBytes("root.der"));
  ASSERT_FALSE(values.GetRevocationValues().GetCrls().empty());
  EXPECT_EQ(Bytes(values.GetRevocationValues().GetCrls()[0].Export()), FixtureBytes("int-crl.der"));
  // The token in .14 carries the authority's references and values.
  const Bytes token = CutOutToken(xl);
  // A token is itself a ContentInfo with one signer, so the same depth rule finds its attributes.
  EXPECT_TRUE(EndsWith(AttributeTypes(token), {kCertRefs, kRevRefs, kCertValues, kRevValues}));
  const Bytes signatureValue(values.GetSignature().begin(), values.GetSignature().end());
  // The additions to the token are unsigned, so it must still verify over the signature value.
  const OpensslResult tokenCheck = OpensslVerifiesToken(token, Sha256(signatureValue));
  EXPECT_EQ(tokenCheck.status, 0) << tokenCheck.output;

  // Unlike level 4, level 6 adds something each time it is asked for: two calls give two archive
  // time stamps.
  cades.Upgrade(6, &tsa_->Client(), &policy_);
  cades.Upgrade(6, &tsa_->Client(), &policy_);
  const Bytes a = cades.Encode();
  EXPECT_EQ(cades.GetSigner(0)->GetCadesLevel(), 6);
  EXPECT_TRUE(EndsWith(AttributeTypes(a),
                       {kTimeStamp, kCertRefs, kRevRefs, kCertValues, kRevValues, kArchive, kArchive}));
  EXPECT_EQ(OpensslVerify(a, &kContent).status, 0);
  // The signature time stamp already held its values: the archive rounds left it alone.
  EXPECT_EQ(CutOutToken(a), token);
  const std::vector<QORCrypt2Lib::TimeStampAttribute>& archives = cades.GetSigner(0)->GetArchiveTimeStamps();
  ASSERT_EQ(archives.size(), 2u);
  // Five attributes precede the first archive time stamp: the signature time stamp, two kinds of
  // references and two kinds of values. The imprint is rebuilt from the final bytes, so it also
  // fails if one of those five was altered after stamping.
  EXPECT_EQ(archives[0].GetTimeStamp().GetMessageImprint().hashedMessage, ArchiveImprint(a, kContent, 5));
  EXPECT_EQ(OpensslImprint(CutOutToken(a, ":" + kArchive)), ArchiveImprint(a, kContent, 5));
  // The second stamp covers the first as well, hence six. The first archive attribute must
  // therefore keep its final bytes once the second has been made.
  EXPECT_EQ(archives[1].GetTimeStamp().GetMessageImprint().hashedMessage, ArchiveImprint(a, kContent, 6));
  // Decoded again, the signer reads level 6 and the same bytes come back.
  SignedCades decoded(kContent);
  decoded.Decode(a);
  EXPECT_EQ(decoded.GetSigner(0)->GetCadesLevel(), 6);
  EXPECT_EQ(Bytes(decoded.Encode()), a);
}

TEST_F(CadesUpgrade, OcspAndCrlReferencesPairUp) {
  policy_.RevocationMode = QORCrypt2Lib::revOcspOrCrl;
  policy_.ExtraStore = byOcsp_;
  // Responses verify against trusted certificates only: the responder's issuer is trusted.
  QORCrypt2Lib::X509MemoryStore chain(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  // The policy keeps just the address of this local store, so the store must outlive the upgrades
  // below.
  policy_.TrustStore = &chain;
  std::unique_ptr<SignedCades> signature = Signed(3);
  SignedCades& cades = *signature;
  // The refusal for the missing policy must leave the signature usable, since the same object is
  // upgraded next.
  EXPECT_EQ(CryptCode([&] { cades.Upgrade(5, &tsa_->Client(), nullptr); }), 102);
  // A level above 6 is handled as 5: values, no archive time stamp.
  ASSERT_EQ(CryptCode([&] { cades.Upgrade(7, &tsa_->Client(), &policy_); }), -1);
  // The -1 above is what CryptCode gives when nothing was refused.
  const SignedCades::SignerInfo& info = *cades.GetSigner(0);
  EXPECT_EQ(info.GetCadesLevel(), 5);
  // One CRL (the intermediate's) and one response (the signer's) share element 0.
  ASSERT_EQ(info.GetRevocationRefs().GetOcspIdentifiers().size(), 1u);
  EXPECT_EQ(info.GetRevocationRefs().GetCrlIdentifiers().size(), 1u);
  EXPECT_EQ(info.GetRevocationValues().GetOcspResponses().size(), 1u);
  // The embedded response must be the supplied one, not merely some response for the same
  // certificate.
  EXPECT_EQ(info.GetRevocationValues().GetOcspResponses()[0].GetBasicResponse(), ocsp_->GetBasicResponse());
  EXPECT_TRUE(info.GetArchiveTimeStamps().empty());
  EXPECT_EQ(OpensslVerify(cades.Encode(), &kContent).status, 0);
}

TEST_F(CadesUpgrade, SignedDataVersionFollowsTheRevocationChoices) {
  QORCrypt2Lib::X509MemoryStore chain(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  // The two versions are listed separately because the signature and its time stamp token are each
  // a SignedData. With CRLs they are 1 and 3; with OCSP responses inside, both become 5.
  struct Case {
    const char* name;
    int level;
    bool byOcsp;  // else by CRLs
    int outer;    // the signature's SignedData version
    int token;    // that of the signature time stamp (id-ct-TSTInfo content); 0: none
  };
  const Case cases[] = {
      {"BES", 1, false, 1, 0},       {"T", 3, false, 1, 3},        {"XL by CRLs", 5, false, 1, 3},
      {"XL by OCSP", 5, true, 5, 5}, {"A by OCSP", 6, true, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are not undone, so they also hold for later rounds. The OCSP rows must
    // therefore stay behind the CRL rows in the table.
    if (c.byOcsp) {
      policy_.RevocationMode = QORCrypt2Lib::revOcspOrCrl;
      policy_.ExtraStore = byOcsp_;
      policy_.TrustStore = &chain;  // the responder's issuer is trusted
    }
    // Signing stops at 3 for the higher rows: for level 5, min(5, 3) signs at 3 and the next line
    // upgrades to 5.
    std::unique_ptr<SignedCades> cades = Signed(std::min(c.level, 3));
    if (c.level > 3) cades->Upgrade(c.level, &tsa_->Client(), &policy_);
    const Bytes der = cades->Encode();
    EXPECT_EQ(SignedDataVersion(der), c.outer);
    // The version is checked in the bytes and in the object, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(cades->GetVersion(), c.outer);
    // The first row has no time stamp, so there is no token to cut out.
    if (c.token != 0) {
      EXPECT_EQ(SignedDataVersion(CutOutToken(der)), c.token);
    }
    EXPECT_EQ(cades->GetSigner(0)->GetRevocationValues().GetOcspResponses().empty(), !c.byOcsp);
    // Neither the signature nor the archive time stamp covers the version.
    const OpensslResult check = OpensslVerify(der, &kContent);
    EXPECT_EQ(check.status, 0) << check.output;
    if (c.level == 6) {
      // Five unsigned attributes come before the archive time stamp here too, because OCSP
      // responses share the revocation attributes with CRLs.
      const Bytes imprint = ArchiveImprint(der, kContent, 5);
      EXPECT_EQ(
          cades->GetSigner(0)->GetArchiveTimeStamps().at(0).GetTimeStamp().GetMessageImprint().hashedMessage,
          imprint);
      EXPECT_EQ(OpensslImprint(CutOutToken(der, ":" + kArchive)), imprint);
    }
    SignedCades decoded(kContent);
    decoded.Decode(der);
    EXPECT_EQ(decoded.GetVersion(), c.outer);
    // Reading must keep the version as found, or encoding again would give other bytes.
    EXPECT_EQ(Bytes(decoded.Encode()), der);
  }
}

TEST_F(CadesUpgrade, CoSigningSetsTheVersionOfAnOlderSignature) {
  QORCrypt2Lib::X509MemoryStore chain(mrvtest::ReadText(mrvtest::FixturePath("chain.pem")).c_str());
  policy_.RevocationMode = QORCrypt2Lib::revOcspOrCrl;
  policy_.ExtraStore = byOcsp_;
  policy_.TrustStore = &chain;
  std::unique_ptr<SignedCades> cades = Signed(3);
  cades->Upgrade(5, &tsa_->Client(), &policy_);
  // OCSP responses under a version 1, as signatures were written before.
  const Bytes older = WithSignedDataVersion(cades->Encode(), 1);
  SignedCades decoded(kContent);
  decoded.Decode(older);
  // Reading alone changes nothing.
  EXPECT_EQ(decoded.GetVersion(), 1);
  EXPECT_EQ(Bytes(decoded.Encode()), older);

  SignerCades signer(LoadSigner("ee-ec"));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  // Adding a signer is what makes the library settle the version anew. The OCSP responses already
  // in the container then raise it from 1 to 5, although the new signer brings none.
  decoded.CoSign(signer, 1);
  const Bytes cosigned = decoded.Encode();
  EXPECT_EQ(SignedDataVersion(cosigned), 5);
  EXPECT_EQ(decoded.GetVersion(), 5);
  ASSERT_EQ(decoded.GetSignerCount(), 2u);
  // The first signature must survive the change of version, which no signature covers.
  const OpensslResult check = OpensslVerify(cosigned, &kContent);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(CadesUpgrade, RefusalsGiveTheirCodes) {
  // No signing-certificate attribute: 134; two: 135.
  QORCrypt2Lib::SignedCms plain(kContent);
  // An ordinary CMS signer has signed attributes but no signing-certificate attribute, so decoding
  // as CAdES succeeds and only the upgrade refuses.
  plain.Sign(OrdinarySigner("ee-rsa"), 1, true);
  SignedCades noEss(kContent);
  noEss.Decode(plain.Encode());
  EXPECT_EQ(CryptCode([&] { noEss.Upgrade(3, &tsa_->Client(), &policy_); }), 134);
  std::unique_ptr<SignedCades> twoEss = Signed(1);
  CMS_SignerInfo* info = twoEss->GetSigner(0)->GetCmsSignerInfo();
  // Fetches the signer's own signing-certificate attribute and adds a copy of it, so the type
  // occurs twice among the signed attributes.
  ASSERT_TRUE(CMS_signed_add1_attr(
      info, CMS_signed_get_attr(
                info, CMS_signed_get_attr_by_OBJ(info, OBJ_txt2obj("1.2.840.113549.1.9.16.2.47", 1), -1))));
  // Called on the signer, not on the container, so the refusal is seen without encoding and
  // decoding first.
  EXPECT_EQ(CryptCode([&] { twoEss->GetSigner(0)->Upgrade(3, &tsa_->Client(), &policy_); }), 135);
  // The older archive time stamp: 152.
  std::unique_ptr<SignedCades> oldArchive = Signed(1);
  // The value is an empty SEQUENCE: finding the type is enough for the refusal, whatever it holds.
  X509_ATTRIBUTE* old = QORCrypt2Lib::CreateSequenceAttribute("1.2.840.113549.1.9.16.2.27", {0x30, 0x00});
  CMS_unsigned_add1_attr(oldArchive->GetSigner(0)->GetCmsSignerInfo(), old);
  X509_ATTRIBUTE_free(old);
  EXPECT_EQ(CryptCode([&] { oldArchive->GetSigner(0)->Upgrade(3, &tsa_->Client(), &policy_); }), 152);
  // An archive time stamp without a signature time stamp: 102.
  std::unique_ptr<SignedCades> archived = Signed(1);
  // The client is handed a finished SHA-256 digest, so its algorithm is set to match. This changes
  // the shared client until the next SetUp.
  tsa_->Client().m_eHashAlg = QORTsp2Lib::tspHashSHA256;
  std::unique_ptr<QORTsp2Lib::TspTimeStamp> token = tsa_->Client().TimeStamp(Sha256(kContent), false);
  archived->GetSigner(0)->AddUnsignedAttribute(
      *QORCrypt2Lib::TimeStampAttribute::CreateFromTimeStamp(1, *token));
  EXPECT_EQ(CryptCode([&] { archived->GetSigner(0)->Upgrade(3, &tsa_->Client(), &policy_); }), 102);
  // Level 6 of a detached signature whose container has no content: 121; other content: 136.
  const Bytes xl = [&] {
    std::unique_ptr<SignedCades> cades = Signed(3);
    // Level 5 is prepared once while the content is at hand, and both containers below start from
    // these bytes.
    cades->Upgrade(5, &tsa_->Client(), &policy_);
    return Bytes(cades->Encode());
  }();
  SignedCades noContent;
  noContent.Decode(xl);
  // Decoding works without the content, but the archive imprint includes it and cannot be
  // computed.
  EXPECT_EQ(CryptCode([&] { noContent.Upgrade(6, &tsa_->Client(), &policy_); }), 121);
  SignedCades otherContent(ToBytes("other"));
  otherContent.Decode(xl);
  // Decoding does not notice the wrong content either. The upgrade must refuse before a stamp over
  // foreign content is added.
  EXPECT_EQ(CryptCode([&] { otherContent.Upgrade(6, &tsa_->Client(), &policy_); }), 136);
  // Level 0 changes nothing.
  std::unique_ptr<SignedCades> same = Signed(1);
  const Bytes before = same->Encode();
  same->Upgrade(0, &tsa_->Client(), &policy_);
  // Level 0 has to leave the bytes alone although a client and a policy were given.
  EXPECT_EQ(Bytes(same->Encode()), before);
}

TEST(CadesUpgradeTsaExpiry, ATsaCertificateExpiringWithinADayStopsReferences) {
  MRV_REQUIRE_TOOL("faketime");
  // The authority's clock 23 hours before its certificate ends (tsa.pem: 2049-12-31 23:59:59).
  LocalTsa tsa("@2049-12-31 00:59:59");
  SignerCades signer(LoadSigner("ee-rsa"));
  signer.SetIncludeCertificates(1);
  signer.SetSignedAttributes(1);
  signer.SetTspClient(&tsa.Client());
  SignedCades cades(kContent);
  // Level 3 still succeeds, since the authority's certificate is valid at the moment of stamping.
  cades.Sign(signer, 3, true);
  X509ChainPolicy policy;
  // Revocation data has to be a day newer than the stamp. A day after 00:59:59 on 31 December is
  // 00:59:59 on 1 January, an hour after the certificate has ended, so no such data could cover
  // it. The policy has no stores set, and the expected code is still that of the expiry, 187.
  EXPECT_EQ(CryptCode([&] { cades.Upgrade(4, &tsa.Client(), &policy); }), 187);
}

}  // namespace
