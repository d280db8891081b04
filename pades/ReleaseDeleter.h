#pragma once

namespace QORPDFCoreLib {

// The deleter of the owners of C library objects here (FreeType, HarfBuzz): hands a non-null
// pointer to the library's release function.
template <auto ReleaseFn>
struct ReleaseDeleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) ReleaseFn(p);
  }
};

}  // namespace QORPDFCoreLib
