/*
 * Converts attribute values between their C++ types and the raw bytes of a Cryptoki attribute.
 * Decode in the class template first passes through CheckDecodable, then hands pointer and length
 * to the DecodeValue of the kind, and marks the attribute set only after that returns. Encode goes
 * the other way and refuses an unset attribute before it calls EncodeValue. Nested templates are
 * the exception: they can be cloned, but not converted.
 */
#include <algorithm>

#include "certmgr/AttributeKinds.h"
#include "certmgr/TextConversion.h"

namespace QORCertMgrc {

using namespace Exceptions;

// The type is compared first, so a wrong type throws even when there is no value. On false, Decode
// returns early and the attribute keeps its earlier value and state.
bool AttributeBase::CheckDecodable(const CK_ATTRIBUTE& attribute) const {
  if (attribute.type != type_) throw InvalidArgument(CKR_ATTRIBUTE_TYPE_INVALID, nullptr, L"pAttr");
  if (attribute.ulValueLen == 0 || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
  // A length without a value block is nothing to take either.
  return attribute.pValue != nullptr;
}

void AttributeBase::ThrowUnset() { throw InvalidOperation(L"Attempted to get value of unset attribute"); }

std::vector<unsigned char> EncodeULong(CK_ULONG value) {
  std::vector<unsigned char> out(sizeof(CK_ULONG));
  std::memcpy(out.data(), &value, sizeof(CK_ULONG));
  return out;
}

// The copy is capped at the size of a CK_ULONG, so extra bytes are ignored. On a little-endian
// machine the two bytes 2A 01 give 0x012A, which is 298.
CK_ULONG DecodeULong(const unsigned char* bytes, CK_ULONG length) {
  CK_ULONG value = 0;
  std::memcpy(&value, bytes, std::min<CK_ULONG>(length, sizeof(CK_ULONG)));
  return value;
}

std::vector<unsigned char> ByteArrayAttribute::EncodeValue() const {
  if (value_.empty()) qorstd::ThrowStdLibException(qorstd::StdLibException::kOutOfBounds, nullptr);
  return std::vector<unsigned char>(value_.begin(), value_.end());
}

void ByteArrayAttribute::DecodeValue(const unsigned char* bytes, CK_ULONG length) {
  value_.assign(bytes, bytes + length);
}

// No terminating NUL is added. An empty string gives an empty block, which View presents as a null
// pointer with length 0.
std::vector<unsigned char> WStringAttribute::EncodeValue() const {
  std::string utf8 = WideToUtf8(value_);
  return std::vector<unsigned char>(utf8.begin(), utf8.end());
}

void WStringAttribute::DecodeValue(const unsigned char* bytes, CK_ULONG length) {
  value_ = Utf8ToWide(bytes, length);
}

std::vector<unsigned char> DateAttribute::EncodeValue() const {
  std::vector<unsigned char> out(sizeof(Date));
  std::memcpy(out.data(), &value_, sizeof(Date));
  return out;
}

// Starts from a zeroed date, so a short value leaves no remains of the old one: the four bytes
// "2024" set the year and leave month and day as NULs.
void DateAttribute::DecodeValue(const unsigned char* bytes, CK_ULONG length) {
  Date date;
  std::memcpy(&date, bytes, std::min<CK_ULONG>(length, sizeof(Date)));
  value_ = date;
}

// Clones each element, since copying the shared pointers would leave both lists changing the same
// attributes. The new object is built from the type alone, so the set flag is copied by hand; null
// elements stay null.
std::unique_ptr<AttributeBase> AttributeVectorAttribute::Clone() const {
  auto copy = std::make_unique<AttributeVectorAttribute>(type_);
  copy->set_ = set_;
  for (const auto& element : value_) {
    copy->value_.push_back(element ? std::shared_ptr<AttributeBase>(element->Clone()) : nullptr);
  }
  return copy;
}

// Replaces the Encode of the template, so even an unset list throws NotImplemented here, not
// InvalidOperation.
EncodedAttribute AttributeVectorAttribute::Encode() const {
  throw NotImplemented(L"AttributeVectorAttribute::Encode");
}

std::vector<unsigned char> AttributeVectorAttribute::EncodeValue() const {
  throw NotImplemented(L"AttributeVectorAttribute::Encode");
}

// Reached only with a usable value, because Decode returns earlier for an empty or unavailable
// one. The throw leaves the set flag as it was.
void AttributeVectorAttribute::DecodeValue(const unsigned char*, CK_ULONG) {
  throw NotImplemented(L"AttributeVectorAttribute::Decode");
}

}  // namespace QORCertMgrc
