/*
 * Checks the ASN.1 encoding of signature policy identifiers and policy documents. Identifiers are
 * built by the library and compared with DER assembled by hand, so a change of tag, order or
 * optional field is caught. Policy documents take the opposite path: bytes generated by the
 * openssl command are decoded and must encode back unchanged. The byte helpers Concat and HashPart
 * supply the pieces that the expected encodings share.
 */
#include <gtest/gtest.h>
#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include <fstream>

#include "ext2_testpki.h"
#include "opensslext/att_sigpolicy_doc.h"
#include "opensslext/att_sigpolicyid.h"

using namespace ext2test;

namespace {

using PolicyIdPtr = Owner<ESI_SIGNATURE_POLICY_IDENTIFIER, ESI_SIGNATURE_POLICY_IDENTIFIER_free>;

Bytes Der(const ESI_SIGNATURE_POLICY_IDENTIFIER* value) {
  unsigned char* der = nullptr;
  int length = i2d_ESI_SIGNATURE_POLICY_IDENTIFIER(value, &der);
  // A negative length from a failed encoding becomes an empty vector, which then fails the
  // comparison instead of forming a bad range.
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Creation receives only a pointer to the hash, without a length, so the buffer must be as long as
// a SHA-256 digest, 32 bytes.
const Bytes kHash(32, 0x11);
const Bytes kPolicyOid = {0x06, 0x03, 0x2A, 0x03, 0x04};  // 1.2.3.4
// The length 0x0B is 11, which the OID element fills completely (2 + 9). The algorithm is
// therefore expected without a NULL parameter.
const Bytes kSha256Alg = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// The length 0x2F is 47: 13 bytes of algorithm, 2 of header and 32 of hash.
Bytes HashPart() { return Concat({{0x30, 0x2F}, kSha256Alg, {0x04, 0x20}, kHash}); }

}  // namespace

TEST(SignaturePolicyIdentifier, PolicyAndHashOnly) {
  PolicyIdPtr id(
      QOR_Attr_SignaturePolicyIdentifier_Create("1.2.3.4", EVP_sha256(), kHash.data(), nullptr, nullptr));
  ASSERT_TRUE(id);
  Bytes body = Concat({kPolicyOid, HashPart()});
  // The body is 5 + 49 = 54 bytes. A single length byte is correct only below 128, so larger
  // contents would need the long form.
  EXPECT_EQ(Der(id.get()), Concat({{0x30, static_cast<unsigned char>(body.size())}, body}));
  EXPECT_EQ(id->type, 0);
  // Without qualifiers the optional field stays null. An empty list would add an empty SEQUENCE to
  // the encoding.
  EXPECT_EQ(id->value.signaturePolicyId->sigPolicyQualifiers, nullptr);
}

TEST(SignaturePolicyIdentifier, UriQualifier) {
  PolicyIdPtr id(QOR_Attr_SignaturePolicyIdentifier_Create("1.2.3.4", EVP_sha256(), kHash.data(),
                                                           "http://p.example/", nullptr));
  ASSERT_TRUE(id);
  auto* qualifiers = id->value.signaturePolicyId->sigPolicyQualifiers;
  ASSERT_EQ(sk_ESI_SIG_POLICY_QUALIFIER_INFO_num(qualifiers), 1);
  std::string parsed = Asn1Parse(Der(id.get()));
  // The parser prints the OID by its registered name, so the check does not depend on byte
  // offsets.
  EXPECT_NE(parsed.find("id-smime-spq-ets-sqt-uri"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("IA5STRING         :http://p.example/"), std::string::npos) << parsed;
}

TEST(SignaturePolicyIdentifier, UriThenUserNotice) {
  PolicyIdPtr id(QOR_Attr_SignaturePolicyIdentifier_Create("1.2.3.4", EVP_sha256(), kHash.data(), "http://p/",
                                                           "Notice"));
  ASSERT_TRUE(id);
  Bytes der = Der(id.get());
  // The length 0x18 is 24: 13 bytes for the OID element and 11 for the string, which is 2 of
  // header and the 9 characters of the URI.
  Bytes uriInfo =
      Concat({{0x30, 0x18, 0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x05, 0x01},
              {0x16, 0x09, 'h', 't', 't', 'p', ':', '/', '/', 'p', '/'}});
  // The length 0x17 is 23: 13 bytes for the OID and 10 for a nested SEQUENCE, whose 8 bytes hold
  // the 6 letters with their header.
  Bytes noticeInfo =
      Concat({{0x30, 0x17, 0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x05, 0x02},
              {0x30, 0x08, 0x0C, 0x06, 'N', 'o', 't', 'i', 'c', 'e'}});
  Bytes qualifiers =
      Concat({{0x30, static_cast<unsigned char>(uriInfo.size() + noticeInfo.size())}, uriInfo, noticeInfo});
  // The qualifiers take 2 + 26 + 25 = 53 bytes, so the body has 5 + 49 + 53 = 107 and still fits
  // the short length form.
  Bytes body = Concat({kPolicyOid, HashPart(), qualifiers});
  EXPECT_EQ(der, Concat({{0x30, static_cast<unsigned char>(body.size())}, body}));
  // And it decodes back to the same qualifiers.
  const unsigned char* p = der.data();
  PolicyIdPtr back(d2i_ESI_SIGNATURE_POLICY_IDENTIFIER(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(back);
  // The URI comes first, so the notice is at index 1.
  auto* info = sk_ESI_SIG_POLICY_QUALIFIER_INFO_value(back->value.signaturePolicyId->sigPolicyQualifiers, 1);
  EXPECT_EQ(ASN1_STRING_length(info->sigQualifier.spUserNotice->exptext), 6);
}

// The policy must be a dotted OID, so even the well-known name sha256 is refused. The other calls
// each leave out one required argument.
TEST(SignaturePolicyIdentifier, BadArguments) {
  EXPECT_FALSE(PolicyIdPtr(
      QOR_Attr_SignaturePolicyIdentifier_Create("sha256", EVP_sha256(), kHash.data(), nullptr, nullptr)));
  EXPECT_FALSE(PolicyIdPtr(
      QOR_Attr_SignaturePolicyIdentifier_Create(nullptr, EVP_sha256(), kHash.data(), nullptr, nullptr)));
  EXPECT_FALSE(PolicyIdPtr(
      QOR_Attr_SignaturePolicyIdentifier_Create("1.2.3.4", nullptr, kHash.data(), nullptr, nullptr)));
  EXPECT_FALSE(PolicyIdPtr(
      QOR_Attr_SignaturePolicyIdentifier_Create("1.2.3.4", EVP_sha256(), nullptr, nullptr, nullptr)));
}

TEST(SignaturePolicyIdentifier, ImpliedAndUnknownQualifierDecode) {
  const Bytes implied = {0x05, 0x00};
  const unsigned char* p = implied.data();
  PolicyIdPtr id(d2i_ESI_SIGNATURE_POLICY_IDENTIFIER(nullptr, &p, 2));
  ASSERT_TRUE(id);
  // An encoded NULL selects the second alternative, the implied policy. Type 0, seen earlier, is
  // the explicit one.
  EXPECT_EQ(id->type, 1);
  // A qualifier of another kind keeps its value as ANY and encodes back unchanged.
  Bytes other = Concat({{0x30, 0x0A, 0x06, 0x03, 0x2A, 0x03, 0x05}, {0x02, 0x03, 0x01, 0x00, 0x01}});
  // The previous decoding advanced p, so it has to be pointed at the new bytes.
  p = other.data();
  Owner<ESI_SIG_POLICY_QUALIFIER_INFO, ESI_SIG_POLICY_QUALIFIER_INFO_free> info(
      d2i_ESI_SIG_POLICY_QUALIFIER_INFO(nullptr, &p, static_cast<long>(other.size())));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sigQualifier.other->type, V_ASN1_INTEGER);
  unsigned char* der = nullptr;
  int length = i2d_ESI_SIG_POLICY_QUALIFIER_INFO(info.get(), &der);
  EXPECT_EQ(Bytes(der, der + length), other);
  OPENSSL_free(der);
}

TEST(SignaturePolicyDocument, CommitmentTypeFieldOfApplicationIsExplicit) {
  ESI_COMMITMENT_TYPE* type = static_cast<ESI_COMMITMENT_TYPE*>(
      static_cast<void*>(ASN1_item_new(ASN1_ITEM_rptr(ESI_COMMITMENT_TYPE))));
  // A new item already holds a placeholder identifier, which is released before the pointer is
  // overwritten.
  ASN1_OBJECT_free(type->identifier);
  type->identifier = OBJ_txt2obj("1.2.3", 1);
  type->fieldOfApplication = ASN1_UTF8STRING_new();
  ASN1_STRING_set(type->fieldOfApplication, "abc", 3);
  unsigned char* der = nullptr;
  int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(type), &der, ASN1_ITEM_rptr(ESI_COMMITMENT_TYPE));
  // The explicit tag A0 wraps the complete string, so its own tag 0C survives: 5 = 2 + 3 inside,
  // and 4 + 7 = 11 = 0x0B outside. The inner tag lets the decoder tell which string type was used,
  // as checked below.
  Bytes expected = {0x30, 0x0B, 0x06, 0x02, 0x2A, 0x03, 0xA0, 0x05, 0x0C, 0x03, 'a', 'b', 'c'};
  EXPECT_EQ(Bytes(der, der + length), expected);
  // Decoding moves p, while der keeps the address that must be freed later.
  const unsigned char* p = der;
  ASN1_VALUE* back = ASN1_item_d2i(nullptr, &p, length, ASN1_ITEM_rptr(ESI_COMMITMENT_TYPE));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(reinterpret_cast<ESI_COMMITMENT_TYPE*>(back)->fieldOfApplication->type, V_ASN1_UTF8STRING);
  ASN1_item_free(back, ASN1_ITEM_rptr(ESI_COMMITMENT_TYPE));
  OPENSSL_free(der);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(type), ASN1_ITEM_rptr(ESI_COMMITMENT_TYPE));
}

TEST(SignaturePolicyDocument, DecodesAndEncodesBackUnchanged) {
  // A minimal RFC 3125 policy: hash algorithm, info (id, date, issuer, field of
  // application, validation policy with a signing period, empty common rules and one
  // commitment rule), and a policy hash.
  const std::string conf = R"(asn1 = SEQUENCE:policy
[policy]
alg = SEQUENCE:alg
info = SEQUENCE:info
hash = FORMAT:HEX,OCTETSTRING:00112233
[alg]
oid = OID:sha256
[info]
id = OID:1.2.3.4.5
date = GENERALIZEDTIME:20200101000000Z
issuer = SEQUENCE:issuer
field = UTF8:Testing
svp = SEQUENCE:svp
[issuer]
uri = IMPLICIT:6,IA5STRING:http://policy.example/
[svp]
period = SEQUENCE:period
common = SEQUENCE:empty
rules = SEQUENCE:rules
[period]
nb = GENERALIZEDTIME:20200101000000Z
[empty]
[rules]
rule = SEQUENCE:rule
[rule]
types = SEQUENCE:types
[types]
t = SEQUENCE:ctype
[ctype]
id = OID:1.2.840.113549.1.9.16.6.1
)";
  const std::string confPath = TempPath("policy") + ".cnf";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // openssl reads it.
  std::ofstream(confPath) << conf;
  const std::string derPath = TempPath("policy") + ".der";
  int status = -1;
  Shell("openssl asn1parse -genconf " + confPath + " -out " + derPath + " -noout 2>&1", &status);
  ASSERT_EQ(status, 0);
  Bytes der = ReadBytes(derPath);
  const unsigned char* p = der.data();
  Owner<ESI_SIGNATURE_POLICY, ESI_SIGNATURE_POLICY_free> policy(
      d2i_ESI_SIGNATURE_POLICY(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(policy);
  // The policy's OID is not registered, so it has no NID. It was still decoded, as the identical
  // encoding below shows.
  EXPECT_EQ(OBJ_obj2nid(policy->signPolicyInfo->signPolicyIdentifier), NID_undef);
  EXPECT_EQ(sk_ESI_COMMITMENT_RULE_num(policy->signPolicyInfo->signatureValidationPolicy->commitmentRules),
            1);
  // A null pointer makes the encoder allocate the buffer, which is then ours to free.
  unsigned char* out = nullptr;
  int length = i2d_ESI_SIGNATURE_POLICY(policy.get(), &out);
  EXPECT_EQ(Bytes(out, out + length), der);
  OPENSSL_free(out);
  // The same bytes must also decode when read from a BIO.
  BioPtr bio = MemBio(der);
  Owner<ESI_SIGNATURE_POLICY, ESI_SIGNATURE_POLICY_free> viaBio(
      d2i_ESI_SIGNATURE_POLICY_bio(bio.get(), nullptr));
  EXPECT_TRUE(viaBio);
}
