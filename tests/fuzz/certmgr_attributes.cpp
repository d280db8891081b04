// PKCS#11 attribute values from a token decoded into each typed attribute kind, then
// encoded and decoded again: the second reading must give the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "certmgr/AttributeKinds.h"
#include "certmgr/Enums.h"
#include "certmgr/TextConversion.h"
#include "foundation/qorstd/QORException.h"

namespace {

using namespace QORCertMgrc;

// Decodes `raw`, and when a value was taken checks that its own encoding reads back alike.
template <typename Kind>
void RoundTrip(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& raw) {
  Kind first(type);
  std::vector<unsigned char> copy(raw);
  CK_ATTRIBUTE attribute{type, copy.empty() ? nullptr : copy.data(), static_cast<CK_ULONG>(copy.size())};
  first.Decode(attribute);
  if (!first.IsSet()) return;
  std::unique_ptr<AttributeBase> clone = first.Clone();
  EncodedAttribute encoded;
  try {
    encoded = clone->Encode();
  } catch (const qorstd::QORException&) {
    return;  // an empty byte array cannot be encoded
  }
  if (encoded.type != type) std::abort();
  Kind second(type);
  second.Decode(encoded.View());
  if (!second.IsSet() && !encoded.value.empty()) std::abort();
  if (second.IsSet() && !(second.GetValue() == first.GetValue())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::vector<unsigned char> raw(data, data + size);
  try {
    RoundTrip<ByteArrayAttribute>(CKA_VALUE, raw);
    RoundTrip<WStringAttribute>(CKA_LABEL, raw);
    RoundTrip<BoolAttribute>(CKA_TOKEN, raw);
    RoundTrip<ULongAttribute>(CKA_MODULUS_BITS, raw);
    RoundTrip<DateAttribute>(CKA_START_DATE, raw);
    RoundTrip<EnumAttribute<KeyType::Type>>(CKA_KEY_TYPE, raw);
    RoundTrip<EnumVectorAttribute<MechanismType::Type>>(CKA_ALLOWED_MECHANISMS, raw);
  } catch (const qorstd::QORException&) {
    std::abort();  // decoding token bytes into these kinds never throws
  }
  try {
    AttributeVectorAttribute nested(CKA_WRAP_TEMPLATE);
    std::vector<unsigned char> copy(raw);
    nested.Decode(CK_ATTRIBUTE{CKA_WRAP_TEMPLATE, copy.empty() ? nullptr : copy.data(),
                               static_cast<CK_ULONG>(copy.size())});
  } catch (const qorstd::QORException&) {
  }
  (void)FixedFieldToWide(data, size);
  (void)FixedFieldToNarrow(data, size);
  return 0;
}
