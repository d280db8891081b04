/*
 * Keeps contents in a map from identifier to shared, constant entries, guarded by one mutex. A new
 * content takes its identifier from NewId and then goes through Add; Derive does both for a
 * variant of a stored entry. Replacing an entry swaps only the map's pointer, so earlier holders
 * keep the old text.
 */
#include "extapi/ContentStore.h"

#include <cstring>

#include "extapi/TextHelpers.h"

namespace MrvxApi {

std::int32_t HashNumberFromTableName(const std::string& name) {
  static const char* const kNames[] = {"SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
  for (std::int32_t i = 0; i < 5; ++i)
    if (name == kNames[i]) return i + 1;
  return 0;
}

bool IsContentId(const char* text) {
  // The size less one leaves out the terminator, so only the five prefix characters are compared
  // and "MRVX_" alone passes.
  return text != nullptr && std::strncmp(text, kContentIdPrefix, sizeof kContentIdPrefix - 1) == 0;
}

ContentStore& ContentStore::Instance() {
  static auto* store = new ContentStore;
  return *store;
}

std::shared_ptr<const ContentEntry> ContentStore::Find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

std::shared_ptr<const ContentEntry> ContentStore::Add(ContentEntry entry) {
  auto stored = std::make_shared<const ContentEntry>(std::move(entry));
  std::lock_guard lock(mutex_);
  entries_[stored->id] = stored;
  return stored;
}

std::string ContentStore::NewId() {
  std::lock_guard lock(mutex_);
  return kContentIdPrefix + std::to_string(counter_++);
}

std::shared_ptr<const ContentEntry> ContentStore::Derive(const std::string& sourceId, ContentText newData,
                                                         const wchar_t* suffix) {
  auto source = Find(sourceId);
  if (!source) return nullptr;
  ContentEntry entry;
  entry.name = source->name;
  entry.fileName = source->fileName;
  entry.fileNameExt = source->fileNameExt;
  if (suffix != nullptr) {
    const std::wstring upperSuffix = ToUpperCopyW(suffix);
    for (std::wstring* name : {&entry.name, &entry.fileName, &entry.fileNameExt}) {
      if (name->empty()) continue;
      const std::wstring upper = ToUpperCopyW(*name);
      // The length test comes first so that the subtraction can't wrap. With suffix ".pdf",
      // "a.PDF" stays as it is and "a.txt" becomes "a.txt.pdf".
      const bool ends =
          upper.size() >= upperSuffix.size() &&
          upper.compare(upper.size() - upperSuffix.size(), upperSuffix.size(), upperSuffix) == 0;
      if (!ends) *name += suffix;
    }
  }
  // Find, NewId and Add each take the mutex themselves; it isn't recursive, so Derive must not
  // hold it.
  entry.id = NewId();
  entry.data = std::move(newData);
  entry.contentType = source->contentType;
  entry.base64Transfer = source->base64Transfer;
  return Add(std::move(entry));
}

}  // namespace MrvxApi
