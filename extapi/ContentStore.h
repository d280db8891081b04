#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "extapi/ContentText.h"

namespace MrvxApi {

// One stored content.
struct ContentEntry {
  std::string id;                   // "MRVX_" + decimal counter
  ContentText data;                 // Base64 text
  std::wstring contentType;         // MIME type of a download
  std::wstring name;                // NAME of a download's Content-Disposition
  std::wstring fileName;            // FILENAME of a download, or the loaded file's name
  std::wstring fileNameExt;         // FILENAME* of a download, undecoded
  std::uint8_t base64Transfer = 0;  // 1: data arrived Base64 transfer-encoded
};

inline constexpr char kContentIdPrefix[] = "MRVX_";

// The hash-name table of the file hash and time-stamp options: "SHA-1" 1, "SHA-224" 2,
// "SHA-256" 3, "SHA-384" 4, "SHA-512" 5 (exact); 0 for any other name.
std::int32_t HashNumberFromTableName(const std::string& name);

// True for a non-null text that begins with "MRVX_" (then it names a stored content).
bool IsContentId(const char* text);

// The process-wide store of contents by identifier. Entries are never removed; an entry
// handed out stays valid for its holder even when its identifier is added again.
class ContentStore {
 public:
  static ContentStore& Instance();

  // The entry of exactly this identifier, or null.
  std::shared_ptr<const ContentEntry> Find(const std::string& id) const;
  // Stores a copy under entry.id, replacing an entry of that identifier.
  std::shared_ptr<const ContentEntry> Add(ContentEntry entry);
  // "MRVX_" + the counter, which then counts on (never reset).
  std::string NewId();
  // A new entry of newData (held as it is, not copied) that takes the source's content type,
  // transfer flag and names; a name not ending in suffix (compared upper-cased) gets it
  // appended. Null when the source is not stored.
  std::shared_ptr<const ContentEntry> Derive(const std::string& sourceId, ContentText newData,
                                             const wchar_t* suffix);

 private:
  ContentStore() = default;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ContentEntry>> entries_;
  std::uint32_t counter_ = 0;
};

}  // namespace MrvxApi
