/* Starts and finalises both export families once and prints each result, so that a script
 * can run it with an XML signature engine that starts and with one that does not. Around
 * the starts it calls the XAdES exports of both families and prints their results too:
 * before any start, after the first family's start, after its finalisation, and around the
 * extended family's start.
 * Usage: mrv_start_host <home folder of the extended family, ending in '/'> <input folder>
 *   The input folder holds ee-rsa.p12.b64 (password "test1234") and ee-rsa.pem; the store
 *   is opened before any start, so that signing has a real key to reach the engine with.
 * Exit 0 when every call was made; the results are the printed lines. */
#include <stdio.h>
#include <stdlib.h>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "host_checks.h"

/* "<r/>": a document without signatures. */
static const char* const kDocument = "PHIvPg==";

static void print_result(const char* call, int32_t result) { printf("%s 0x%08X\n", call, (unsigned)result); }

/* Every first-family XAdES export with the store and, for the getters, the handle (opened
 * here when it is NULL and the open succeeds); the handle is kept for the next round. */
static void first_family_xades(const char* when, MrvStoreHandle* store, const char* pem,
                               MrvXadesHandle** xades) {
  char* text = NULL;
  int32_t length = 0;
  uint32_t count = 0;
  int32_t profile = 0;
  MrvCertificateHandle* certificate = NULL;
  printf("-- %s\n", when);
  print_result("MrvSignXadesDetached", MrvSignXadesDetached(1, store, pem, "QUJD", L"document.txt", &text));
  MrvFreeBuffer(text);
  text = NULL;
  if (*xades == NULL) {
    print_result("MrvOpenXades", MrvOpenXades(kDocument, xades));
  }
  print_result("MrvGetXadesCountSignatures", MrvGetXadesCountSignatures(*xades, &count));
  print_result("MrvGetXadesSignatureProfile", MrvGetXadesSignatureProfile(*xades, 0, &profile));
  print_result("MrvGetXadesSignatureCertificate", MrvGetXadesSignatureCertificate(*xades, 0, &certificate));
  if (certificate != NULL) MrvFreeCertificate(certificate);
  print_result("MrvGetXadesSignatureCertificateDer",
               MrvGetXadesSignatureCertificateDer(*xades, 0, &text, &length));
  MrvFreeBuffer(text);
  text = NULL;
  print_result("MrvGetXadesSignatureCertificatePem", MrvGetXadesSignatureCertificatePem(*xades, 0, &text));
  MrvFreeBuffer(text);
  text = NULL;
  print_result("MrvGetXadesSignatureSignedDataHashAlgName",
               MrvGetXadesSignatureSignedDataHashAlgName(*xades, 0, &text));
  MrvFreeBuffer(text);
  text = NULL;
  print_result("MrvGetXadesSignatureSignedDataHashValue",
               MrvGetXadesSignatureSignedDataHashValue(*xades, 0, &text));
  MrvFreeBuffer(text);
}

static void extended_family_xades(const char* when) {
  char* text = NULL;
  printf("-- %s\n", when);
  print_result("MrvxXadesSignDetached", MrvxXadesSignDetached("QUJD", "document.txt", 1, &text));
  MrvxFreeBuffer(text);
  print_result("MrvxXadesVerifyHashDetached", MrvxXadesVerifyHashDetached("QUJD", kDocument));
}

int main(int argc, char** argv) {
  char* pkcs12;
  char* pem;
  MrvStoreHandle* store = NULL;
  MrvXadesHandle* xades = NULL;
  int32_t started;
  if (argc != 3) {
    fprintf(stderr, "usage: mrv_start_host <home folder> <input folder>\n");
    return 2;
  }
  pkcs12 = read_file(argv[2], "ee-rsa.p12.b64");
  pem = read_file(argv[2], "ee-rsa.pem");
  print_result("MrvOpenMemCertStore", MrvOpenMemCertStore(pkcs12, L"test1234", &store));

  first_family_xades("before any start", store, pem, &xades);
  extended_family_xades("before any start");
  print_result("MrvInitializeLibrary", MrvInitializeLibrary(NULL));
  first_family_xades("after MrvInitializeLibrary", store, pem, &xades);
  print_result("MrvFinalizeLibrary", MrvFinalizeLibrary());
  first_family_xades("after MrvFinalizeLibrary", store, pem, &xades);
  if (xades != NULL) print_result("MrvCloseXades", MrvCloseXades(xades));

  started = MrvxInitializeLibrary(argv[1], NULL);
  print_result("MrvxInitializeLibrary", started);
  /* A started extended family signs with its own signer, which this host has not chosen. */
  if (started != MRVX_OK) extended_family_xades("after a failed MrvxInitializeLibrary");
  print_result("MrvxFinalizeLibrary", MrvxFinalizeLibrary());
  extended_family_xades("after MrvxFinalizeLibrary");

  print_result("MrvCloseCertStore", MrvCloseCertStore(store));
  free(pkcs12);
  free(pem);
  return 0;
}
