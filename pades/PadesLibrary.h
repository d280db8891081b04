#pragma once

#include <string>

#include "foundation/logging/LogCallbackTable.h"

class LoggingState;

namespace QORPades2Lib {

// Starts the PDF core, then the crypto core; 1 on success, else the failing status.
unsigned char InitializeLibrary(int option);
// Hands the host's logging table to the PDF core, the crypto core and this library.
bool InitializeLogging(const LogCallbackTable* table);
// Stops the PDF core, then the crypto core (always both).
unsigned char FinalizeLibrary();
// "Version:...,Revision:...,Build date:...,Build time:...".
bool GetVersionText(std::wstring& out);

// The library's logging facade: its copy of the host's table and its root name.
LoggingState& PadesLoggingState();

// The start and stop entries of the libraries below; tests replace them to see the order
// and the passing on of a failure.
struct LowerLibraries {
  bool (*pdfCoreStart)();
  bool (*pdfCoreStop)();
  bool (*pdfCoreLogging)(const LogCallbackTable* table, const wchar_t* rootName);
  bool (*cryptoStart)();
  bool (*cryptoStop)();
  bool (*cryptoLogging)(const LogCallbackTable* table, bool withComponents);
};
LowerLibraries& GetLowerLibraries();
LowerLibraries DefaultLowerLibraries();

}  // namespace QORPades2Lib
