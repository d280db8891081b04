/* Times one HTTP exchange of the export families, as a host sees it: a CAdES-T signature whose
 * time stamp comes from the authority at <url> over a transport kind (first family), or a
 * download or an upload (extended family). Run under faketime with a sped-up clock, it shows
 * where the library's bounds end an exchange without waiting for them in real time.
 * Usage: exchange_bound_host tsa <transport kind> <url> <proxy url> <work folder> <password>
 *          (the work folder holds "signer.p12.b64", a PKCS#12 file as Base64 text)
 *        exchange_bound_host download <url>
 *        exchange_bound_host upload <url of a small content> <url>
 * Once prepared it prints "ready" and waits for a line on its standard input, so that many
 * hosts start their exchanges together after their start-up work; then it prints
 * "code=0x<result> seconds=<the call's time on the process's monotonic clock>". */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "host_checks.h"

/* Says it is ready and waits for the word to go. */
static void wait_for_go(void) {
  char line[16];
  printf("ready\n");
  fflush(stdout);
  if (fgets(line, sizeof line, stdin) == NULL) exit(2);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int32_t time_stamp(char** argv, double* seconds) {
  MrvStoreHandle* store = NULL;
  MrvTimeStampOptions options;
  char* pkcs12 = read_file(argv[5], "signer.p12.b64");
  wchar_t* password = widen(argv[6]);
  wchar_t* url = widen(argv[3]);
  wchar_t* proxy = widen(argv[4]);
  char* pem = NULL;
  char* signature = NULL;
  int32_t code;
  double start;
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(L"/opt/morvane/libMorvaneExt.so"));
  EXPECT_CODE(MRV_OK, MrvOpenMemCertStore(pkcs12, password, &store));
  EXPECT_CODE(MRV_OK, MrvGetCertificatePem(store, 0, &pem));
  memset(&options, 0, sizeof options);
  options.transportKind = atoi(argv[2]);
  options.url = url;
  options.proxyAddress = proxy;
  options.proxyUser = L"proxyuser";
  options.proxyPassword = L"proxypass";
  options.hashAlgorithm = 3;
  EXPECT_CODE(MRV_OK, MrvSetTimeStampOptions(&options));
  wait_for_go();
  start = now();
  code = MrvSignCadesDetached(MRV_PROFILE_CADES_T, store, pem, "Y29udGVudA==", &signature);
  *seconds = now() - start;
  MrvFreeBuffer(signature);
  MrvFreeBuffer(pem);
  EXPECT_CODE(MRV_OK, MrvCloseCertStore(store));
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  free(proxy);
  free(url);
  free(password);
  free(pkcs12);
  return code;
}

/* A download of url, or an upload of a content downloaded from small to url. */
static int32_t transfer(const char* mode, const char* small, const char* url, double* seconds) {
  char* id = NULL;
  char* response = NULL;
  int32_t status = 0;
  int32_t code;
  double start;
  if (small != NULL) {
    EXPECT_CODE(0, MrvxContentDownload(small, &id, &status, &response));
    MrvxFreeBuffer(response);
    response = NULL;
  }
  wait_for_go();
  start = now();
  code = strcmp(mode, "download") == 0 ? MrvxContentDownload(url, &id, &status, &response)
                                       : MrvxContentUpload(id, url, &status, &response);
  *seconds = now() - start;
  MrvxFreeBuffer(response);
  MrvxFreeBuffer(id);
  return code;
}

int main(int argc, char** argv) {
  double seconds = 0;
  int32_t code;
  if (argc == 7 && strcmp(argv[1], "tsa") == 0) {
    code = time_stamp(argv, &seconds);
  } else if (argc == 3 && strcmp(argv[1], "download") == 0) {
    code = transfer(argv[1], NULL, argv[2], &seconds);
  } else if (argc == 4 && strcmp(argv[1], "upload") == 0) {
    code = transfer(argv[1], argv[2], argv[3], &seconds);
  } else {
    fprintf(stderr,
            "usage: exchange_bound_host tsa <kind> <url> <proxy> <work folder> <password> | download <url> | "
            "upload <small url> <url>\n");
    return 2;
  }
  printf("code=0x%08lX seconds=%.1f\n", (unsigned long)(uint32_t)code, seconds);
  return failures == 0 ? 0 : 1;
}
