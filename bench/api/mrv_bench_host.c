/* The host the whole-process benchmarks time: it includes only MorvaneExt.h, reads a file,
 * hands it to one export as the Base64 text the family prescribes and writes the answer.
 *
 * Usage: mrv_bench_host <mode> <signer.p12> <signer.pem> <input> <output>
 *   cades  detached CAdES-BES of the input; output: the DER
 *   cades-my  the same with the signer's key from the personal store ("MY", found through
 *          MORVANEEXT_STORE_ROOT) instead of the PKCS#12, whose file is then not read
 *   xades  detached XAdES-BES of the input (reference "document.txt"); output: the XML
 *   pades  invisible PAdES-BES of the input PDF; output: the signed PDF
 *   read   the input PDF opened and every signature's profile and signer read, nothing
 *          verified and no signer opened (the signer's files are not read); output: a line
 *          per signature
 * The PKCS#12 password is "bench". Exit 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MorvaneExt.h"

static unsigned char* read_file(const char* path, long* length) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long size = 0;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)size);
    if (bytes != NULL && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  *length = size;
  return bytes;
}

/* The file as Base64 text (MrvFreeBuffer), or NULL. */
static char* file_as_base64(const char* path) {
  long length = 0;
  unsigned char* bytes = read_file(path, &length);
  char* text = NULL;
  if (bytes != NULL && length <= INT32_MAX) MrvBase64Encode(bytes, (int32_t)length, &text);
  free(bytes);
  return text;
}

/* Decodes the answer and writes it; 0 on success. */
static int write_base64(const char* text, const char* path) {
  char* bytes = NULL;
  int32_t length = 0;
  FILE* file = NULL;
  int failed = 1;
  if (MrvBase64Decode(text, &bytes, &length) != MRV_OK) return 1;
  file = fopen(path, "wb");
  if (file != NULL) {
    failed = fwrite(bytes, 1, (size_t)length, file) != (size_t)length;
    failed |= fclose(file) != 0;
  }
  MrvFreeBuffer(bytes);
  return failed;
}

static int read_signatures(const char* pdf, const char* path) {
  MrvPadesHandle* pades = NULL;
  int32_t count = 0, i = 0;
  FILE* file = NULL;
  int failed = 0;
  if (MrvOpenPades(pdf, &pades) != MRV_OK) return 1;
  file = fopen(path, "w");
  failed = file == NULL || MrvGetPadesCountSignatures(pades, &count) != MRV_OK || count < 1;
  for (i = 0; !failed && i < count; ++i) {
    int32_t profile = 0, length = 0;
    char* subject = NULL;
    failed = MrvGetPadesSignatureProfile(pades, i, &profile) != MRV_OK ||
             MrvGetPadesSignatureCertificateSubject(pades, i, &subject, &length) != MRV_OK;
    if (!failed)
      fprintf(file, "signature %d: profile %d, subject of %d bytes\n", (int)i, (int)profile, (int)length);
    MrvFreeBuffer(subject);
  }
  if (file != NULL) failed |= fclose(file) != 0;
  MrvClosePades(pades);
  return failed;
}

int main(int argc, char** argv) {
  const char* mode = argc == 6 ? argv[1] : "";
  char *p12 = NULL, *pem = NULL, *input = NULL, *answer = NULL;
  MrvStoreHandle* store = NULL;
  long pemLength = 0;
  int32_t rc = -1;
  int failed = 1;
  if (argc != 6) {
    fprintf(
        stderr,
        "usage: mrv_bench_host cades|cades-my|xades|pades|read <signer.p12> <signer.pem> <input> <output>\n");
    return 2;
  }
  if (MrvInitializeLibrary(NULL) != MRV_OK) return 1;
  input = file_as_base64(argv[4]);
  if (strcmp(mode, "read") == 0) {
    failed = input == NULL || read_signatures(input, argv[5]);
    MrvFreeBuffer(input);
    MrvFinalizeLibrary();
    return failed;
  }
  pem = (char*)read_file(argv[3], &pemLength);
  if (strcmp(mode, "cades-my") == 0) {
    if (MrvOpenWinCertStore(L"MY", 0, &store) != MRV_OK) store = NULL;
  } else if ((p12 = file_as_base64(argv[2])) != NULL &&
             MrvOpenMemCertStore(p12, L"bench", &store) != MRV_OK) {
    store = NULL;
  }
  if (store != NULL && pem != NULL && input != NULL) {
    char* text = realloc(pem, (size_t)pemLength + 1);
    if (text != NULL) {
      pem = text;
      pem[pemLength] = '\0';
      if (strcmp(mode, "cades") == 0 || strcmp(mode, "cades-my") == 0) {
        rc = MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store, pem, input, &answer);
      } else if (strcmp(mode, "xades") == 0) {
        rc = MrvSignXadesDetached(1, store, pem, input, L"document.txt", &answer);
      } else if (strcmp(mode, "pades") == 0) {
        MrvPdfSignOptions options;
        memset(&options, 0, sizeof options);
        options.profile = MRV_PADES_BES;
        rc = MrvSignPades(&options, store, pem, input, &answer);
      }
    }
  }
  if (rc == MRV_OK && answer != NULL) failed = write_base64(answer, argv[5]);
  if (rc != MRV_OK && rc != -1) fprintf(stderr, "%s: 0x%08X\n", mode, (unsigned)rc);
  MrvFreeBuffer(answer);
  MrvFreeBuffer(input);
  MrvFreeBuffer(p12);
  free(pem);
  if (store != NULL) MrvCloseCertStore(store);
  MrvFinalizeLibrary();
  return failed;
}
