#pragma once

#include <memory>

#include "QORCrypt2/src/cms/SignedCms.h"
#include "api/HandleRegistry.h"

namespace MrvApi {

// A CMS (kind 3) or CAdES (kind 4) handle: one decoded signature, read only.
template <HandleKind RecordKind>
class SignedDataRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = RecordKind;

  explicit SignedDataRecord(std::unique_ptr<QORCrypt2Lib::SignedCms> container)
      : HandleRecord(kKind), container_(std::move(container)) {}

  QORCrypt2Lib::SignedCms& Get() { return *container_; }

 private:
  std::unique_ptr<QORCrypt2Lib::SignedCms> container_;
};

using CmsRecord = SignedDataRecord<HandleKind::kCms>;
using CadesRecord = SignedDataRecord<HandleKind::kCades>;

}  // namespace MrvApi
