/*
 * Keeps one logging state for the crypto core and a separate one for its CRL component, each set
 * up by its own function.
 */
#include "QORCrypt2/src/internal/CryptLogging.h"

namespace QORCrypt2Lib {

LoggingState& CryptLogging() {
  // Created on the first call, which C++ makes thread-safe, so static initialisers elsewhere may
  // use it too.
  static LoggingState state;
  return state;
}

LoggingState& CrlLogging() {
  static LoggingState state;
  return state;
}

}  // namespace QORCrypt2Lib

bool InitCrypt2Logging(const LogCallbackTable* table) {
  return InitLibraryLogging(QORCrypt2Lib::CryptLogging(), table, L"QORCrypt2");
}

bool InitCrlLogging(const LogCallbackTable* table) {
  return InitLibraryLogging(QORCrypt2Lib::CrlLogging(), table, L"CrlLogger");
}
