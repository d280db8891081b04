/*
 * Picks a PKCS#11 module for the inserted cards and remembers whether it is loaded. Initialize
 * scans the cards, turns the group found into a module file and passes that path to the manager;
 * Finalize undoes this. The configured paths are read at each selection, so changing one does not
 * affect a module already loaded.
 */
#include "QORCrypt2/src/pkcs/Pkcs11Loader.h"

#include <mutex>
#include <vector>

#include "QORCrypt2/src/internal/FileExists.h"
#include "QORCrypt2/src/pkcs/Pkcs11Manager.h"
#include "QORCrypt2/src/pkcs/WinSCard.h"

namespace QORCrypt2Lib {
namespace {

struct ModuleSettings {
  std::mutex mutex;
  std::wstring group1;
  std::wstring group2;
};

ModuleSettings& Settings() {
  static ModuleSettings settings;
  return settings;
}

// Returns a copy, so the caller can use the path after the lock is gone. Groups other than 1 and 2
// give an empty path.
std::wstring ConfiguredPath(std::uint32_t group) {
  ModuleSettings& settings = Settings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  if (group == 1) return settings.group1.empty() ? L"/usr/lib/pkcs11/libIDPrimePKCS11.so" : settings.group1;
  if (group == 2) return settings.group2.empty() ? L"/usr/lib/pkcs11/libCarvelloPkcs11.so" : settings.group2;
  return {};
}

}  // namespace

Pkcs11Loader& Pkcs11Loader::GetInstance() {
  // Its destruction at process end does nothing: the module is not finalised then.
  static Pkcs11Loader instance;
  return instance;
}

void Pkcs11Loader::SetGroupModulePath(std::uint32_t group, const std::wstring& path) {
  ModuleSettings& settings = Settings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  if (group == 1) settings.group1 = path;
  if (group == 2) settings.group2 = path;
}

std::wstring Pkcs11Loader::GetGroupModulePath(std::uint32_t group) {
  std::wstring path = ConfiguredPath(group);
  // A configured file that is absent gives an empty path; the default is not tried in its place.
  return FileExists(path.c_str()) ? path : std::wstring();
}

std::wstring Pkcs11Loader::SelectModulePath() {
  WinSCard scan;
  std::vector<CardRecord> records;
  std::uint32_t cardFound = 0;
  if (!scan.DetectCards(records, cardFound) || records.empty() || cardFound == 0) return {};
  CardTypeEntry card;
  // Group 2 wins whenever one of its cards is present.
  if (scan.FindGroup(records, 2, card)) return GetGroupModulePath(2);
  if (scan.FindGroup(records, 1, card)) return GetGroupModulePath(1);
  return {};
}

std::uint32_t Pkcs11Loader::Initialize() {
  // Once loaded, further calls succeed without a new scan, so cards changed since then do not
  // switch the module.
  if (loaded_ == 1) return 0;
  const std::wstring path = SelectModulePath();
  if (!InitializePkcs11(path.c_str(), nullptr)) return kNotFound;
  loaded_ = 1;
  return 0;
}

std::uint32_t Pkcs11Loader::Finalize() {
  if (loaded_ == 0) return 0;
  // loaded_ stays 1 on failure, so a later Finalize tries again.
  if (!FinalizePkcs11()) return kFinalizeFailed;
  loaded_ = 0;
  return 0;
}

}  // namespace QORCrypt2Lib
