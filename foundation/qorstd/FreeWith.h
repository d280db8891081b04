#pragma once

// The deleter of owners of C library objects (OpenSSL, libxml2, FreeType, HarfBuzz): hands a
// non-null pointer to the library's free or release function.
namespace qorstd {

template <auto FreeFn>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) FreeFn(p);
  }
};

}  // namespace qorstd
