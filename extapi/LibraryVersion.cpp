/*
 * Joins name, version, revision and compile time into one line; the build may define the revision.
 */
#include "extapi/LibraryVersion.h"

#ifndef MRVX_REVISION
#define MRVX_REVISION "unknown"
#endif

namespace MrvxApi {

std::string GetVersionText() {
  return std::string("MorvaneExt") + " Version:" + "v3.3.0.0+" + ", Revision:" + MRVX_REVISION +
         ", Build date:" + __DATE__ + ", Build time:" + __TIME__;
}

}  // namespace MrvxApi
