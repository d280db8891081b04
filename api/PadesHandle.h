#pragma once

#include <memory>

#include "api/HandleRegistry.h"
#include "pades/SignedPades.h"

namespace MrvApi {

// A PAdES handle: one opened PDF document with its listed signatures, read only.
class PadesRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kPades;

  PadesRecord(std::unique_ptr<QORPades2Lib::SignedPades> document, bool signaturesPresent)
      : HandleRecord(kKind), document_(std::move(document)), signaturesPresent_(signaturesPresent) {}

  QORPades2Lib::SignedPades& Get() { return *document_; }
  bool SignaturesPresent() const { return signaturesPresent_; }

 private:
  std::unique_ptr<QORPades2Lib::SignedPades> document_;
  bool signaturesPresent_;
};

}  // namespace MrvApi
