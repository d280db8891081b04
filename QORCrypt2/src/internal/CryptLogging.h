#pragma once

#include "foundation/logging/LoggingState.h"

namespace QORCrypt2Lib {

// The crypto core's logging state (root "QORCrypt2") and its CRL component's ("CrlLogger").
LoggingState& CryptLogging();
LoggingState& CrlLogging();

}  // namespace QORCrypt2Lib

// Set-up functions: the host's table (null clears it) and the library's root name.
bool InitCrypt2Logging(const LogCallbackTable* table);
bool InitCrlLogging(const LogCallbackTable* table);
