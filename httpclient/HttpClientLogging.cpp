/*
 * Creates the library's single shared logging state on first use.
 */
#include "httpclient/HttpClientLogging.h"

namespace QORHttpClientLib {

LoggingState& HttpClientLogging() {
  static LoggingState state;
  return state;
}

}  // namespace QORHttpClientLib
