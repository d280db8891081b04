#include "certmgr/AttributeArray.h"

namespace QORCertMgrc {

AttributeArray::AttributeArray(const std::vector<AttributeBase*>& attributes) {
  encoded_.reserve(attributes.size());
  for (const AttributeBase* attribute : attributes) {
    if (attribute == nullptr) throw Exceptions::InvalidArgument(0, L"attribute == NULL", L"template");
    encoded_.push_back(attribute->Encode());
  }
  // The views point into encoded_, which no longer grows.
  array_.reserve(encoded_.size());
  for (EncodedAttribute& entry : encoded_) array_.push_back(entry.View());
}

}  // namespace QORCertMgrc
