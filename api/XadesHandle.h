#pragma once

#include <memory>

#include "QORCryptXML/src/xml/SignedXml.h"
#include "api/HandleRegistry.h"

namespace MrvApi {

// An XAdES handle (kind 7): one loaded XML document with its signatures, read only.
class XadesRecord : public HandleRecord {
 public:
  static constexpr HandleKind kKind = HandleKind::kXades;

  explicit XadesRecord(std::unique_ptr<QORCryptXmlLib::SignedXml> document)
      : HandleRecord(kKind), document_(std::move(document)) {}

  QORCryptXmlLib::SignedXml& Get() { return *document_; }

 private:
  std::unique_ptr<QORCryptXmlLib::SignedXml> document_;
};

class StoreRecord;

// The detached XAdES signature document of the content, its UTF-8 serialisation handed over
// as Base64 text in *out (ReturnBase64): the signing certificate's key comes from the store,
// whose cards are logged out at the end.
std::int32_t SignXadesDetached(std::int32_t profile, StoreRecord& store, const char* certificatePem,
                               const char* content, const std::string& contentUri, char** out);

}  // namespace MrvApi
