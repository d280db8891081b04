#pragma once

// The last failure status of a private-key operation on the calling thread (the role of
// the Windows thread error for key providers): set by the key engine when the key layer
// refuses an operation, read by the signing code after a failed signature.

#include "platform/keystorage/KeyStorageTypes.h"

namespace platform::keystorage {

// The algorithm was refused (NTE_BAD_ALGID).
inline constexpr Status kStatusBadAlgorithm = 0x80090008;

void SetKeyLayerStatus(Status status) noexcept;
Status GetKeyLayerStatus() noexcept;
void ClearKeyLayerStatus() noexcept;

}  // namespace platform::keystorage
