#pragma once

#include "foundation/logging/LoggingState.h"

namespace QORHttpClientLib {

// The HTTP client library's logging state. No component hands it the host's table,
// so its loggers stay silent unless a caller sets it up itself.
LoggingState& HttpClientLogging();

}  // namespace QORHttpClientLib
