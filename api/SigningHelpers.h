#pragma once

// What every signing call shares: the store's cards logged out at the end, and the
// library's time-stamp client lent for the call.
#include <memory>
#include <mutex>

#include "QORTsp2/src/TspClient.h"
#include "api/LibraryContext.h"
#include "api/StoreHandle.h"

namespace MrvApi {

// Logs the store's cards out when the call ends, once a key may have been attached,
// whatever the outcome; a failed logout never replaces the call's result.
class CardLogout {
 public:
  explicit CardLogout(const StoreRecord& store) : store_(store) {}
  CardLogout(const CardLogout&) = delete;
  CardLogout& operator=(const CardLogout&) = delete;
  ~CardLogout() {
    try {
      store_.LogoutCards();
    } catch (...) {
    }
  }

 private:
  const StoreRecord& store_;
};

// The library's time-stamp client lent to one call: the bundle stays alive and locked for
// the call, so one client serves one signature at a time. Empty when not wanted and
// without options.
class LentClient {
 public:
  LentClient(bool wanted, const MrvLibraryContext& context) {
    if (!wanted) return;
    bundle_ = context.GetTimeStampBundle();
    if (bundle_) lock_ = std::unique_lock<std::mutex>(bundle_->mutex);
  }
  // The signing store gives the authentication certificate its private key.
  void AttachAuthKey(const StoreRecord& store) const {
    if (bundle_ && bundle_->http->AuthCertificate != nullptr)
      store.AttachAuthKey(*bundle_->http->AuthCertificate);
  }
  QORTsp2Lib::TspClient* Client() const { return bundle_ ? bundle_->client.get() : nullptr; }

 private:
  std::shared_ptr<TimeStampBundle> bundle_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace MrvApi
