#pragma once

#include <cstddef>

namespace platform {

// Advises the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages
// when they are first touched: a large buffer filled once then costs a few hundred page faults
// instead of one per 4 KiB. Small ranges are left alone; the advice is a hint, its failure
// harmless.
void AdviseHugePages(void* data, std::size_t size);

}  // namespace platform
