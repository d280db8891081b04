#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MrvApi {

// Result buffers: blocks of exactly the needed size, handed to the host and released
// with MrvFreeBuffer (or the extended family's MrvxFreeBuffer). Every live buffer is
// registered, so releasing a pointer this family did not hand out (or released already)
// does nothing. Buffers marked secret are wiped when released.

// 0, or NTE_NO_MEMORY when the block cannot be had (*out is then not written).
std::int32_t AllocateResultBuffer(void** out, std::size_t size, bool secret = false);
// Null and unknown pointers are ignored.
void ReleaseResultBuffer(const void* buffer);
std::size_t LiveResultBufferCount();

// The copies the exports make of their results. An empty result stores null (and a
// length of 0) and returns 0; otherwise the buffer is stored only on success.
// Narrow text up to its first NUL, plus the NUL.
std::int32_t ReturnText(std::string_view text, char** out, bool secret = false);
// Wide text up to its first NUL, plus the NUL: (n + 1) * sizeof(wchar_t) bytes.
std::int32_t ReturnWideText(std::wstring_view text, wchar_t** out);
// Exactly the bytes; a result longer than an int can say gives NTE_NO_MEMORY.
std::int32_t ReturnBytes(const void* data, std::size_t size, char** out, std::int32_t* length,
                         bool secret = false);
// One 32-bit integer.
std::int32_t ReturnIndex(std::int32_t value, std::int32_t** out);

}  // namespace MrvApi
