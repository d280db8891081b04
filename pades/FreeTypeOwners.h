#pragma once

// Owners of the FreeType objects of this library.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <type_traits>

#include "foundation/qorstd/FreeWith.h"

namespace QORPDFCoreLib {

using FreeTypeLibraryPtr =
    std::unique_ptr<std::remove_pointer_t<FT_Library>, qorstd::FreeWith<FT_Done_FreeType>>;
using FreeTypeFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, qorstd::FreeWith<FT_Done_Face>>;

}  // namespace QORPDFCoreLib
