#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace QORCrypt2Lib {

// Calls its callback at the end of the scope unless dismissed.
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> callback) : callback_(std::move(callback)), active_(true) {}
  ~ScopeGuard() {
    if (active_ && callback_) callback_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  void Dismiss() { active_ = false; }

 private:
  std::function<void()> callback_;
  bool active_;
};

// Stateless deleter calling a fixed free function on a non-null pointer.
template <typename T, void (*FreeFunction)(T*)>
struct FunctionDeleter {
  void operator()(T* pointer) const {
    if (pointer != nullptr) FreeFunction(pointer);
  }
};

// Owns an OpenSSL object until the end of the scope, e.g. OpenSslGuard<EVP_PKEY, EVP_PKEY_free>.
template <typename T, void (*FreeFunction)(T*)>
using OpenSslGuard = std::unique_ptr<T, FunctionDeleter<T, FreeFunction>>;

// Frees memory that OpenSSL allocated (OPENSSL_free is a macro); use with OpenSslGuard<void, OpenSslFree>.
void OpenSslFree(void* pointer);

}  // namespace QORCrypt2Lib
