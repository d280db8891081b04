/*
 * Holds the one logging state behind the library's loggers, created on first use.
 */
#include "QORTsp2/src/TspLogging.h"

namespace QORTsp2Lib {

LoggingState& TspLogging() {
  static LoggingState state;
  return state;
}

}  // namespace QORTsp2Lib

bool InitTsp2Logging(const LogCallbackTable* table) {
  return InitLibraryLogging(QORTsp2Lib::TspLogging(), table, L"QORTsp2");
}
