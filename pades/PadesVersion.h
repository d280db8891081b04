#pragma once

namespace QORPades2Lib {

// Fixed at build time: "v" and four numbers; the source revision with its commit time
// and the build type; the compiler's date and time texts.
extern const char* const kPadesVersion;
extern const char* const kPadesRevision;
extern const char* const kPadesBuildDate;
extern const char* const kPadesBuildTime;

}  // namespace QORPades2Lib
