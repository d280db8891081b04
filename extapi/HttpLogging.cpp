/*
 * Holds one logging state, created on first use, which start-up fills and HTTP loggers share.
 */
#include "extapi/HttpLogging.h"

namespace QORHttp {

LoggingState& HttpLogging() {
  static LoggingState state(LoggingState::Options{6024, true});
  return state;
}

bool InitHttpLogging(const LogCallbackTable* table) {
  return InitLibraryLogging(HttpLogging(), table, L"MorvaneExt");
}

}  // namespace QORHttp
