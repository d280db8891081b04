// The ats-hash-index attribute in its three versions: reading, the check against the
// material of a signature, and proofs of existence for the listed objects. Expected
// hashes come from openssl dgst over bytes written out by the test.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <functional>
#include <memory>
#include <string>

#include "QORCrypt2/src/cms/ATSHashIndexAttribute.h"
#include "QORCrypt2/src/cms/CmsDer.h"
#include "QORCrypt2/src/cms/TimeStampAttribute.h"
#include "QORCrypt2/src/x509/ValidationDataStore.h"
#include "tests/QORCrypt2/chain_support.h"
#include "tests/QORCrypt2/cms_verify_support.h"

using namespace QORCrypt2Lib;
using cmstest::Bytes;
using cmsverifytest::ReadBytes;

namespace {

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";
constexpr const char* kMd5 = "1.2.840.113549.2.5";

// Writes one tag-length-value item with the shortest length form that fits, since DER allows no
// other. 100 bytes give the single length byte 0x64, 200 bytes give 0x81 0xC8, and 300 bytes give
// 0x82 0x01 0x2C. Contents must stay below 0x1000000 bytes, because the longest form here has
// three length bytes.
Bytes Der(unsigned char tag, const Bytes& contents) {
  Bytes out = {tag};
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else if (n < 0x10000) {
    // Each cast keeps only the low eight bits, so the shifted values come out as the length's
    // bytes, highest first.
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes OidDer(const char* dotted) {
  // The 1 makes OpenSSL accept only the dotted number form and no object names.
  ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer itself and leaves der at its start, which is why it is
  // released with OPENSSL_free after the copy.
  const int n = i2d_ASN1_OBJECT(object, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  ASN1_OBJECT_free(object);
  return out;
}

// Builds a SEQUENCE of OCTET STRINGs in the order given. An empty vector still yields the two
// bytes 30 00, so an empty list stays present in the index, which differs from a list that is
// missing.
Bytes HashList(const std::vector<Bytes>& hashes) {
  Bytes contents;
  for (const Bytes& hash : hashes) {
    const Bytes octets = Der(0x04, hash);
    contents.insert(contents.end(), octets.begin(), octets.end());
  }
  return Der(0x30, contents);
}

// The index value; algorithm null leaves hashIndAlgorithm out.
Bytes IndexValue(const char* algorithm, const std::vector<Bytes>& certificates,
                 const std::vector<Bytes>& crls, const std::vector<Bytes>& attributes) {
  Bytes contents;
  // Without an algorithm, contents stays empty and adds no bytes below, so the three lists come
  // first in the value. With one, the inner SEQUENCE holds the OID alone, without parameters.
  if (algorithm != nullptr) contents = Der(0x30, OidDer(algorithm));
  return Der(0x30, Cat({contents, HashList(certificates), HashList(crls), HashList(attributes)}));
}

// An attribute of type oid holding the DER values given.
X509_ATTRIBUTE* Attribute(const char* oid, const std::vector<Bytes>& values) {
  // The caller owns the returned attribute; the tests wrap it in Owned or hand it to a stack. An
  // empty values vector leaves the attribute with a type and no value, which the refusal test
  // uses.
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_new();
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  // The set1 call stores its own copy, so the object can be freed right after.
  X509_ATTRIBUTE_set1_object(attribute, object);
  ASN1_OBJECT_free(object);
  for (const Bytes& value : values) {
    // OpenSSL keeps a SEQUENCE value as its whole DER.
    ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(sequence, value.data(), static_cast<int>(value.size()));
    // A length of -1 tells OpenSSL that the pointer is an ASN1_STRING object and not raw bytes.
    // The value is copied, and each call appends one more value, so two entries make an attribute
    // with two values.
    X509_ATTRIBUTE_set1_data(attribute, V_ASN1_SEQUENCE, sequence, -1);
    ASN1_STRING_free(sequence);
  }
  return attribute;
}

using AttributeOwner = std::unique_ptr<X509_ATTRIBUTE, decltype(&X509_ATTRIBUTE_free)>;

// The deleter is a plain function pointer, so it has to be passed with every attribute; a
// default-constructed owner would have nothing to call.
AttributeOwner Owned(X509_ATTRIBUTE* attribute) { return AttributeOwner(attribute, X509_ATTRIBUTE_free); }

// openssl dgst -binary of bytes.
Bytes Digest(const Bytes& data, const char* algorithm = "sha256") {
  // The counter gives each call its own file name, dgst1, dgst2 and so on, so no digest overwrites
  // the input of an earlier one.
  static int counter = 0;
  const std::string path = cmstest::TempPath("dgst" + std::to_string(++counter));
  cmstest::WriteBytes(path, data);
  const std::string out = mrvtest::RunCommand(std::string("openssl dgst -") + algorithm + " -binary " + path);
  // A raw digest may contain zero bytes, so the copy runs over the string's whole length and does
  // not stop at a terminator.
  return Bytes(out.begin(), out.end());
}

// Picks the class by version; any number other than 1 and 2 gives version 3. The constructor does
// the parsing, so a refused value shows up here as an exception and no object is returned.
std::unique_ptr<ATSHashIndexAttributeBase> Parsed(int version, X509_ATTRIBUTE* attribute) {
  switch (version) {
    case 1:
      return std::make_unique<ATSHashIndexAttribute>(attribute);
    case 2:
      return std::make_unique<ATSHashIndexV2Attribute>(attribute);
    default:
      return std::make_unique<ATSHashIndexV3Attribute>(attribute);
  }
}

// Follows the same version mapping as Parsed. The two must change together, because a class
// refuses an attribute of another version's type with 109.
const char* OidOf(int version) {
  return version == 1   ? ATSHashIndexAttribute::kOid
         : version == 2 ? ATSHashIndexV2Attribute::kOid
                        : ATSHashIndexV3Attribute::kOid;
}

std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptException& e) {
    return std::to_string(e.GetErrorNumber()) + " " +
           std::string(e.GetMessage().begin(), e.GetMessage().end());
  }
  return "<none>";
}

// The material of a signature: certificates, a CRL, an OCSP response and a signature
// time-stamp attribute holding the fixture token.
struct Material {
  qorstd::QORVector<X509Certificate> certificates;
  qorstd::QORVector<X509Crl> crls;
  qorstd::QORVector<QOROcsp2Lib::OcspResponse> responses;
  Bytes token = ReadBytes(mrvtest::FixturePath("tsa-token.der"));

  Material() {
    // The order matters to the tests below: index 0 is the intermediate certificate and index 1
    // the root.
    certificates.push_back(cmstest::LoadCertificate("int"));
    certificates.push_back(cmstest::LoadCertificate("root"));
    crls.push_back(chaintest::LoadFixtureCrl("int-crl.pem"));
    responses.push_back(chaintest::LoadFixtureOcsp("ocsp-ee-rvk.der"));
  }
};

TEST(AtsHashIndex, EveryVersionReadsWithOrWithoutTheAlgorithm) {
  // Filler of 32 bytes is enough because this test only reads. The same entries are accepted under
  // SHA-512, so reading doesn't compare the entry length with the algorithm.
  const Bytes a(32, 0xA1), b(32, 0xB2), c(32, 0xC3);
  for (int version = 1; version <= 3; ++version) {
    // The cast is needed because all elements of a braced list in a range-for must have one type,
    // and a bare nullptr has a type of its own.
    for (const char* algorithm : {static_cast<const char*>(nullptr), kSha256, kSha512}) {
      AttributeOwner attribute = Owned(Attribute(OidOf(version), {IndexValue(algorithm, {a, b}, {c}, {})}));
      const auto index = Parsed(version, attribute.get());
      const std::string row = std::to_string(version) + (algorithm != nullptr ? algorithm : " none");
      // A missing algorithm has to read as SHA-256, so two of the three rows for each version
      // expect the same result.
      EXPECT_EQ(index->GetHashAlgorithm(),
                algorithm == kSha512 ? CryptHash::cptHashSha512 : CryptHash::cptHashSha256)
          << row;
      // The comparison covers the order too: entries come back as they were listed.
      EXPECT_EQ(index->GetCertificatesHashIndex(), (ATSHashIndexAttributeBase::HashList{a, b})) << row;
      EXPECT_EQ(index->GetCrlsHashIndex(), (ATSHashIndexAttributeBase::HashList{c})) << row;
      EXPECT_TRUE(index->GetUnsignedAttrValuesHashIndex().empty()) << row;
      EXPECT_FALSE(index->IsSignedAttribute());
    }
  }
}

TEST(AtsHashIndex, RefusedValuesAndTheirCodes) {
  const Bytes a(32, 0xA1);
  struct Case {
    const char* name;
    int version;
    const char* type;
    std::vector<Bytes> values;
    std::string expected;
  };
  // Each row breaks one rule of the format. No value and two values fail with the same text, so
  // exactly one value is required. The row with two lists stops at the missing third one, and the
  // row without an OID puts a NULL where the OID belongs. MD5 is known to OpenSSL but refused with
  // 113, while an OID that OpenSSL can't map fails earlier with 102.
  const Case cases[] = {
      {"other type",
       3,
       ATSHashIndexV2Attribute::kOid,
       {IndexValue(nullptr, {a}, {}, {})},
       "109 ATSHashIndexV3Attribute - oid.compare(OID_ATS_HASH_INDEX_V2) != 0"},
      {"no value", 2, ATSHashIndexV2Attribute::kOid, {}, "109 ATSHashIndexV2Attribute - seq == NULL"},
      {"two lists only",
       1,
       ATSHashIndexAttribute::kOid,
       {Der(0x30, Cat({HashList({a}), HashList({})}))},
       "109 ATSHashIndexAttribute - hashIndex == NULL"},
      {"an entry that is no OCTET STRING",
       3,
       ATSHashIndexV3Attribute::kOid,
       {Der(0x30, Cat({Der(0x30, Der(0x02, {1})), HashList({}), HashList({})}))},
       "109 ATSHashIndexV3Attribute - hashIndex == NULL"},
      {"two values",
       3,
       ATSHashIndexV3Attribute::kOid,
       {IndexValue(nullptr, {a}, {}, {}), IndexValue(nullptr, {a}, {}, {})},
       "109 ATSHashIndexV3Attribute - seq == NULL"},
      {"algorithm without OID",
       2,
       ATSHashIndexV2Attribute::kOid,
       {Der(0x30, Cat({Der(0x30, Der(0x05, {})), HashList({}), HashList({}), HashList({})}))},
       "109 ATSHashIndexV2Attribute - alg == NULL"},
      {"MD5", 3, ATSHashIndexV3Attribute::kOid, {IndexValue(kMd5, {a}, {}, {})}, "113 "},
      {"algorithm unknown to OpenSSL",
       3,
       ATSHashIndexV3Attribute::kOid,
       {IndexValue("1.3.6.1.4.1.80417.99.42", {a}, {}, {})},
       "102 CryptHash - nid == NID_undef"},
  };
  for (const Case& c : cases) {
    AttributeOwner attribute = Owned(Attribute(c.type, c.values));
    // The parsed object is dropped at once, since only the constructor's exception matters. c.name
    // labels the row when the comparison fails.
    EXPECT_EQ(Message([&] { Parsed(c.version, attribute.get()); }), c.expected) << c.name;
  }
  EXPECT_EQ(Message([] { ATSHashIndexV3Attribute index(nullptr); }),
            "102 ATSHashIndexV3Attribute - pAttr is null");
  ATSHashIndexV2Attribute empty;
  EXPECT_EQ(Message([&] { empty.Decode(qorstd::QORByteArray()); }),
            "102 SigningCertificateAttribute - attr is empty");
  // These five bytes are well-formed DER, a SEQUENCE holding the INTEGER 1, but not an Attribute.
  // The error therefore carries 109 and no message, unlike the 102 for empty input.
  EXPECT_EQ(Message([&] { empty.Decode(qorstd::QORByteArray{0x30, 0x03, 0x02, 0x01, 0x01}); }), "109 ");

  // Decode takes the DER of a whole Attribute.
  AttributeOwner attribute =
      Owned(Attribute(ATSHashIndexV2Attribute::kOid, {IndexValue(kSha256, {a}, {}, {})}));
  unsigned char* der = nullptr;
  const int n = i2d_X509_ATTRIBUTE(attribute.get(), &der);
  // This is the object that refused two inputs above, so the call also shows that a failed Decode
  // leaves it able to take a good attribute.
  empty.Decode(qorstd::QORByteArray(der, der + n));
  OPENSSL_free(der);
  EXPECT_EQ(empty.GetCertificatesHashIndex().size(), 1u);
}

TEST(AtsHashIndex, CertificatesAndRevocationDataAreFoundByTheirHashes) {
  Material m;
  // The hash covers the certificate's complete DER, read from the fixture file and not from the
  // loaded object, so the library's own encoding is put to the test as well.
  const Bytes intHash = Digest(ReadBytes(mrvtest::FixturePath("int.der")));
  const Bytes crlHash = Digest(ReadBytes(mrvtest::FixturePath("int-crl.der")));
  // The OCSP entry as a SignedData made by the library holds it, cut out of its DER.
  SignedCms cms(cmstest::ToBytes("content"));
  cms.Sign(cmstest::OrdinarySigner("ee-rsa"), 1, true);
  cms.AddOcspResponses(m.responses);
  const qorstd::QORByteArray encoded = cms.Encode();
  SignedDataFields fields;
  ASSERT_TRUE(ReadSignedDataFields(encoded, fields));
  ASSERT_EQ(fields.revocationChoices.size(), 1u);
  const DerSpan& choice = fields.revocationChoices[0];
  const Bytes wrapped(choice.data, choice.data + choice.size);
  // 0xA1 is the constructed [1] tag that CMS gives to revocation data other than CRLs. The
  // assertion makes sure the entry has that form before the tag is swapped below.
  ASSERT_EQ(wrapped[0], 0xA1);
  const Bytes ocspHash = Digest(wrapped);
  Bytes unwrapped = wrapped;
  // The [1] tag is implicit and replaces the SEQUENCE tag, so restoring 0x30 changes one byte and
  // leaves the length and contents alone. That single byte is enough to give a different hash.
  unwrapped[0] = 0x30;
  const Bytes ocspHashUnwrapped = Digest(unwrapped);

  struct Case {
    const char* name;
    std::vector<Bytes> certificates;
    std::vector<Bytes> crls;
    int code;
  };
  // An index may list fewer objects than the signature holds, but each entry must match one, and
  // there may not be more entries than objects. Three copies of intHash all match, yet 3 entries
  // against 2 certificates give 159. CRLs and OCSP responses share one list, so their limit here
  // is 1 + 1 = 2 and the third entry gives 160.
  const Case cases[] = {
      {"nothing listed", {}, {}, 0},
      {"one certificate of two", {intHash}, {}, 0},
      {"CRL and OCSP response", {}, {crlHash, ocspHash}, 0},
      {"an unknown certificate", {intHash, Bytes(32, 0)}, {}, 159},
      {"more entries than certificates", {intHash, intHash, intHash}, {}, 159},
      {"OCSP response hashed without its [1] tag", {}, {crlHash, ocspHashUnwrapped}, 160},
      {"more entries than revocation data", {}, {crlHash, ocspHash, crlHash}, 160},
  };
  for (const Case& c : cases) {
    AttributeOwner attribute =
        Owned(Attribute(ATSHashIndexV3Attribute::kOid, {IndexValue(nullptr, c.certificates, c.crls, {})}));
    ATSHashIndexV3Attribute index(attribute.get());
    EXPECT_EQ(
        chaintest::ErrorCode([&] { index.VerifyHashIndex(m.certificates, m.crls, m.responses, nullptr); }),
        c.code)
        << c.name;
  }
  // An index over one certificate accepts no other.
  AttributeOwner attribute =
      Owned(Attribute(ATSHashIndexV3Attribute::kOid, {IndexValue(nullptr, {intHash}, {}, {})}));
  ATSHashIndexV3Attribute index(attribute.get());
  // One entry meets one certificate, so the count check can't be what refuses it; only the
  // differing hash leads to 159.
  qorstd::QORVector<X509Certificate> other;
  other.push_back(cmstest::LoadCertificate("root"));
  EXPECT_EQ(chaintest::ErrorCode([&] { index.VerifyHashIndex(other, {}, {}, nullptr); }), 159);
}

TEST(AtsHashIndex, UnsignedAttributesHashedByVersion) {
  Material m;
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(m.token);
  const std::unique_ptr<TimeStampAttribute> signatureStamp =
      TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, token);
  STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
  // The stack gets a duplicate because it frees its elements at the end, while signatureStamp goes
  // on owning the original.
  sk_X509_ATTRIBUTE_push(attributes, X509_ATTRIBUTE_dup(signatureStamp->GetX509Attr()));

  // Version 1: the whole Attribute; 2: the dotted OID text then the value; 3: the OID's DER
  // then the value.
  unsigned char* der = nullptr;
  const int n = i2d_X509_ATTRIBUTE(signatureStamp->GetX509Attr(), &der);
  const Bytes wholeAttribute(der, der + n);
  OPENSSL_free(der);
  const Bytes v1 = Digest(wholeAttribute);
  const Bytes v2 = Digest(Cat({cmstest::ToBytes("1.2.840.113549.1.9.16.2.14"), m.token}));
  // The first two bytes are the OID tag and its length of 11, so version 3 hashes the complete
  // encoding of the OID and not just its contents.
  const Bytes v3 = Digest(
      Cat({Bytes{0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E}, m.token}));
  const Bytes hashes[] = {v1, v2, v3};
  // Tries all nine pairings of index version and hash form. Only the three where both agree may
  // pass; the other six give 161, so no version accepts another's way of hashing.
  for (int version = 1; version <= 3; ++version) {
    for (int listed = 1; listed <= 3; ++listed) {
      AttributeOwner attribute =
          Owned(Attribute(OidOf(version), {IndexValue(nullptr, {}, {}, {hashes[listed - 1]})}));
      const auto index = Parsed(version, attribute.get());
      EXPECT_EQ(chaintest::ErrorCode([&] { index->VerifyUnsignedAttrValues(attributes); }),
                version == listed ? 0 : 161)
          << "version " << version << ", hash of version " << listed;
    }
  }
  // Both entries match the one attribute present, so only the count can refuse them: 2 entries
  // against 1 attribute.
  AttributeOwner two =
      Owned(Attribute(ATSHashIndexV3Attribute::kOid, {IndexValue(nullptr, {}, {}, {v3, v3})}));
  ATSHashIndexV3Attribute index(two.get());
  EXPECT_EQ(Message([&] { index.VerifyUnsignedAttrValues(attributes); }),
            "161 _unsignedAttrValuesHashIndex.GetSize() > unsignedAttrCount");

  // An unsigned attribute with two values cannot be hashed in versions 2 and 3.
  AttributeOwner doubled = Owned(Attribute(TimeStampAttribute::kSignatureTimeStampOid, {m.token, m.token}));
  // release passes ownership to the stack, so the attribute is freed once, by the stack, and not
  // again by doubled.
  sk_X509_ATTRIBUTE_push(attributes, doubled.release());
  AttributeOwner one = Owned(Attribute(ATSHashIndexV2Attribute::kOid, {IndexValue(nullptr, {}, {}, {v2})}));
  ATSHashIndexV2Attribute v2Index(one.get());
  // The only listed hash, v2, matches the first attribute, and the call still fails. An attribute
  // that can't be hashed is therefore an error even when nothing in the index refers to it.
  EXPECT_EQ(chaintest::ErrorCode([&] { v2Index.VerifyUnsignedAttrValues(attributes); }), 109);
  sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
}

TEST(AtsHashIndex, ListedObjectsGetTheirProofOfExistence) {
  Material m;
  QORTsp2Lib::TspTimeStamp token;
  token.Decode(m.token);
  const std::unique_ptr<TimeStampAttribute> stamp =
      TimeStampAttribute::CreateFromTimeStamp(TimeStampAttribute::cptSignatureTimeStamp, token);
  std::vector<TimeStampAttribute> signatureStamps;
  signatureStamps.push_back(*stamp);
  const Bytes v3 = Digest(Cat({OidDer(TimeStampAttribute::kSignatureTimeStampOid), m.token}));
  // Lists the root but not the intermediate certificate, and the CRL but not the OCSP response, so
  // each kind has a listed object and an unlisted one to compare.
  AttributeOwner attribute =
      Owned(Attribute(ATSHashIndexV3Attribute::kOid,
                      {IndexValue(nullptr, {Digest(ReadBytes(mrvtest::FixturePath("root.der")))},
                                  {Digest(ReadBytes(mrvtest::FixturePath("int-crl.der")))}, {v3})}));
  ATSHashIndexV3Attribute index(attribute.get());
  ValidationDataStore store;
  const std::int64_t later = 2000000000, earlier = 1800000000;
  // Both certificates start with the later time. After AddPOE the listed root must have moved to
  // 1800000000 while the intermediate one stays at 2000000000, which shows that an earlier proof
  // replaces a later one and that unlisted objects are left alone.
  store.AddCertificatePOE(m.certificates[0], later);
  store.AddCertificatePOE(m.certificates[1], later);
  index.AddPOE(m.certificates, m.crls, m.responses, signatureStamps, {}, earlier, &store);
  std::int64_t time = 0;
  ASSERT_TRUE(store.FindCertificatePOE(m.certificates[1], time));  // root: listed
  EXPECT_EQ(time, earlier);
  ASSERT_TRUE(store.FindCertificatePOE(m.certificates[0], time));  // int: not listed
  EXPECT_EQ(time, later);
  ASSERT_TRUE(store.FindCrlPOE(m.crls[0].GetX509Crl(), time));
  EXPECT_EQ(time, earlier);
  // The response had no proof beforehand and isn't in the index, so there is nothing to find and
  // time keeps its old value unchecked.
  EXPECT_FALSE(store.FindOcspResponsePOE(m.responses[0], time));
  // The proof is looked up by the token itself, although AddPOE was given the attribute that wraps
  // it.
  ASSERT_TRUE(store.FindSignatureTimeStampPOE(token, time));
  EXPECT_EQ(time, earlier);
  EXPECT_EQ(Message([&] { index.AddPOE(m.certificates, m.crls, m.responses, {}, {}, earlier, nullptr); }),
            "102 pStore == NULL");
}

}  // namespace
