#pragma once

// Encryption sessions of the extended family: AES work in pieces over a first-family
// cipher handle, addressed by "MRVX_S" + a decimal counter.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "MorvaneExt.h"
#include "foundation/qorstd/Wiped.h"

namespace MrvxApi {

inline constexpr char kSessionIdPrefix[] = "MRVX_S";

struct EncryptionSession {
  std::string id;
  std::string algorithm;              // "AES"
  qorstd::WipedText key;              // Base64; empty until generated or imported
  qorstd::WipedText iv;               // Base64 as the host gave it; empty until set
  MrvCipherHandle* cipher = nullptr;  // owned; null until a key exists
  std::int32_t mode = 0;              // 1 ECB, 2 CBC
  std::int32_t noPadding = 0;         // 1: no padding; 0: PKCS #5
  bool initialised = false;           // started with key and IV, not yet finished
};

// The process-wide sessions. Each operation runs under the store's lock.
class EncryptionSessionStore {
 public:
  static EncryptionSessionStore& Instance();

  // A new session's identifier.
  std::string Create(const std::string& algorithm, std::int32_t mode, std::int32_t noPadding);

  // Runs work(session) on the session of the identifier; 0x8782001A when there is none.
  template <typename Work>
  std::int32_t With(const std::string& id, Work&& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return kUnknown;
    return work(found->second);
  }

  // Frees the cipher, wipes key and IV and forgets the session; 0x8782001A when unknown.
  std::int32_t Close(const std::string& id);

  static constexpr std::int32_t kUnknown = static_cast<std::int32_t>(0x8782001Au);

 private:
  EncryptionSessionStore() = default;

  std::mutex mutex_;
  std::map<std::string, EncryptionSession> sessions_;
  std::uint32_t counter_ = 0;
};

// Gives the session a new cipher handle and key (the old handle freed, the old key wiped,
// the running state ended).
void ReplaceSessionKey(EncryptionSession& session, MrvCipherHandle* cipher, qorstd::WipedText key);

}  // namespace MrvxApi
