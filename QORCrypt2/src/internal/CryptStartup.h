#pragma once

// Start-up, logging set-up and clean-up of the crypto core, and its time formatter.

#include <cstdint>
#include <string>

#include "foundation/logging/LogCallbackTable.h"

namespace QORCrypt2Lib {

// OpenSSL with its "default" and "legacy" providers, the key engines, the maker's
// extension methods and the time-stamp library. May run again while started.
bool Startup();
// Undoes Startup: gives back the library's load of "legacy" (a host's own load stays);
// "default" stays loaded until OpenSSL's own clean-up.
bool Cleanup();

// Gives the crypto core (and with withComponents its CRL, OCSP and time-stamp parts) the
// host's table (null clears it), makes the main logger and installs the QORLog logger
// when none is installed yet.
bool StartupLogging(const LogCallbackTable* table, bool withComponents);
// Deletes the main logger; the tables stay. Always true.
bool CleanupLogging();

// Replaces out by the version text; true when it is not empty.
bool GetVersionInfo(std::wstring& out);

// strftime of *time (seconds since 1970) broken down in local time or UTC; "" when the
// time cannot be broken down, the text is empty or does not fit 999 bytes.
std::wstring FormatTime(const char* pattern, const std::int64_t* time, bool local);

}  // namespace QORCrypt2Lib
