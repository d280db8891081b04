#pragma once

// A shared library loaded at run time and its functions looked up by name: for a library
// only some hosts use, which linking would load and relocate in every process at start.

#include <atomic>
#include <string>

namespace platform {

// "<soname> cannot be loaded: <reason>", the text a failed load is reported with.
std::string LoadFailure(const std::string& soname, const char* reason);

class SharedLibrary {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL; never throws. A failure is kept as
  // "<soname> cannot be loaded: <dlerror's text>".
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  bool IsLoaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }

  // The function `name` into `slot`. A missing one unloads the library and keeps the
  // reason, as a library that cannot be loaded: false then, and for every later call.
  template <typename Function>
  bool Find(const char* name, Function& slot) {
    void* symbol = Symbol(name);
    if (symbol == nullptr) return false;
    slot = reinterpret_cast<Function>(symbol);
    return true;
  }

 private:
  void* Symbol(const char* name);
  void Fail(const char* reason);

  void* handle_ = nullptr;
  std::string soname_;
  std::string error_;
};

// A table of a library's functions, found all together or not at all: Table is a struct
// of function pointers, filled by the derived class's constructor through Bind.
template <typename Table>
class LibraryFunctions {
 public:
  bool IsLoaded() const { return library_.IsLoaded(); }
  // All null unless loaded.
  const Table& Functions() const { return functions_; }
  const std::string& Error() const { return library_.Error(); }

 protected:
  explicit LibraryFunctions(const char* soname) : library_(soname) {}
  // find(library, table) looks every function up; the table is kept only when all were found.
  template <typename Find>
  void Bind(Find find) {
    Table found;
    if (find(library_, found)) functions_ = found;
  }

 private:
  SharedLibrary library_;
  Table functions_;
};

// The name a process loads one of these libraries from, once: tests may replace it before the
// first load, to see the code without the library.
class ProcessLibraryName {
 public:
  explicit ProcessLibraryName(const char* soname) : soname_(soname) {}
  // The name for the one load; replacing it has no effect after this.
  const char* Take() {
    taken_ = true;
    return soname_.load();
  }
  // False once the name was taken.
  bool Replace(const char* soname) {
    if (soname == nullptr || taken_) return false;
    soname_ = soname;
    return true;
  }

 private:
  std::atomic<const char*> soname_;
  std::atomic<bool> taken_{false};
};

}  // namespace platform
