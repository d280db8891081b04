#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "certmgr/Exceptions.h"
#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

// One attribute in its raw Cryptoki form, owning its value block.
struct EncodedAttribute {
  CK_ATTRIBUTE_TYPE type = 0;
  std::vector<unsigned char> value;

  CK_ATTRIBUTE View() {
    return CK_ATTRIBUTE{type, value.empty() ? nullptr : value.data(), static_cast<CK_ULONG>(value.size())};
  }
};

// A typed PKCS#11 attribute: its type, whether a value is present, and the value.
class AttributeBase {
 public:
  explicit AttributeBase(CK_ATTRIBUTE_TYPE type) : type_(type) {}
  AttributeBase(const AttributeBase&) = default;
  AttributeBase& operator=(const AttributeBase&) = default;
  virtual ~AttributeBase() = default;

  // The raw value; an unset attribute throws InvalidOperation.
  virtual EncodedAttribute Encode() const = 0;
  // Takes a value delivered by a token. A length of 0 or CK_UNAVAILABLE_INFORMATION
  // (or no value pointer) changes nothing.
  virtual void Decode(const CK_ATTRIBUTE& attribute) = 0;
  virtual std::unique_ptr<AttributeBase> Clone() const = 0;
  // The size of the raw value for fixed-size kinds; 0 for variable-length kinds.
  virtual CK_ULONG FixedLength() const { return 0; }

  CK_ATTRIBUTE_TYPE GetType() const { return type_; }
  bool IsSet() const { return set_; }

 protected:
  // The shared part of Decode: true when the attribute carries a usable value.
  bool CheckDecodable(const CK_ATTRIBUTE& attribute) const;
  [[noreturn]] static void ThrowUnset();

  CK_ATTRIBUTE_TYPE type_;
  bool set_ = false;
};

template <typename T>
class Attribute : public AttributeBase {
 public:
  using ValueType = T;
  explicit Attribute(CK_ATTRIBUTE_TYPE type) : AttributeBase(type), value_() {}

  const T& GetValue() const {
    if (!set_) ThrowUnset();
    return value_;
  }
  void SetValue(T value) {
    value_ = std::move(value);
    set_ = true;
  }

  EncodedAttribute Encode() const override {
    if (!set_) ThrowUnset();
    return EncodedAttribute{type_, EncodeValue()};
  }

  void Decode(const CK_ATTRIBUTE& attribute) override {
    if (!CheckDecodable(attribute)) return;
    DecodeValue(static_cast<const unsigned char*>(attribute.pValue), attribute.ulValueLen);
    set_ = true;
  }

 protected:
  virtual std::vector<unsigned char> EncodeValue() const = 0;
  virtual void DecodeValue(const unsigned char* bytes, CK_ULONG length) = 0;

  T value_;
};

}  // namespace QORCertMgrc
