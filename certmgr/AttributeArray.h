#pragma once

#include <vector>

#include "certmgr/Attribute.h"

namespace QORCertMgrc {

// A CK_ATTRIBUTE array built from a template, one entry per attribute in order,
// owning the value blocks. When an attribute cannot be encoded the exception
// propagates and nothing stays allocated.
class AttributeArray {
 public:
  explicit AttributeArray(const std::vector<AttributeBase*>& attributes);
  AttributeArray(const AttributeArray&) = delete;
  AttributeArray& operator=(const AttributeArray&) = delete;

  CK_ATTRIBUTE* Data() { return array_.empty() ? nullptr : array_.data(); }
  CK_ULONG Count() const { return static_cast<CK_ULONG>(array_.size()); }

 private:
  std::vector<EncodedAttribute> encoded_;
  std::vector<CK_ATTRIBUTE> array_;
};

}  // namespace QORCertMgrc
