/*
 * Loads pcsc-lite at run time and gives the process one shared table of its functions. The first
 * ProcessPcsc() call takes the soname and builds the library object, so a replacement name must be
 * set before it.
 */
#include "platform/pcsc/PcscLibrary.h"

namespace platform::pcsc {
namespace {

ProcessLibraryName& ProcessSoname() {
  static ProcessLibraryName name(kPcscSoname);
  return name;
}

}  // namespace

PcscLibrary::PcscLibrary(const char* soname) : LibraryFunctions(soname) {
  Bind([](SharedLibrary& library, PcscFunctions& table) {
    // The chain stops at the first symbol not found, so a partly filled table counts as failure.
    return library.Find("SCardEstablishContext", table.establishContext) &&
           library.Find("SCardReleaseContext", table.releaseContext) &&
           library.Find("SCardListReaders", table.listReaders) &&
           library.Find("SCardGetStatusChange", table.getStatusChange);
  });
}

const PcscFunctions* ProcessPcsc() {
  // Never freed: contexts of other threads may still be released while the process exits.
  static const PcscLibrary* const library = new PcscLibrary(ProcessSoname().Take());
  return library->IsLoaded() ? &library->Functions() : nullptr;
}

bool SetProcessPcscSoname(const char* soname) { return ProcessSoname().Replace(soname); }

}  // namespace platform::pcsc
