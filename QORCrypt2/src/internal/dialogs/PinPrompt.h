#pragma once

#include <cstddef>

#include "foundation/qorstd/Wiped.h"

namespace QORCrypt2Lib {

// Longer answers are not PINs: the prompt drops them, and a host's PIN of more bytes
// counts as cancelled (and is not read).
inline constexpr std::size_t kMaxPinBytes = 1024;

// The desktop password prompt used when the host set no PIN callback: zenity, started
// with posix_spawnp (arguments as a vector, no shell) when a display is present.
// Answers the typed bytes (UTF-8, line end removed) in a wiped buffer; empty when
// there is no display or no zenity, or the user cancelled.
qorstd::WipedText AskPinWithDesktopPrompt(int pinKind);

}  // namespace QORCrypt2Lib
