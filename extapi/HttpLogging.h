#pragma once

#include "foundation/logging/LogCallbackTable.h"
#include "foundation/logging/LoggingState.h"

namespace QORHttp {

// The logging state of the extended API's HTTP client and upload classes.
LoggingState& HttpLogging();

// The HTTP component's logging start-up: the host's table under the extended API's root
// name, so records go out as "MorvaneExt.CurlHttpClient" and "MorvaneExt.HttpPost".
bool InitHttpLogging(const LogCallbackTable* table);

}  // namespace QORHttp
