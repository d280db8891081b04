#pragma once

// pcsc-lite, loaded when the first PC/SC context is made: only hosts that look for smart
// cards use it, and linking it would load it into every process at start.

#include <winscard.h>

#include <string>

#include "platform/common/SharedLibrary.h"

namespace platform::pcsc {

// pcsc-lite's client library.
inline constexpr char kPcscSoname[] = "libpcsclite.so.1";

// The PC/SC functions the library calls.
struct PcscFunctions {
  LONG(*establishContext)
  (DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context) = nullptr;
  LONG (*releaseContext)(SCARDCONTEXT context) = nullptr;
  LONG (*listReaders)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD size) = nullptr;
  LONG(*getStatusChange)
  (SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) = nullptr;
};

// One loaded copy of pcsc-lite with every function the library calls, or the reason it is
// not usable.
class PcscLibrary : public LibraryFunctions<PcscFunctions> {
 public:
  explicit PcscLibrary(const char* soname);
};

// The process's pcsc-lite, loaded once by the first caller and kept for the life of the
// process; null when it cannot be loaded (PC/SC then answers as without its service).
const PcscFunctions* ProcessPcsc();

// For tests: the name the process's pcsc-lite is loaded from in place of kPcscSoname (the
// text must outlive the process's use of it). It takes effect only before the first call
// of ProcessPcsc(); false when that has happened.
bool SetProcessPcscSoname(const char* soname);

}  // namespace platform::pcsc
