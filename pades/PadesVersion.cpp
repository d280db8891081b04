/*
 * Exposes the version and revision macros set by the build, or the defaults below, with this
 * file's own compile date and time.
 */
#include "pades/PadesVersion.h"

#ifndef MRV_PADES_VERSION
#define MRV_PADES_VERSION "v0.0.0.0"
#endif
#ifndef MRV_PADES_REVISION
#define MRV_PADES_REVISION "unknown"
#endif

namespace QORPades2Lib {

const char* const kPadesVersion = MRV_PADES_VERSION;
const char* const kPadesRevision = MRV_PADES_REVISION;
const char* const kPadesBuildDate = __DATE__;
const char* const kPadesBuildTime = __TIME__;

}  // namespace QORPades2Lib
