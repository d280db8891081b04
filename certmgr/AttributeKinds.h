/*
 * Defines the concrete attribute kinds, each pairing a C++ value type with its raw Cryptoki form.
 * The class template they derive from keeps the value and the set flag and drives encoding and
 * decoding; a kind supplies the byte conversion, a Clone and, where the size is constant, a
 * FixedLength. Kinds that do not override FixedLength report 0, meaning variable length. The
 * numeric and enum kinds share EncodeULong and DecodeULong, so they agree on byte order and on
 * short values.
 */
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "certmgr/Attribute.h"
#include "foundation/qorstd/QORArray.h"
#include "foundation/qorstd/QORString.h"

namespace QORCertMgrc {

// CK_DATE: four year digits, two month digits, two day digits.
struct Date {
  // The fields hold characters without a terminating NUL, so they cannot be used as C strings. A
  // default date is all NULs.
  char year[4] = {};
  char month[2] = {};
  char day[2] = {};

  // Comparing raw memory works because the struct consists only of char arrays and has no padding;
  // a member of another type could break that.
  bool operator==(const Date& other) const { return std::memcmp(this, &other, sizeof(Date)) == 0; }
};
// DateAttribute copies the struct to and from the token's bytes as one block, so its size has to
// match CK_DATE.
static_assert(sizeof(Date) == sizeof(CK_DATE));

// Raw helpers shared by the kinds that hold one CK_ULONG.
std::vector<unsigned char> EncodeULong(CK_ULONG value);
// A value shorter than a CK_ULONG fills the low bytes (machine order) of a zero value.
CK_ULONG DecodeULong(const unsigned char* bytes, CK_ULONG length);

class ByteArrayAttribute : public Attribute<qorstd::QORArray<unsigned char>> {
 public:
  using Attribute::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override {
    // The copy constructor carries over type, set flag and value, so the clone of an unset
    // attribute is unset too.
    return std::make_unique<ByteArrayAttribute>(*this);
  }

 protected:
  // An empty array cannot be encoded: StdLibException 100.
  std::vector<unsigned char> EncodeValue() const override;
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override;
};

// UTF-8 on the token; the text ends at the first NUL and is not trimmed.
class WStringAttribute : public Attribute<qorstd::QORBasicString<wchar_t>> {
 public:
  using Attribute::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override { return std::make_unique<WStringAttribute>(*this); }

 protected:
  std::vector<unsigned char> EncodeValue() const override;
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override;
};

class BoolAttribute : public Attribute<bool> {
 public:
  using Attribute::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override { return std::make_unique<BoolAttribute>(*this); }
  // A CK_BBOOL is one byte, whatever the size of the C++ bool.
  CK_ULONG FixedLength() const override { return sizeof(CK_BBOOL); }

 protected:
  std::vector<unsigned char> EncodeValue() const override {
    // The braces make a vector holding this one byte, not a vector of that length.
    return {static_cast<unsigned char>(value_ ? 1 : 0)};
  }
  // Any nonzero first byte counts as true and further bytes are ignored. Reading bytes[0] relies
  // on Decode having turned away values of length 0.
  void DecodeValue(const unsigned char* bytes, CK_ULONG) override { value_ = bytes[0] != 0; }
};

class ULongAttribute : public Attribute<CK_ULONG> {
 public:
  using Attribute::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override { return std::make_unique<ULongAttribute>(*this); }
  CK_ULONG FixedLength() const override { return sizeof(CK_ULONG); }

 protected:
  std::vector<unsigned char> EncodeValue() const override { return EncodeULong(value_); }
  // Accepts lengths other than FixedLength: short values are widened with zeros and long ones cut.
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override {
    value_ = DecodeULong(bytes, length);
  }
};

class DateAttribute : public Attribute<Date> {
 public:
  using Attribute::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override { return std::make_unique<DateAttribute>(*this); }
  CK_ULONG FixedLength() const override { return sizeof(Date); }

 protected:
  std::vector<unsigned char> EncodeValue() const override;
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override;
};

// Travels as a full CK_ULONG whatever the underlying type of E. The base class depends on E, so
// its members have to be reached through this->.
template <typename E>
class EnumAttribute : public Attribute<E> {
 public:
  using Attribute<E>::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override { return std::make_unique<EnumAttribute>(*this); }
  CK_ULONG FixedLength() const override { return sizeof(CK_ULONG); }

 protected:
  std::vector<unsigned char> EncodeValue() const override {
    return EncodeULong(static_cast<CK_ULONG>(this->value_));
  }
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override {
    // The number is cast without a check against the enumerators of E, so callers can meet values
    // that have no name there.
    this->value_ = static_cast<E>(DecodeULong(bytes, length));
  }
};

// A list of CK_ULONG values (CKA_ALLOWED_MECHANISMS).
template <typename E>
class EnumVectorAttribute : public Attribute<std::vector<E>> {
 public:
  using Attribute<std::vector<E>>::Attribute;
  std::unique_ptr<AttributeBase> Clone() const override {
    return std::make_unique<EnumVectorAttribute>(*this);
  }

 protected:
  // Packs the elements back to back in list order: with an 8-byte CK_ULONG, three elements give 24
  // bytes. An empty list gives an empty block instead of throwing as ByteArrayAttribute does.
  std::vector<unsigned char> EncodeValue() const override {
    std::vector<unsigned char> out;
    out.reserve(this->value_.size() * sizeof(CK_ULONG));
    for (E element : this->value_) {
      auto bytes = EncodeULong(static_cast<CK_ULONG>(element));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
  }
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override {
    // The division drops an incomplete last element: with an 8-byte CK_ULONG, 20 bytes give two
    // elements and the last 4 bytes are ignored. Fewer than 8 bytes give an empty list that still
    // counts as set.
    std::vector<E> elements(length / sizeof(CK_ULONG));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // DecodeULong copies the bytes, so the token's block need not be aligned for CK_ULONG.
      elements[i] = static_cast<E>(DecodeULong(bytes + i * sizeof(CK_ULONG), sizeof(CK_ULONG)));
    }
    // The old list is replaced only once the new one is complete.
    this->value_ = std::move(elements);
  }
};

// A nested template (CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE): not supported, both
// directions throw NotImplemented when a value is involved.
class AttributeVectorAttribute : public Attribute<std::vector<std::shared_ptr<AttributeBase>>> {
 public:
  using Attribute::Attribute;
  // Unlike the other kinds this cannot rely on the copy constructor, which would share the
  // elements between both lists.
  std::unique_ptr<AttributeBase> Clone() const override;
  EncodedAttribute Encode() const override;

 protected:
  // Pure virtual in the template, so this and DecodeValue need a body for the class to be
  // instantiated, even though they only throw.
  std::vector<unsigned char> EncodeValue() const override;
  void DecodeValue(const unsigned char* bytes, CK_ULONG length) override;
};

}  // namespace QORCertMgrc
