/*
 * Runs the typed attribute classes through Decode, SetValue, GetValue and Encode on hand-built
 * CK_ATTRIBUTE records, then packs some of them into an AttributeArray. No token or module is
 * involved: a raw record points into memory local to the test, and Encode hands back an
 * EncodedAttribute with a type and bytes of its own. The cases fix what happens at the edges, such
 * as unset, empty, short, malformed or unavailable values. An attribute is unset until SetValue or
 * a Decode that carries a value, and GetValue depends on that state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "certmgr/AttributeArray.h"
#include "certmgr/AttributeKinds.h"
#include "certmgr/Enums.h"

using namespace QORCertMgrc;
using namespace QORCertMgrc::Exceptions;

namespace {

// The record borrows the vector's storage, so the vector must outlive the record and keep its size
// meanwhile. The non-const reference keeps temporaries out, which is why the tests name each
// vector first.
CK_ATTRIBUTE Raw(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& bytes) {
  return CK_ATTRIBUTE{type, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
}

// Keeps the host's own width and byte order: with an 8-byte little-endian CK_ULONG, 2048 becomes
// 00 08 followed by six zero bytes.
std::vector<unsigned char> ULongBytes(CK_ULONG value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace

TEST(AttributeTest, UnsetAttributeCannotBeReadOrEncoded) {
  ByteArrayAttribute bytes(CKA_ID);
  EXPECT_FALSE(bytes.IsSet());
  try {
    bytes.GetValue();
    FAIL();
  } catch (const InvalidOperation& e) {
    EXPECT_EQ(e.GetMessage(), L"Attempted to get value of unset attribute");
  }
  EXPECT_THROW(bytes.Encode(), InvalidOperation);
  BoolAttribute flag(CKA_TOKEN);
  EXPECT_THROW(flag.Encode(), InvalidOperation);
}

// Both types are booleans and the byte is a valid one, so only the type mismatch can cause the
// refusal.
TEST(AttributeTest, DecodeOfAnotherTypeIsRejected) {
  std::vector<unsigned char> value = {1};
  BoolAttribute flag(CKA_TOKEN);
  CK_ATTRIBUTE raw = Raw(CKA_PRIVATE, value);
  try {
    flag.Decode(raw);
    FAIL();
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.GetCryptokiCode(), 0x12u);
    EXPECT_EQ(e.GetErrorNumber(), 0);
    // The text is compared letter for letter, so changing its spelling or case breaks this test.
    EXPECT_EQ(e.GetDescription(), L"INvalid argument to parameter pAttr");
  }
  EXPECT_FALSE(flag.IsSet());
}

// Decoding 2 and encoding again gives 1, so a round trip need not return the token's own byte.
TEST(AttributeTest, BoolDecodesAnyNonZeroByteAndEncodesOne) {
  std::vector<unsigned char> value = {2};
  BoolAttribute flag(CKA_SIGN);
  flag.Decode(Raw(CKA_SIGN, value));
  EXPECT_TRUE(flag.GetValue());
  EncodedAttribute encoded = flag.Encode();
  EXPECT_EQ(encoded.type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_SIGN));
  EXPECT_EQ(encoded.value, std::vector<unsigned char>{1});
}

TEST(AttributeTest, WideTextRoundTripsThroughUtf8WithoutTrimming) {
  WStringAttribute label(CKA_LABEL);
  label.SetValue(L"\u010dte\u0161ka");  // six letters, two outside ASCII
  EncodedAttribute encoded = label.Encode();
  // Four ASCII letters take one byte each and the other two take two each: 4 + 2 * 2 = 8.
  EXPECT_EQ(encoded.value.size(), 8u);
  WStringAttribute decoded(CKA_LABEL);
  CK_ATTRIBUTE raw = encoded.View();
  decoded.Decode(raw);
  EXPECT_EQ(decoded.GetValue(), L"\u010dte\u0161ka");

  // Blanks at the end are part of the value, so all five characters come back; each Decode here
  // replaces the value left by the one before.
  std::vector<unsigned char> padded = {'k', 'e', 'y', ' ', ' '};
  decoded.Decode(Raw(CKA_LABEL, padded));
  EXPECT_EQ(decoded.GetValue(), L"key  ");

  // The text ends at the first zero byte, so the 'c' behind it is lost.
  std::vector<unsigned char> withNul = {'a', 'b', 0, 'c'};
  decoded.Decode(Raw(CKA_LABEL, withNul));
  EXPECT_EQ(decoded.GetValue(), L"ab");

  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. The result is a set but empty
  // text: no exception, and not the earlier "ab".
  std::vector<unsigned char> invalid = {0xC3, 0x28};
  decoded.Decode(Raw(CKA_LABEL, invalid));
  EXPECT_TRUE(decoded.IsSet());
  EXPECT_EQ(decoded.GetValue(), L"");
}

TEST(AttributeTest, NumbersDatesAndEnumerationsUseTheNativeLayout) {
  ULongAttribute bits(CKA_MODULUS_BITS);
  std::vector<unsigned char> value = ULongBytes(2048);
  bits.Decode(Raw(CKA_MODULUS_BITS, value));
  EXPECT_EQ(bits.GetValue(), 2048u);
  EXPECT_EQ(bits.Encode().value, value);

  // A shorter value fills the low bytes only; nothing is read past it.
  std::vector<unsigned char> shortValue = {0x01, 0x02};
  bits.Decode(Raw(CKA_MODULUS_BITS, shortValue));
  // The expected number assumes a little-endian host: 0x01 + 0x02 * 256 = 513.
  EXPECT_EQ(bits.GetValue(), 0x0201u);

  EnumAttribute<KeyType::Type> keyType(CKA_KEY_TYPE);
  std::vector<unsigned char> ec = ULongBytes(CKK_EC);
  keyType.Decode(Raw(CKA_KEY_TYPE, ec));
  EXPECT_EQ(keyType.GetValue(), KeyType::Ec);
  // A number with no enumerator of its own passes through the enumeration unchanged instead of
  // being refused.
  std::vector<unsigned char> odd = ULongBytes(0x80000123);
  keyType.Decode(Raw(CKA_KEY_TYPE, odd));
  EXPECT_EQ(static_cast<CK_ULONG>(keyType.GetValue()), 0x80000123u);

  DateAttribute date(CKA_START_DATE);
  std::vector<unsigned char> text = {'2', '0', '2', '4', '0', '2', '2', '9'};
  date.Decode(Raw(CKA_START_DATE, text));
  // The fields of CK_DATE are bare digits without a terminating zero, so their lengths must be
  // given.
  EXPECT_EQ(std::string(date.GetValue().year, 4), "2024");
  EXPECT_EQ(std::string(date.GetValue().day, 2), "29");
  EXPECT_EQ(date.Encode().value, text);
}

TEST(AttributeTest, EnumVectorTakesWholeElementsOnly) {
  EnumVectorAttribute<MechanismType::Type> mechanisms(CKA_ALLOWED_MECHANISMS);
  std::vector<unsigned char> value = ULongBytes(CKM_RSA_PKCS);
  auto second = ULongBytes(CKM_RSA_PKCS_PSS);
  value.insert(value.end(), second.begin(), second.end());
  value.insert(value.end(), {0xAA, 0xBB});  // a partial third element
  // With an 8-byte CK_ULONG the value has 18 bytes: 18 / 8 gives two elements, and the two bytes
  // left over are dropped, so Encode returns 16.
  mechanisms.Decode(Raw(CKA_ALLOWED_MECHANISMS, value));
  ASSERT_EQ(mechanisms.GetValue().size(), 2u);
  EXPECT_EQ(mechanisms.GetValue()[1], MechanismType::RsaPkcsPss);
  EXPECT_EQ(mechanisms.Encode().value.size(), 2 * sizeof(CK_ULONG));

  std::vector<unsigned char> tooShort = {1, 2, 3};
  EnumVectorAttribute<MechanismType::Type> empty(CKA_ALLOWED_MECHANISMS);
  empty.Decode(Raw(CKA_ALLOWED_MECHANISMS, tooShort));
  EXPECT_TRUE(empty.IsSet());
  EXPECT_TRUE(empty.GetValue().empty());
  // An empty list encodes to no bytes, unlike an empty ByteArrayAttribute, whose Encode throws.
  EXPECT_TRUE(empty.Encode().value.empty());
}

TEST(AttributeTest, UnavailableOrEmptyValueKeepsThePresetValue) {
  EnumAttribute<ObjectClass::Class> objectClass(CKA_CLASS);
  objectClass.SetValue(ObjectClass::PrivateKey);
  // Differs from the preset PrivateKey, so a Decode that wrongly read it would show.
  CK_ULONG scratch = CKO_DATA;
  for (CK_ULONG length : {CK_ULONG{0}, CK_UNAVAILABLE_INFORMATION}) {
    CK_ATTRIBUTE raw{CKA_CLASS, &scratch, length};
    objectClass.Decode(raw);
    EXPECT_EQ(objectClass.GetValue(), ObjectClass::PrivateKey);
  }
  // Here the length is plausible and only the pointer is null, so checking the length alone is not
  // enough.
  CK_ATTRIBUTE noValue{CKA_CLASS, nullptr, sizeof(CK_ULONG)};
  objectClass.Decode(noValue);
  EXPECT_EQ(objectClass.GetValue(), ObjectClass::PrivateKey);

  // With no preset to keep, the attribute simply stays unset.
  ByteArrayAttribute unset(CKA_ID);
  CK_ATTRIBUTE unavailable{CKA_ID, nullptr, CK_UNAVAILABLE_INFORMATION};
  unset.Decode(unavailable);
  EXPECT_FALSE(unset.IsSet());
}

TEST(AttributeTest, EmptyByteArrayCannotBeEncoded) {
  ByteArrayAttribute id(CKA_ID);
  // This counts as setting a value, so Encode fails with a StdLibException and not with the
  // InvalidOperation of an unset attribute.
  id.SetValue({});
  try {
    id.Encode();
    FAIL();
  } catch (const qorstd::StdLibException& e) {
    EXPECT_EQ(e.GetErrorNumber(), 100);
  }
}

TEST(AttributeTest, NestedTemplatesAreNotImplemented) {
  AttributeVectorAttribute wrapTemplate(CKA_WRAP_TEMPLATE);
  try {
    // The attribute was never set, yet the answer is NotImplemented: no value can make this call
    // succeed.
    wrapTemplate.Encode();
    FAIL();
  } catch (const NotImplemented& e) {
    EXPECT_EQ(e.GetWhat(), L"AttributeVectorAttribute::Encode");
  }
  CK_ATTRIBUTE empty{CKA_WRAP_TEMPLATE, nullptr, 0};
  EXPECT_NO_THROW(wrapTemplate.Decode(empty));
  // One zeroed CK_ATTRIBUTE is already content, so Decode refuses it, while the empty record above
  // passes.
  std::vector<unsigned char> content(sizeof(CK_ATTRIBUTE), 0);
  try {
    wrapTemplate.Decode(Raw(CKA_WRAP_TEMPLATE, content));
    FAIL();
  } catch (const NotImplemented& e) {
    EXPECT_EQ(e.GetWhat(), L"AttributeVectorAttribute::Decode");
  }
}

TEST(AttributeTest, CloneIsIndependent) {
  ByteArrayAttribute id(CKA_ID);
  id.SetValue({1, 2, 3});
  std::unique_ptr<AttributeBase> copy = id.Clone();
  id.SetValue({9});
  // Clone returns the base type; the cast shows that the copy kept its concrete class.
  auto* typed = dynamic_cast<ByteArrayAttribute*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetType(), static_cast<CK_ATTRIBUTE_TYPE>(CKA_ID));
  EXPECT_EQ(std::vector<unsigned char>(typed->GetValue()), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_FALSE(BoolAttribute(CKA_SIGN).Clone()->IsSet());
}

TEST(AttributeArrayTest, EncodesTheTemplateInOrder) {
  EnumAttribute<ObjectClass::Class> objectClass(CKA_CLASS);
  objectClass.SetValue(ObjectClass::Certificate);
  ByteArrayAttribute id(CKA_ID);
  id.SetValue({0x01, 0x02});
  // The array takes plain pointers and follows their order.
  AttributeArray array({&objectClass, &id});
  ASSERT_EQ(array.Count(), 2u);
  EXPECT_EQ(array.Data()[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_CLASS));
  EXPECT_EQ(*static_cast<CK_ULONG*>(array.Data()[0].pValue), static_cast<CK_ULONG>(CKO_CERTIFICATE));
  EXPECT_EQ(array.Data()[1].ulValueLen, 2u);
  EXPECT_EQ(static_cast<unsigned char*>(array.Data()[1].pValue)[1], 0x02);

  AttributeArray empty(std::vector<AttributeBase*>{});
  EXPECT_EQ(empty.Count(), 0u);
  // No attributes give a null pointer with count 0, not a pointer to an empty buffer.
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(AttributeArrayTest, UnsetAttributeFailsTheWholeArray) {
  ByteArrayAttribute id(CKA_ID);
  id.SetValue({1});
  BoolAttribute unset(CKA_SIGN);
  // Encoding happens in the constructor, so the unset second attribute throws there and no
  // half-filled template comes to exist, although the first one is valid.
  EXPECT_THROW(AttributeArray({&id, &unset}), InvalidOperation);
}
