#pragma once

// Byte buffers for key material: the memory is wiped before it is released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/qorstd/Wiped.h"

namespace platform {

// Wipes size bytes so that no later read sees them.
using qorstd::WipeBytes;

template <typename T>
using CleansingAllocator = qorstd::WipingAllocator<T>;

using SecretBytes = qorstd::WipedBytes;

}  // namespace platform
