/*
 * Holds the library-wide settings behind one mutex, with getters that return copies, so no caller
 * keeps a reference into guarded fields. The time-stamp bundle is shared by pointer: a caller that
 * fetched it can go on using it after it has been replaced.
 */
#include "api/LibraryContext.h"

namespace MrvApi {

TimeStampBundle::~TimeStampBundle() {
  // Releases the three members in a fixed order that does not depend on how they are declared.
  authCertificate.reset();
  http.reset();
  client.reset();
}

MrvLibraryContext& MrvLibraryContext::Instance() {
  // Created on first use and never deleted, so code running late in process exit can still reach
  // it.
  static MrvLibraryContext* context = new MrvLibraryContext();
  return *context;
}

std::wstring MrvLibraryContext::GetLibraryPath() const {
  std::lock_guard lock(fieldsMutex_);
  return libraryPath_;
}

void MrvLibraryContext::SetLibraryPath(const std::wstring& path) {
  std::lock_guard lock(fieldsMutex_);
  libraryPath_ = path;
}

bool MrvLibraryContext::IsStarted() const {
  std::lock_guard lock(fieldsMutex_);
  return started_;
}

void MrvLibraryContext::SetStarted(bool started) {
  std::lock_guard lock(fieldsMutex_);
  started_ = started;
}

std::shared_ptr<TimeStampBundle> MrvLibraryContext::GetTimeStampBundle() const {
  std::lock_guard lock(fieldsMutex_);
  return timeStamp_;
}

void MrvLibraryContext::SetTimeStampBundle(std::shared_ptr<TimeStampBundle> bundle, std::int32_t authKind,
                                           std::int32_t transportKind) {
  // Declared outside the block so that it outlives the lock.
  std::shared_ptr<TimeStampBundle> previous;
  {
    std::lock_guard lock(fieldsMutex_);
    previous = std::move(timeStamp_);
    // The bundle and both kinds change in one step, but each getter locks separately, so two
    // getter calls in a row may see values from different updates.
    timeStamp_ = std::move(bundle);
    lastAuthKind_ = authKind;
    lastTransportKind_ = transportKind;
  }
  // The previous bundle goes when its last borrower is done, outside the lock.
}

std::int32_t MrvLibraryContext::GetLastAuthKind() const {
  std::lock_guard lock(fieldsMutex_);
  return lastAuthKind_;
}

std::int32_t MrvLibraryContext::GetLastTransportKind() const {
  std::lock_guard lock(fieldsMutex_);
  return lastTransportKind_;
}

// Only the handle value is stored. It does not keep the store alive, and once the store is closed
// the registry no longer finds it.
void MrvLibraryContext::SetCaStore(MrvStoreHandle* store) {
  std::lock_guard lock(fieldsMutex_);
  caStore_ = store;
}

void MrvLibraryContext::SetRootStore(MrvStoreHandle* store) {
  std::lock_guard lock(fieldsMutex_);
  rootStore_ = store;
}

MrvStoreHandle* MrvLibraryContext::GetCaStore() const {
  std::lock_guard lock(fieldsMutex_);
  return caStore_;
}

MrvStoreHandle* MrvLibraryContext::GetRootStore() const {
  std::lock_guard lock(fieldsMutex_);
  return rootStore_;
}

std::wstring MrvLibraryContext::GetPadesFontPath() const {
  std::lock_guard lock(fieldsMutex_);
  return padesFontPath_;
}

void MrvLibraryContext::SetPadesFontPath(const std::wstring& path) {
  std::lock_guard lock(fieldsMutex_);
  padesFontPath_ = path;
}

std::wstring SchemaFolderOf(const wchar_t* libraryPath) {
  std::wstring path = libraryPath != nullptr ? libraryPath : L"";
  // Takes the last slash of either sort: "/opt/app/lib.so" gives "/opt/app/schemas/", and a path
  // with backslashes is cut the same way.
  const std::size_t separator = path.find_last_of(L"/\\");
  if (separator != std::wstring::npos) path.erase(separator);
  return path + L"/schemas/";
}

}  // namespace MrvApi
