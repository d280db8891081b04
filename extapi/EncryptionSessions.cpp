/*
 * Keeps cipher sessions in one process-wide map, keyed by identifier. Create adds a session
 * without a key, ReplaceSessionKey gives it a cipher handle, and Close frees that handle and
 * erases the entry. ReplaceSessionKey takes no lock, so call it for a stored session from within
 * With, whose work must not call Create or Close: the mutex is not recursive.
 */
#include "extapi/EncryptionSessions.h"

#include "extapi/MorvaneLib.h"

namespace MrvxApi {

EncryptionSessionStore& EncryptionSessionStore::Instance() {
  // Never destroyed: cipher handles are not freed through OpenSSL at unload.
  static EncryptionSessionStore* store = new EncryptionSessionStore;
  return *store;
}

std::string EncryptionSessionStore::Create(const std::string& algorithm, std::int32_t mode,
                                           std::int32_t noPadding) {
  std::lock_guard<std::mutex> lock(mutex_);
  EncryptionSession session;
  session.id = kSessionIdPrefix + std::to_string(counter_++);
  session.algorithm = algorithm;
  session.mode = mode;
  session.noPadding = noPadding;
  // Copied first, because the move below may leave session.id empty.
  const std::string id = session.id;
  sessions_[id] = std::move(session);
  return id;
}

std::int32_t EncryptionSessionStore::Close(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return kUnknown;
  EncryptionSession& session = found->second;
  if (session.cipher != nullptr) MorvaneLib::Instance().FreeCipher(session.cipher);
  sessions_.erase(found);  // the key and IV are wiped as their storage goes
  return 0;
}

void ReplaceSessionKey(EncryptionSession& session, MrvCipherHandle* cipher, qorstd::WipedText key) {
  // The new handle must differ from the held one, which is freed here.
  if (session.cipher != nullptr) MorvaneLib::Instance().FreeCipher(session.cipher);
  session.cipher = cipher;
  session.key = std::move(key);
  session.initialised = false;
}

}  // namespace MrvxApi
