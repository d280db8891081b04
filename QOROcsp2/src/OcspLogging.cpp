/*
 * Keeps one logging state for the whole library, created on first use, and fills it from the
 * host's table.
 */
#include "QOROcsp2/src/OcspLogging.h"

namespace QOROcsp2Lib {

LoggingState& OcspLogging() {
  static LoggingState state;
  return state;
}

}  // namespace QOROcsp2Lib

bool InitOcsp2Logging(const LogCallbackTable* table) {
  return InitLibraryLogging(QOROcsp2Lib::OcspLogging(), table, L"QOROcsp2");
}
