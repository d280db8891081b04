/* A C11 host of both export families for tests of the folders the library takes from the
 * environment: it starts each family, signs with the signer of the personal store ("MY")
 * when asked, and finalises it, printing the code of every step as "<step>=0x%08X".
 * Usage: mrv_user_folders_host <home folder> <signer PEM file> sign|start mrvx-first|mrv-first
 * The home folder holds FreeSans.ttf and schemas/ and its path is ASCII; the PEM file is read
 * only to sign. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "MorvaneExt.h"
#include "Mrvx.h"

static const char kContent[] = "Y29udGVudA==";

static void print_step(const char* step, int32_t code) { printf("%s=0x%08X\n", step, (unsigned)code); }

static char* read_text(const char* path) {
  FILE* f = fopen(path, "rb");
  char* text = NULL;
  size_t got = 0;
  if (!f) return NULL;
  text = calloc(65537, 1);
  if (text) got = fread(text, 1, 65536, f);
  fclose(f);
  if (got == 0) {
    free(text);
    text = NULL;
  }
  return text;
}

static void run_extended(const char* home, const char* pem, int sign) {
  int count = 0;
  char* signature = NULL;
  int32_t rc = MrvxInitializeLibrary(home, NULL);
  print_step("mrvx-start", rc);
  if (rc == 0 && sign) {
    print_step("mrvx-store", MrvxCertificateLoadUserKeyStore(0, &count, 0));
    print_step("mrvx-signer", MrvxSignerSetCertificate(pem));
    print_step("mrvx-sign", MrvxCmsSign(kContent, &signature));
    MrvxFreeBuffer(signature);
    /* No display: the preview is only written into the temporary folder. */
    print_step("mrvx-preview", MrvxContentPreview("eA==", "txt"));
  }
  print_step("mrvx-finalise", MrvxFinalizeLibrary());
}

static void run_first(const char* home, const char* pem, int sign) {
  wchar_t wideHome[4096];
  size_t i = 0;
  MrvStoreHandle* store = NULL;
  char* signature = NULL;
  for (; home[i] != '\0' && i + 1 < sizeof wideHome / sizeof wideHome[0]; ++i)
    wideHome[i] = (wchar_t)(unsigned char)home[i];
  wideHome[i] = L'\0';
  print_step("mrv-start", MrvInitializeLibrary(wideHome));
  if (sign) {
    int32_t rc = MrvOpenWinCertStore(L"MY", 0, &store);
    print_step("mrv-store", rc);
    if (rc == 0) {
      print_step("mrv-sign", MrvSignCms(store, pem, kContent, &signature));
      MrvFreeBuffer(signature);
      MrvCloseCertStore(store);
    }
  }
  print_step("mrv-finalise", MrvFinalizeLibrary());
}

int main(int argc, char** argv) {
  char* pem = NULL;
  int sign = 0;
  if (argc != 5) return 2;
  sign = strcmp(argv[3], "sign") == 0;
  pem = sign ? read_text(argv[2]) : calloc(1, 1);
  if (!pem) return 2;
  if (strcmp(argv[4], "mrv-first") == 0) {
    run_first(argv[1], pem, sign);
    run_extended(argv[1], pem, sign);
  } else {
    run_extended(argv[1], pem, sign);
    run_first(argv[1], pem, sign);
  }
  free(pem);
  return 0;
}
