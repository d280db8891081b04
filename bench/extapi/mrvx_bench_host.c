/* A C host of the extended family for the whole-process benchmarks: Mrvx.h only.
 * Usage: mrvx_bench_host <home/> <signer.pem> <input> <output>
 * Starts the library on home (which holds FreeSans.ttf), loads the user key store (the
 * signer's certificate and key were installed there beforehand), chooses the signer, loads
 * the input file into the content store, signs it as detached CAdES-BES and writes the
 * signature's Base64 text to output. Exit status 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "Mrvx.h"

static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  long size = 0;
  char* text = NULL;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    text = malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, f) == (size_t)size) {
      text[size] = '\0';
    } else {
      free(text);
      text = NULL;
    }
  }
  fclose(f);
  return text;
}

int main(int argc, char** argv) {
  int failed = 1, count = 0;
  char *pem = NULL, *id = NULL, *signedId = NULL, *signature = NULL;
  FILE* out = NULL;
  if (argc != 5) return 2;
  pem = read_file(argv[2]);
  if (pem != NULL && MrvxInitializeLibrary(argv[1], NULL) == 0 &&
      MrvxCertificateLoadUserKeyStore(0, &count, MRVX_STORE_ALL) == 0 && MrvxSignerSetCertificate(pem) == 0 &&
      MrvxContentLoadFile(argv[3], &id) == 0 && MrvxCadesSignDetached(id, 0, &signedId) == 0 &&
      MrvxGetContent(signedId, &signature) == 0 && signature != NULL &&
      (out = fopen(argv[4], "wb")) != NULL) {
    failed = fputs(signature, out) < 0;
    failed |= fclose(out) != 0;
  }
  MrvxFreeBuffer(signature);
  MrvxFreeBuffer(signedId);
  MrvxFreeBuffer(id);
  MrvxFinalizeLibrary();
  free(pem);
  return failed;
}
