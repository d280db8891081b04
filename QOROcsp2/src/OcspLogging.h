#pragma once

#include "foundation/logging/LoggingState.h"

namespace QOROcsp2Lib {

// The OCSP library's logging state; its loggers are made over it.
LoggingState& OcspLogging();

}  // namespace QOROcsp2Lib

// Gives the library the host's table (null clears it) and the root name "QOROcsp2".
bool InitOcsp2Logging(const LogCallbackTable* table);
