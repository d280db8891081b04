/* Starts and finalises both export families once and prints each result, so that a script
 * can run it with an XML signature engine that starts and with one that does not.
 * Usage: mrv_start_host <home folder of the extended family, ending in '/'>
 * Exit 0 when every call was made; the results are the printed lines. */
#include <stdio.h>

#include "MorvaneExt.h"
#include "Mrvx.h"

static void print_result(const char* call, int32_t result) { printf("%s 0x%08X\n", call, (unsigned)result); }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mrv_start_host <home folder>\n");
    return 2;
  }
  print_result("MrvInitializeLibrary", MrvInitializeLibrary(NULL));
  print_result("MrvFinalizeLibrary", MrvFinalizeLibrary());
  print_result("MrvxInitializeLibrary", MrvxInitializeLibrary(argv[1], NULL));
  print_result("MrvxFinalizeLibrary", MrvxFinalizeLibrary());
  return 0;
}
