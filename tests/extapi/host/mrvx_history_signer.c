/* A C11 host that signs with one signer again and again, so that a test can run two of them
 * over one $HOME at the same time. It starts the library, picks the signer, prints "ready"
 * and waits for a line on standard input before it signs.
 * Usage: mrvx_history_signer <home folder> <signer PEM file> <signatures> */
#include <stdio.h>
#include <stdlib.h>

#include "Mrvx.h"

static char* read_text(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  char* text = calloc(65537, 1);
  if (text && fread(text, 1, 65536, f) == 0) {
    free(text);
    text = NULL;
  }
  fclose(f);
  return text;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int signatures = atoi(argv[3]);
  char* pem = read_text(argv[2]);
  if (!pem) return 2;
  int failures = 0;
  int count = 0;
  int32_t rc = MrvxInitializeLibrary(argv[1], NULL);
  if (rc == 0) rc = MrvxCertificateLoadUserKeyStore(0, &count, 0);
  if (rc == 0) rc = MrvxSignerSetCertificate(pem);
  free(pem);
  if (rc != 0) {
    fprintf(stderr, "start: 0x%08X\n", (unsigned)rc);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char line[16];
  if (!fgets(line, sizeof line, stdin)) return 1;
  for (int i = 0; i < signatures; ++i) {
    char* signature = NULL;
    rc = MrvxCmsSign("Y29udGVudA==", &signature);
    if (rc != 0 || signature == NULL) {
      fprintf(stderr, "signature %d: 0x%08X\n", i, (unsigned)rc);
      ++failures;
    }
    MrvxFreeBuffer(signature);
  }
  if (MrvxFinalizeLibrary() != 0) ++failures;
  return failures == 0 ? 0 : 1;
}
