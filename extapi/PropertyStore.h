#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "extapi/Certificate.h"

namespace MrvxApi {

// Limits of the properties file.
inline constexpr std::size_t kMaxPropertiesFileBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxSignerHistory = 100;
// A file that did not load is kept as "<file>.bad", else "<file>.bad.1" ... ".bad.9".
inline constexpr unsigned kKeptCopyNames = 10;
// How long a save waits for another process's save ("<file>.lock") before it goes on alone.
inline constexpr std::chrono::milliseconds kPropertiesLockWait{5000};
// A temporary file of a save last written longer ago than this was left by a save that was
// killed; the next save that holds the lock removes it.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

struct SignerHistoryEntry {
  std::int64_t time = -1;  // seconds since 1970, UTC; -1 when unreadable
  Certificate certificate;
};

// The properties file "morvaneext.properties" (signer PKCS#12 text carried through, signer
// history newest first) and the current signer. MrvxException codes 106, 109-112 for the
// file, 100, 113-115 for the signer; integer codes of the first family.
class PropertyStore {
 public:
  static PropertyStore& Instance();
  virtual ~PropertyStore() = default;

  // The file's folder as the file system names it (bytes of any encoding); "" leaves the
  // store without a file: loads and saves fail, nothing is written anywhere.
  void SetCfgPath(const std::string& folder);
  std::string CfgPath() const;
  // Replaces the history with the file's entries (those read before a failure stay).
  void Load();
  // Puts the current signer at the head of the history and writes the file (0600,
  // atomically, replacing whatever entry stands at the path, never following a link). Under
  // the lock file "<file>.lock" the file is read again and its history merged with this
  // process's new entries, so that processes sharing the file keep each other's entries. An
  // entry there that does not load is first kept aside under a free name; when it cannot
  // be, the save fails (106) and the entry stays. A read that fails for another reason (no
  // descriptor, no memory, an I/O error, no permission) fails the save (106) with nothing
  // copied, moved or written. Temporary files that killed saves left are removed.
  void Save();
  Certificate GetSignerCertificate();
  void SetSignerCertificate(const Certificate& certificate);

  // For tests and the signing exports.
  std::vector<SignerHistoryEntry> History() const;
  void ClearForTests();

 private:
  PropertyStore() = default;
  bool ChooseFromHistoryOrStore();
  // Save's work under the lock file: read again, merge, keep a broken file aside, write.
  void WriteMerged();

  mutable std::recursive_mutex mutex_;
  Certificate signer_;
  std::wstring pkcs12_;
  std::string cfgPath_;
  std::vector<SignerHistoryEntry> history_;
  std::vector<SignerHistoryEntry> unsaved_;  // this process's entries not yet in the file
};

}  // namespace MrvxApi
