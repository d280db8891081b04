#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace QORCertMgrc::Extensions {

class ExtensionBase {
 public:
  virtual ~ExtensionBase() = default;
};

// An extension of one object of type T; the target is updated when the object moves.
template <typename T>
class Extension : public ExtensionBase {
 public:
  explicit Extension(T* target) : target_(target) {}
  T* GetTarget() const { return target_; }
  void SetTarget(T* target) { target_ = target; }

 protected:
  T* target_;
};

// Base of the extensible card manager objects (module, reader, card): the object's
// extensions by type, and the process-wide creators per extensible class.
template <typename T>
class Factory {
 public:
  using Creator = std::function<std::unique_ptr<ExtensionBase>(T&)>;

  // Creators are called in registration order for their extension type; the first
  // non-null result is kept by the object. The library registers none.
  template <typename E>
  static void RegisterCreator(Creator creator) {
    Creators().emplace_back(std::type_index(typeid(E)), std::move(creator));
  }
  static void ClearCreators() { Creators().clear(); }

  // The extension of type E, created on first use; null when there is none.
  template <typename E>
  E* GetExtension() {
    const std::type_index type(typeid(E));
    for (Entry& entry : entries_) {
      if (entry.type == type && entry.extension) return static_cast<E*>(entry.extension.get());
    }
    for (auto& [creatorType, creator] : Creators()) {
      if (creatorType != type) continue;
      std::unique_ptr<ExtensionBase> created = creator(static_cast<T&>(*this));
      if (auto* typed = dynamic_cast<E*>(created.get())) {
        Record(type, std::move(created));
        return typed;
      }
    }
    if constexpr (requires(T & target) { E::CreateBuiltin(target); }) {
      std::unique_ptr<E> created = E::CreateBuiltin(static_cast<T&>(*this));
      E* typed = created.get();
      // No extension is recorded too; the next lookup tries again.
      Record(type, std::move(created));
      return typed;
    }
    return nullptr;
  }

  virtual ~Factory() = default;

 protected:
  Factory() = default;
  Factory(Factory&&) noexcept = default;
  Factory& operator=(Factory&&) noexcept = default;
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  // After a move: the moved extensions now extend `owner`.
  void RetargetExtensions(T* owner) {
    for (Entry& entry : entries_) {
      if (auto* extension = dynamic_cast<Extension<T>*>(entry.extension.get())) extension->SetTarget(owner);
    }
  }
  void DestroyExtensions() { entries_.clear(); }
  void SwapExtensions(Factory& other) noexcept { entries_.swap(other.entries_); }

 private:
  struct Entry {
    std::type_index type;
    std::unique_ptr<ExtensionBase> extension;
  };

  static std::vector<std::pair<std::type_index, Creator>>& Creators() {
    static std::vector<std::pair<std::type_index, Creator>> creators;
    return creators;
  }

  void Record(std::type_index type, std::unique_ptr<ExtensionBase> extension) {
    for (Entry& entry : entries_) {
      if (entry.type == type) {
        entry.extension = std::move(extension);
        return;
      }
    }
    entries_.push_back(Entry{type, std::move(extension)});
  }

  std::vector<Entry> entries_;
};

// Reader extension: a reader that takes a fixed PIN text for user logins. The
// library has no implementation; a host may register a creator for it.
class ReaderInfo : public ExtensionBase {
 public:
  virtual bool UsesFixedPin() = 0;
};

}  // namespace QORCertMgrc::Extensions
