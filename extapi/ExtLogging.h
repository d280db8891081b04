#pragma once

#include <memory>

#include "foundation/logging/CallbackLogger.h"
#include "foundation/logging/LogCallbackTable.h"

namespace MrvxApi {

// The extended family's logging state (records up to 6024 wide characters).
LoggingState& ExtLoggingState();

// Gives the table and the root name "MorvaneExt" to the family's logging state; loggers
// asked for afterwards write through it. Returns true.
bool InitializeExtendedApiLogging(const LogCallbackTable* table);

// The logger of the given name ("MorvaneExt" for the exports' ".MorvaneExt", relative
// names under the root), made over the current table; silent until the file log is set.
// Callers keep the pointer for the duration of one call.
std::shared_ptr<const CallbackLogger> ExtLogger(const wchar_t* name = L".MorvaneExt");

}  // namespace MrvxApi
