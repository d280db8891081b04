/*
 * Keeps one status per thread, kStatusOk at first, so a failure on one thread never shows on
 * another.
 */
#include "platform/keystorage/KeyLayerStatus.h"

namespace platform::keystorage {

namespace {
thread_local Status lastStatus = kStatusOk;
}

void SetKeyLayerStatus(Status status) noexcept { lastStatus = status; }

Status GetKeyLayerStatus() noexcept { return lastStatus; }

void ClearKeyLayerStatus() noexcept { lastStatus = kStatusOk; }

}  // namespace platform::keystorage
