#pragma once

#include <cstdint>
#include <string>

namespace QORCertMgrc {

// The library file of a PKCS#11 module, loaded with dlopen.
class DynamicLibrary {
 public:
  // Throws FileOpenFailed (errno-style code, the path) when the file cannot be loaded.
  explicit DynamicLibrary(std::wstring path);
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The exported symbol; throws FuncLoadFailed when it is missing.
  void* GetFunction(const char* name);
  // The exported symbol or null; records the lookup error either way.
  void* FindFunction(const char* name);

  const std::wstring& GetPath() const { return path_; }
  std::int32_t GetLastLookupError() const { return lastLookupError_; }
  void Release();

 private:
  std::wstring path_;
  void* handle_ = nullptr;
  std::int32_t lastLookupError_ = 0;
};

}  // namespace QORCertMgrc
