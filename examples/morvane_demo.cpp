// End-to-end demonstration over the most complete parts of the library that exist.
#include <cstdio>

#include "Vintral.h"

int main(int argc, char** argv) {
  const char* fixtures = argc > 1 ? argv[1] : ".";
  std::printf("MorvaneExt demo; test material in %s\n", fixtures);
  unsigned char yes = 1;
  int rc = VTL_YesNoDialog(L"MorvaneExt", L"Continue?", 0, &yes);
  std::printf("VTL_YesNoDialog -> %d (yes=%d)\n", rc, yes);
  return 0;
}
