#pragma once

// Owners of the HarfBuzz objects of this library.

#include <hb-subset.h>

#include <memory>

#include "foundation/qorstd/FreeWith.h"

namespace QORPDFCoreLib {

using HbBlobPtr = std::unique_ptr<hb_blob_t, qorstd::FreeWith<hb_blob_destroy>>;
using HbFacePtr = std::unique_ptr<hb_face_t, qorstd::FreeWith<hb_face_destroy>>;
using HbSubsetInputPtr = std::unique_ptr<hb_subset_input_t, qorstd::FreeWith<hb_subset_input_destroy>>;

}  // namespace QORPDFCoreLib
