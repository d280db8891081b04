/* The start every host pays before its first export: a process that links libMorvaneExt and
 * does nothing ("none"), or only starts and finalises the library ("init").
 *
 * Usage: mrv_noop_host none|init. Exit 0 on success. */
#include <string.h>

#include "MorvaneExt.h"

int main(int argc, char** argv) {
  const char* mode = argc == 2 ? argv[1] : "";
  if (strcmp(mode, "init") == 0)
    return MrvInitializeLibrary(NULL) == MRV_OK && MrvFinalizeLibrary() == MRV_OK ? 0 : 1;
  return strcmp(mode, "none") == 0 ? 0 : 2;
}
