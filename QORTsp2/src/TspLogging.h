#pragma once

#include "foundation/logging/LoggingState.h"

namespace QORTsp2Lib {

// The time-stamp library's logging state; its loggers are made over it.
LoggingState& TspLogging();

}  // namespace QORTsp2Lib

// Gives the library the host's table (null clears it) and the root name "QORTsp2".
bool InitTsp2Logging(const LogCallbackTable* table);
