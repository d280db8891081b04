#pragma once

// Owners of the FreeType objects of this library.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <type_traits>

namespace QORPDFCoreLib {

template <auto DoneFn>
struct FreeTypeDeleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p != nullptr) DoneFn(p);
  }
};

using FreeTypeLibraryPtr =
    std::unique_ptr<std::remove_pointer_t<FT_Library>, FreeTypeDeleter<FT_Done_FreeType>>;
using FreeTypeFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FreeTypeDeleter<FT_Done_Face>>;

}  // namespace QORPDFCoreLib
