#pragma once

#include <cstdint>
#include <string>

namespace QORCrypt2Lib {

// Chooses the PKCS#11 module by the ATRs of the inserted cards and hands it to the
// PKCS#11 manager. Module files are settings with Linux defaults.
class Pkcs11Loader {
 public:
  static constexpr std::uint32_t kNotFound = 0x80090011;  // NTE_NOT_FOUND
  static constexpr std::uint32_t kFinalizeFailed = 0x87810064;

  static Pkcs11Loader& GetInstance();
  Pkcs11Loader(const Pkcs11Loader&) = delete;
  Pkcs11Loader& operator=(const Pkcs11Loader&) = delete;

  // 0, or kNotFound when no module could be loaded.
  std::uint32_t Initialize();
  // 0, or kFinalizeFailed when the manager's finalisation fails (the loader stays loaded).
  std::uint32_t Finalize();
  // Empty when no present card selects a module.
  std::wstring SelectModulePath();
  // Empty when the group's module file is absent.
  std::wstring GetGroupModulePath(std::uint32_t group);

  bool IsLoaded() const { return loaded_ != 0; }

  // The module file of group 1 (IDPrime cards) or 2 (Starcos cards); an empty path
  // restores the default. Defaults: "/usr/lib/pkcs11/libIDPrimePKCS11.so" and
  // "/usr/lib/pkcs11/libCarvelloPkcs11.so".
  static void SetGroupModulePath(std::uint32_t group, const std::wstring& path);

 private:
  Pkcs11Loader() = default;
  ~Pkcs11Loader() = default;

  std::uint32_t loaded_ = 0;
};

}  // namespace QORCrypt2Lib
