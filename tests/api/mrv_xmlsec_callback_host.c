/* A host that uses xmlsec1 itself and the library only for a while: it loads the library,
 * starts and finalises it, closes it, and then has xmlsec1 report an error, which xmlsec1's
 * own reporter prints (the library's reporter went with its finalisation). The process then
 * ends normally, with OpenSSL's exit clean-up.
 * Usage: mrv_xmlsec_callback_host <path of libMorvaneExt.so> <expected result of the start, hex>
 * Exit 0 when every step went as expected. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <xmlsec/buffer.h>
#include <xmlsec/xmlsec.h>

typedef int (*InitializeLibrary)(const wchar_t*);
typedef int (*FinalizeLibrary)(void);

int main(int argc, char** argv) {
  void* library;
  InitializeLibrary initialize;
  FinalizeLibrary finalize;
  unsigned started;
  if (argc != 3) {
    fprintf(stderr, "usage: mrv_xmlsec_callback_host <library> <expected start result>\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  initialize = (InitializeLibrary)(uintptr_t)dlsym(library, "MrvInitializeLibrary");
  finalize = (FinalizeLibrary)(uintptr_t)dlsym(library, "MrvFinalizeLibrary");
  if (initialize == NULL || finalize == NULL) return 1;
  started = (unsigned)initialize(NULL);
  if (started != (unsigned)strtoul(argv[2], NULL, 16)) {
    fprintf(stderr, "MrvInitializeLibrary: 0x%08X\n", started);
    return 1;
  }
  if (finalize() != 0 || dlclose(library) != 0) return 1;
  /* An assertion the engine reports through its error callback. */
  if (xmlSecInit() < 0 || xmlSecBufferGetSize(NULL) != 0) return 1;
  xmlSecShutdown();
  printf("closed after a start of 0x%08X\n", started);
  return 0;
}
