// Verification with proofs of existence: archive time stamps v3 made by a test-only
// builder (hash index and message imprint computed here with a DER walk of the test's
// own, token from the test TSA, index added to the token's signer), and a back-dated
// signature whose signer certificate has since expired.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "QORCrypt2/src/cms/SignedCades2.h"
#include "QORCrypt2/src/cms/SignerParameters.h"
#include "QORCrypt2/src/cms/VerifierTimeStamp.h"
#include "QORCrypt2/src/x509/X509Chain.h"
#include "QORCrypt2/src/x509/X509ChainPolicy.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"
#include "tests/support/Tools.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::Hex;
using cmsverifytest::OpensslSign;
using cmsverifytest::ReadBytes;
using cmsverifytest::Sha256;
using cmsverifytest::TestChainPolicy;

namespace {

const Bytes kContent = cmstest::ToBytes("Content kept for the long term.\n");
constexpr const char* kIndexV3Oid = "0.4.0.19122.1.5";
constexpr const char* kArchiveV3Oid = "0.4.0.1733.2.4";

// --- a DER walk of the test's own ---------------------------------------------------
struct Tlv {
  // Offsets count from the start of the whole buffer, not from the parent element, so a Tlv can be
  // used only with the buffer it was read from.
  std::size_t start = 0, header = 0, length = 0;
  unsigned char tag = 0;
  std::size_t End() const { return start + header + length; }
};

// Reads the header of the element at the given offset. For the length bytes 0x82 0x01 0x2C, count
// is 2, n becomes 1 * 256 + 44 = 300 and the header is 4 bytes long. It expects a one-byte tag and
// a definite length. at() throws if the header runs past the buffer; the contents aren't checked
// here.
Tlv ReadTlv(const Bytes& der, std::size_t at) {
  Tlv tlv;
  tlv.start = at;
  tlv.tag = der.at(at);
  std::size_t n = der.at(at + 1);
  tlv.header = 2;
  if (n & 0x80) {
    const std::size_t count = n & 0x7F;
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | der.at(at + 2 + i);
    tlv.header += count;
  }
  tlv.length = n;
  return tlv;
}

// Steps from the end of one element to the start of the next until the parent's contents are used
// up. An empty parent returns an empty list, and back() is reached only after the first push.
std::vector<Tlv> Children(const Bytes& der, const Tlv& parent) {
  std::vector<Tlv> children;
  for (std::size_t at = parent.start + parent.header; at < parent.End(); at = children.back().End())
    children.push_back(ReadTlv(der, at));
  return children;
}

// The slice includes the tag and length bytes, because the imprint and the index are built from
// complete encodings.
Bytes Slice(const Bytes& der, const Tlv& tlv) {
  return Bytes(der.begin() + static_cast<long>(tlv.start), der.begin() + static_cast<long>(tlv.End()));
}

// The widest form here has two length bytes, so contents must stay below 0x10000 bytes.
Bytes Der(unsigned char tag, const Bytes& contents) {
  Bytes out = {tag};
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// --- OpenSSL structures ---------------------------------------------------------------
using CmsPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

CmsPtr Parse(const Bytes& der) {
  // d2i moves the pointer it is given past the parsed data, so it gets a separate variable. Bytes
  // that don't parse give an empty CmsPtr.
  const unsigned char* p = der.data();
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
}

Bytes Encode(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Adds one SEQUENCE value as an unsigned attribute. These lie outside what the signer signed, so
// the existing signature stays valid. The add1 call copies both the type and the value, hence the
// two frees at the end.
void AddUnsigned(CMS_SignerInfo* signer, const char* oid, const Bytes& sequence) {
  ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_STRING_set(value, sequence.data(), static_cast<int>(sequence.size()));
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  EXPECT_EQ(CMS_unsigned_add1_attr_by_OBJ(signer, object, V_ASN1_SEQUENCE, value, -1), 1);
  ASN1_OBJECT_free(object);
  ASN1_STRING_free(value);
}

// Hashes the encoded OID followed by the encoded value. It reads the first value only and treats
// it as a SEQUENCE, so it must not be called on an attribute that is empty or holds another type.
Bytes AttributeHashV3(X509_ATTRIBUTE* attribute) {
  unsigned char* type = nullptr;
  const int n = i2d_ASN1_OBJECT(X509_ATTRIBUTE_get0_object(attribute), &type);
  Bytes input(type, type + n);
  OPENSSL_free(type);
  const ASN1_STRING* value = X509_ATTRIBUTE_get0_type(attribute, 0)->value.sequence;
  input.insert(input.end(), ASN1_STRING_get0_data(value),
               ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
  return Sha256(input);
}

// What an archive time stamp v3 builder decides.
struct ArchiveOptions {
  bool withAlgorithm = false;     // hashIndAlgorithm written out (SHA-256)
  bool imprintSha512 = false;     // the token's imprint algorithm
  Bytes foreignCertificate;       // listed in the index though absent
  Bytes foreignCrl;               // the same for revocation data
  bool foreignAttribute = false;  // an unsigned attribute hash that matches nothing
  bool indexOnToken = true;       // the ats-hash-index-v3 attribute on the token's signer
};

// der: a detached signature over kContent with signer digest SHA-256. Returns it with an
// archive time stamp v3 added to its first signer.
Bytes WithArchiveTimeStampV3(const Bytes& der, const ArchiveOptions& options) {
  CmsPtr cms = Parse(der);
  // The signer belongs to cms and isn't freed here; it is used again at the end to attach the
  // finished token, so cms has to stay alive until then.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  // The index: every certificate and CRL of the SignedData, every unsigned attribute.
  Bytes certificates, crls, attributes;
  // The get1 calls return stacks with references of their own, so each stack is freed together
  // with its elements.
  STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    unsigned char* d = nullptr;
    const int n = i2d_X509(sk_X509_value(certs, i), &d);
    certificates = Cat({certificates, Der(0x04, Sha256(Bytes(d, d + n)))});
    OPENSSL_free(d);
  }
  sk_X509_pop_free(certs, X509_free);
  STACK_OF(X509_CRL)* crlStack = CMS_get1_crls(cms.get());
  for (int i = 0; i < sk_X509_CRL_num(crlStack); ++i) {
    unsigned char* d = nullptr;
    const int n = i2d_X509_CRL(sk_X509_CRL_value(crlStack, i), &d);
    crls = Cat({crls, Der(0x04, Sha256(Bytes(d, d + n)))});
    OPENSSL_free(d);
  }
  sk_X509_CRL_pop_free(crlStack, X509_CRL_free);
  // The attributes are hashed before the archive time stamp is added, so the new stamp isn't
  // listed in its own index.
  for (int i = 0; i < CMS_unsigned_get_attr_count(signer); ++i)
    attributes = Cat({attributes, Der(0x04, AttributeHashV3(CMS_unsigned_get_attr(signer, i)))});
  // Foreign entries are appended after the real ones. All genuine hashes still match, and the
  // extra entry is the only cause for a refusal.
  if (!options.foreignCertificate.empty())
    certificates = Cat({certificates, Der(0x04, Sha256(options.foreignCertificate))});
  if (!options.foreignCrl.empty()) crls = Cat({crls, Der(0x04, Sha256(options.foreignCrl))});
  // The entry has the 32 bytes of a SHA-256 hash, so it is refused for matching nothing and not
  // for its length.
  if (options.foreignAttribute) attributes = Cat({attributes, Der(0x04, Bytes(32, 0x77))});
  const Bytes sha256Algorithm =
      Der(0x30, Bytes{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
  const Bytes index = Der(0x30, Cat({options.withAlgorithm ? sha256Algorithm : Bytes(),
                                     Der(0x30, certificates), Der(0x30, crls), Der(0x30, attributes)}));

  // The imprint input: eContentType, the content hash, the SignerInfo without its
  // unsigned attributes (field by field), the index.
  const Bytes encoded = Encode(cms.get());
  const Tlv contentInfo = ReadTlv(encoded, 0);
  // A ContentInfo holds the type OID and then an explicit [0] wrapper; child 1 is that wrapper and
  // its only child is the SignedData.
  const Tlv signedData = Children(encoded, Children(encoded, contentInfo)[1])[0];
  const std::vector<Tlv> fields = Children(encoded, signedData);
  // Version and digest algorithms come first, so the encapsulated content is field 2. Optional
  // certificates and CRLs may follow it, which is why the signer infos are reached as the last
  // field and not by a fixed index.
  const Tlv encap = fields[2];
  const Bytes eContentType = Slice(encoded, Children(encoded, encap)[0]);
  const Tlv signerInfo = Children(encoded, fields.back())[0];
  Bytes signerFields;
  for (const Tlv& field : Children(encoded, signerInfo))
    if (field.tag != 0xA1) signerFields = Cat({signerFields, Slice(encoded, field)});
  // The order of the four parts is fixed; the verifier has to hash the same sequence of bytes to
  // reach the same imprint. The content enters as its SHA-256 hash, matching the signer's digest.
  const Bytes input = Cat({eContentType, Sha256(kContent), signerFields, index});
  const char* algorithm = options.imprintSha512 ? "sha512" : "sha256";
  // Large enough for SHA-512; the resize below cuts it to 32 bytes when SHA-256 was used.
  Bytes digest(64);
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length,
             options.imprintSha512 ? EVP_sha512() : EVP_sha256(), nullptr);
  digest.resize(length);
  Bytes token = cmsverifytest::TsaToken(nullptr, Hex(digest), "", algorithm);

  // The index has to go onto the token before the token is attached to the signer, because
  // attaching copies the bytes.
  if (options.indexOnToken) {
    CmsPtr tokenCms = Parse(token);
    AddUnsigned(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(tokenCms.get()), 0), kIndexV3Oid, index);
    token = Encode(tokenCms.get());
  }
  AddUnsigned(signer, kArchiveV3Oid, token);
  return Encode(cms.get());
}

// A signature that carries its chain and one CRL. The CRL is added after signing, which is
// possible because the signature doesn't cover the container's revocation data. OpenSSL takes a
// reference of its own, so the local crl may go away.
Bytes SignatureWithCrl() {
  const Bytes der =
      OpensslSign(kContent, "ee-rsa", "-cades -md sha256 -certfile " + mrvtest::FixturePath("chain.pem"));
  CmsPtr cms = Parse(der);
  X509Crl crl = chaintest::LoadFixtureCrl("int-crl.pem");
  EXPECT_EQ(CMS_add1_crl(cms.get(), crl.GetX509Crl()), 1);
  return Encode(cms.get());
}

VerifierCades PoeVerifier(TestChainPolicy& policy) {
  VerifierCades verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  // The verifier is given the address of the caller's policy, so the policy must outlive the
  // returned verifier.
  verifier.SetChainPolicy(&policy.policy);
  return verifier;
}

struct ArchiveOutcome {
  // The starting value -1 is no error code used here, so a result that was never filled in can't
  // pass for success.
  int code = -1;
  std::int32_t flags = 0;
  int archiveError = -1;  // 0: verified
  std::int32_t level = 0;
};

ArchiveOutcome VerifyWithArchive(const ArchiveOptions& options) {
  const Bytes der = WithArchiveTimeStampV3(SignatureWithCrl(), options);
  SignedCades2 cades(kContent);
  cades.Decode(der);
  ArchiveOutcome outcome;
  // The level is read before Verify runs, so it reflects which attributes are present and not
  // whether they hold.
  outcome.level = cades.GetSigner(0)->GetBaselineLevel();
  TestChainPolicy policy;
  outcome.code = chaintest::ErrorCode([&] { cades.Verify(PoeVerifier(policy), 0); });
  outcome.flags = cades.GetSigner(0)->GetVerifyFlags();
  const auto* results = cades.GetSigner(0)->GetArchiveTimeStampVerificationData();
  // Anything other than exactly one result leaves archiveError at -1, and every row of the test
  // then fails.
  if (results != nullptr && results->size() == 1) {
    const qorstd::QORException* error = (*results)[0].GetError();
    outcome.archiveError = error != nullptr ? error->GetErrorNumber() : 0;
  }
  return outcome;
}

TEST(CadesPoe, ArchiveTimeStampsV3FromTheBuilder) {
  const Bytes otherRoot = ReadBytes(mrvtest::FixturePath("root.der"));
  // The signature carries only the intermediate's CRL, so the root's CRL is real revocation data
  // that is still foreign to it.
  const Bytes rootCrl = ReadBytes(mrvtest::FixturePath("root-crl.der"));
  struct Case {
    const char* name;
    ArchiveOptions options;
    int archiveError;
  };
  ArchiveOptions plain;
  ArchiveOptions withAlgorithm;
  withAlgorithm.withAlgorithm = true;
  ArchiveOptions foreignCertificate;
  // Plain text will do, since only the hash of these bytes goes into the index and they are never
  // parsed as a certificate.
  foreignCertificate.foreignCertificate = cmstest::ToBytes("no certificate of this signature");
  ArchiveOptions foreignCrl;
  foreignCrl.foreignCrl = rootCrl;
  ArchiveOptions foreignAttribute;
  foreignAttribute.foreignAttribute = true;
  ArchiveOptions sha512;
  sha512.imprintSha512 = true;
  ArchiveOptions noIndex;
  noIndex.indexOnToken = false;
  const Case cases[] = {
      {"index without hashIndAlgorithm", plain, 0},
      {"index with hashIndAlgorithm", withAlgorithm, 0},
      {"a certificate not in the signature", foreignCertificate, 159},
      {"a CRL not in the signature", foreignCrl, 160},
      {"an unsigned attribute not in the signature", foreignAttribute, 161},
      {"SHA-512 imprint over a SHA-256 index", sha512, 162},
      {"no index on the token's signer", noIndex, 109},
  };
  (void)otherRoot;
  for (const Case& c : cases) {
    // Every row has level LTA and code 0, including those whose stamp is refused. A bad archive
    // time stamp is reported in its own result and doesn't fail the signer.
    const ArchiveOutcome outcome = VerifyWithArchive(c.options);
    EXPECT_EQ(outcome.level, SignedCades2::SignerInfo::cptBaselineLTA) << c.name;
    EXPECT_EQ(outcome.code, 0) << c.name;  // the signer does not fail
    EXPECT_EQ(outcome.archiveError, c.archiveError) << c.name;
    // The sum is 55. Bit 32 appears in the failing rows as well, so it doesn't mean that the stamp
    // verified; only archiveError tells that. Bit 8 is missing as there is no signature time
    // stamp.
    EXPECT_EQ(outcome.flags, 1 | 2 | 4 | 16 | 32) << c.name;
  }
}

TEST(CadesPoe, BaselineLevels) {
  const Bytes bes = OpensslSign(kContent, "ee-rsa", "-cades");
  SignedCades2 cades(kContent);
  cades.Decode(bes);
  EXPECT_EQ(cades.GetSigner(0)->GetBaselineLevel(), SignedCades2::SignerInfo::cptBaselineB);
  // An index past the last signer returns null and doesn't throw.
  EXPECT_EQ(cades.GetSigner(1), nullptr);
  // Decoding into the same object replaces what it held, so each level below is judged from the
  // latest bytes alone.
  cades.Decode(cmsverifytest::WithSignatureTimeStamp(bes, "", &kContent));
  EXPECT_EQ(cades.GetSigner(0)->GetBaselineLevel(), SignedCades2::SignerInfo::cptBaselineT);
  // This signature already carries a CRL, so the time stamp alone lifts it past T to LT.
  cades.Decode(cmsverifytest::WithSignatureTimeStamp(SignatureWithCrl(), "", &kContent));
  EXPECT_EQ(cades.GetSigner(0)->GetBaselineLevel(), SignedCades2::SignerInfo::cptBaselineLT);
}

TEST(CadesPoe, TokenSignersAndTheirIndexes) {
  // Two ats-hash-index-v3 attributes on a token's signer: 157.
  CmsPtr token = Parse(ReadBytes(mrvtest::FixturePath("tsa-token.der")));
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(token.get()), 0);
  // Three empty lists and no algorithm make a well-formed index, so the error below comes from its
  // being there twice.
  const Bytes index = Der(0x30, Cat({Der(0x30, {}), Der(0x30, {}), Der(0x30, {})}));
  SignedCades2 once;
  once.Decode(Encode(token.get()));
  // A missing attribute gives null, whereas two of them are an error.
  EXPECT_EQ(once.GetSigner(0)->GetATSHashIndexV3Attr(), nullptr);
  EXPECT_EQ(once.GetSigner(0)->GetATSHashIndexAttr(), nullptr);
  AddUnsigned(signer, kIndexV3Oid, index);
  AddUnsigned(signer, kIndexV3Oid, index);
  SignedCades2 twice;
  twice.Decode(Encode(token.get()));
  EXPECT_EQ(chaintest::ErrorCode([&] { twice.GetSigner(0)->GetATSHashIndexV3Attr(); }), 157);
}

// A TSA certificate valid since 2020 (the fixture TSA's starts in 2024), made here.
std::string OldTsaConfig() {
  const std::string dir = cmstest::TempPath("oldtsa");
  // Gives the fixture directory as a prefix, to which the file names are appended directly.
  const std::string f = mrvtest::FixturePath("");
  int status = -1;
  // The steps are joined with &&, so the first failure ends the chain and reaches status. The
  // certificate is made for the existing TSA key, so the copied configuration needs only its
  // signer_cert line changed. With 3650 days from 2 January 2020 it runs until 30 December 2029.
  const std::string output = mrvtest::RunCommand(
      "mkdir -p " + dir + " && cd " + dir +
          " && printf 'extendedKeyUsage=critical,timeStamping\\n' > ext.cnf && " + "openssl req -new -key " +
          f + "tsa.key -subj '/CN=Morvane Test TSA 2020' -out tsa.csr 2>&1 && " +
          "faketime '2020-01-02 00:00:00' openssl x509 -req -in tsa.csr -CA " + f + "int.pem -CAkey " + f +
          "int.key -set_serial 0x7E57A020 -days 3650 -extfile ext.cnf -out tsa.pem 2>&1 && " +
          "sed -e 's|^signer_cert = .*|signer_cert = " + dir + "/tsa.pem|' " + f + "tsa.cnf > tsa.cnf",
      &status);
  EXPECT_EQ(status, 0) << output;
  return dir + "/tsa.cnf";
}

TEST(CadesPoe, ExpiredSignerVerifiesThroughItsTimeStamp) {
  MRV_REQUIRE_TOOL("faketime");
  // Signed in mid-2020 by a certificate that expired at the start of 2021; stamped the
  // next day by a TSA whose certificate is valid since 2020.
  int status = -1;
  const std::string base = cmstest::TempPath("backdated");
  cmstest::WriteBytes(base + ".in", kContent);
  const std::string f = mrvtest::FixturePath("");
  // The clock is set back for the signing itself, since the certificate is no longer valid at the
  // real time.
  std::string output = mrvtest::RunCommand(
      "faketime '2020-06-01 12:00:00' openssl cms -sign -cades -binary -outform DER "
      "-md sha256 -in " +
          base + ".in -signer " + f + "ee-expired.pem -inkey " + f + "ee-expired.key -out " + base +
          ".der 2>&1",
      &status);
  ASSERT_EQ(status, 0) << output;
  // Read only after the assertion on status, as the file exists only if openssl succeeded.
  const Bytes signature = ReadBytes(base + ".der");
  const std::string config = OldTsaConfig();
  const Bytes stamped =
      cmsverifytest::WithSignatureTimeStamp(signature, "2020-06-02 12:00:00", &kContent, config);

  TestChainPolicy policy;
  SignedCades2 withStamp(kContent);
  withStamp.Decode(stamped);
  ASSERT_EQ(withStamp.GetSigner(0)->GetBaselineLevel(), SignedCades2::SignerInfo::cptBaselineT);
  EXPECT_EQ(chaintest::ErrorCode([&] { withStamp.Verify(PoeVerifier(policy), 0); }), 0);
  EXPECT_EQ(withStamp.GetSigner(0)->GetVerifyFlags(), 1 | 2 | 4 | 8 | 16);
  // Holds the time at which the signer's certificate was judged. It must equal the time in the
  // token, which is what lets an expired certificate pass.
  const std::int64_t* judged = withStamp.GetSigner(0)->GetVerificationData()->GetVerificationTime();
  ASSERT_NE(judged, nullptr);
  EXPECT_EQ(*judged, withStamp.GetSigner(0)->GetTimeStamps()[0].GetTimeStamp().GetTime());

  SignedCades2 without(kContent);
  without.Decode(signature);
  // The same signature without its stamp has only the present time to be judged by, and the
  // expired certificate then gives 118.
  EXPECT_EQ(chaintest::ErrorCode([&] { without.Verify(PoeVerifier(policy), 0); }), 118);
  // Level 1 leaves the time stamp out: no proof of existence either.
  EXPECT_EQ(chaintest::ErrorCode([&] { withStamp.Verify(PoeVerifier(policy), 1); }), 118);
}

// Tokens nested through archive time stamps on their own signers: T0 is the fixture
// token with an empty ats-hash-index-v3, Ti the fixture token with that index and Ti-1
// as its archive time stamp v3 (unsigned: the token's signature stays valid).
Bytes NestedToken(int depth) {
  const Bytes emptyIndex = Der(0x30, Cat({Der(0x30, {}), Der(0x30, {}), Der(0x30, {})}));
  Bytes inner;
  // Runs depth + 1 times, from the innermost token outwards: a depth of 2 builds T0, T1 and T2.
  // Each round parses the fixture afresh, so no attributes pile up from the round before.
  for (int i = 0; i <= depth; ++i) {
    CmsPtr token = Parse(ReadBytes(mrvtest::FixturePath("tsa-token.der")));
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(token.get()), 0);
    AddUnsigned(signer, kIndexV3Oid, emptyIndex);
    // inner is empty in the first round only, so the innermost token gets an index but no archive
    // time stamp.
    if (!inner.empty()) AddUnsigned(signer, kArchiveV3Oid, inner);
    inner = Encode(token.get());
  }
  return inner;
}

TEST(CadesPoe, NestingOfTokensIsBounded) {
  // Tests both sides of the limit and one depth chosen by itself. The last value allowed without a
  // warning is kMaxNesting - 1.
  for (const int depth : {VerifierTimeStamp::kMaxNesting - 1, VerifierTimeStamp::kMaxNesting, 40}) {
    QORTsp2Lib::TspTimeStamp token;
    token.Decode(NestedToken(depth));
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    // The verification time must not lie before the token, so it is set a minute after it. Chain
    // checks are switched off, which leaves nesting as the point under test.
    verifier.SetVerifyTime(token.GetTime() + 60);
    ValidationDataStore store;
    // Created before Verify runs so that it is in place when the message is written.
    chaintest::RecordedLog log;
    VerifierTimeStamp stamp(&token);
    // The outermost token's imprint is over "hello\n"; the nested ones fail their
    // imprints (kept in their results), yet each is opened and verified in turn.
    EXPECT_EQ(
        chaintest::ErrorCode([&] { stamp.Verify(cmstest::ToBytes("hello\n"), verifier, &store, nullptr); }),
        0)
        << depth;
    // Reaching the limit doesn't fail the outer token, whose code is 0 at every depth, so the log
    // is the only place where the cut-off can be seen.
    EXPECT_EQ(log.Contains(L"nested too deeply"), depth >= VerifierTimeStamp::kMaxNesting) << depth;
  }
}

TEST(CadesPoe, VerifyOptionTwoNeedsAChainPolicy) {
  SignedCades2 cades(kContent);
  cades.Decode(OpensslSign(kContent, "ee-rsa", "-cades"));
  VerifierCades verifier;
  verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
  // The option asks for a chain check but no policy was set, so the call is refused with 102 even
  // though the signature itself is good.
  EXPECT_EQ(chaintest::ErrorCode([&] { cades.Verify(verifier, 0); }), 102);
  // A token through the proof-of-existence verifier at time 0 fails the time check.
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(ReadBytes(mrvtest::FixturePath("tsa-token.der")));
  VerifierTimeStamp stamp(&token);
  ValidationDataStore store;
  TestChainPolicy policy;
  // No verification time is set on this verifier, so it stays at 0, before the token was issued,
  // and gives 158.
  VerifierCades atZero = PoeVerifier(policy);
  EXPECT_EQ(chaintest::ErrorCode([&] { stamp.Verify(cmstest::ToBytes("hello\n"), atZero, &store, nullptr); }),
            158);
  VerifierCades now = PoeVerifier(policy);
  // The one difference from the verifier above is the time, now 60 seconds after the token, so the
  // earlier refusal can come from nothing else.
  now.SetVerifyTime(token.GetTime() + 60);
  EXPECT_EQ(chaintest::ErrorCode([&] { stamp.Verify(cmstest::ToBytes("hello\n"), now, &store, nullptr); }),
            0);
}

}  // namespace
