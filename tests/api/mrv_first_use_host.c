/* A host that starts the library, makes one signature and finalises, so that a script can
 * watch which libraries each kind of use reaches.
 * Usage: mrv_first_use_host cades|xades <fixture folder>
 *   cades  detached CAdES-BES of a short text with ee-rsa.p12
 *   xades  detached XAdES-BES of the same text
 * Exit 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MorvaneExt.h"

/* The file's bytes followed by a NUL (free), or NULL. */
static char* read_file(const char* folder, const char* name, long* size) {
  char path[4096];
  FILE* file;
  char* bytes = NULL;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  file = fopen(path, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0 &&
      (bytes = malloc((size_t)*size + 1)) != NULL && fread(bytes, 1, (size_t)*size, file) == (size_t)*size) {
    bytes[*size] = '\0';
  } else {
    free(bytes);
    bytes = NULL;
  }
  fclose(file);
  return bytes;
}

int main(int argc, char** argv) {
  const char* mode = argc == 3 ? argv[1] : "";
  const int cades = strcmp(mode, "cades") == 0;
  const int xades = strcmp(mode, "xades") == 0;
  static const unsigned char content[] = "A short text to sign.";
  char *p12 = NULL, *pkcs12 = NULL, *pem = NULL, *content64 = NULL, *signature = NULL;
  long size = 0;
  MrvStoreHandle* store = NULL;
  int32_t rc = MRV_OK;
  if (!cades && !xades) {
    fprintf(stderr, "usage: mrv_first_use_host cades|xades <fixture folder>\n");
    return 2;
  }
  if (MrvInitializeLibrary(NULL) != MRV_OK) return 1;
  p12 = read_file(argv[2], "ee-rsa.p12", &size);
  if (p12 != NULL) MrvBase64Encode((const unsigned char*)p12, (int32_t)size, &pkcs12);
  pem = read_file(argv[2], "ee-rsa.pem", &size);
  MrvBase64Encode(content, (int32_t)(sizeof content - 1), &content64);
  rc = pkcs12 == NULL || pem == NULL || content64 == NULL ? -1
                                                          : MrvOpenMemCertStore(pkcs12, L"test1234", &store);
  if (rc == MRV_OK && cades)
    rc = MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store, pem, content64, &signature);
  if (rc == MRV_OK && xades) rc = MrvSignXadesDetached(1, store, pem, content64, L"text.txt", &signature);
  if (rc != MRV_OK) fprintf(stderr, "%s: 0x%08lX\n", mode, (unsigned long)(uint32_t)rc);
  MrvFreeBuffer(signature);
  MrvFreeBuffer(content64);
  MrvFreeBuffer(pkcs12);
  free(pem);
  free(p12);
  if (store != NULL) MrvCloseCertStore(store);
  if (MrvFinalizeLibrary() != MRV_OK) return 1;
  return rc == MRV_OK ? 0 : 1;
}
