#pragma once

// Byte buffers for key material: the memory is wiped before it is released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/qorstd/Wiped.h"

namespace platform {

// Wipes size bytes so that no later read sees them.
inline void WipeBytes(void* data, std::size_t size) { qorstd::WipeBytes(data, size); }

template <typename T>
using CleansingAllocator = qorstd::WipingAllocator<T>;

using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

}  // namespace platform
