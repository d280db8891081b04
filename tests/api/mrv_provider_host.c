/* A host that uses OpenSSL itself. OpenSSL's legacy algorithms (MD4 here) are in the
 * process only while the library is started: not before the first start, there after
 * each start (the legacy PKCS#12 file and an RC4-encrypted document open with them), gone
 * after each finalisation. A host that loaded the legacy provider itself keeps it through
 * the library's start and finalisation, until it gives it back.
 * Usage: mrv_provider_host <input folder> (with HOME set to a scratch folder)
 *   The input folder holds ee-rsa-legacy.p12.b64 (RC2-40 and 3DES, password "test1234")
 *   and rc4.pdf.b64 (128-bit RC4, empty user password).
 * Exit 0 when every check passed. */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <stdlib.h>

#include "MorvaneExt.h"
#include "host_checks.h"

#define ROUNDS 2

static int md4_available(void) {
  EVP_MD* md4 = EVP_MD_fetch(NULL, "MD4", NULL);
  EVP_MD_free(md4);
  ERR_clear_error();
  return md4 != NULL;
}

/* The RC4-encrypted document opens (its user password is checked with RC4). */
static void rc4_pdf_opens(const char* pdf) {
  MrvPadesHandle* pades = NULL;
  int32_t count = -1;
  EXPECT_CODE(MRV_OK, MrvOpenPades(pdf, &pades));
  EXPECT_CODE(MRV_OK, MrvGetPadesCountSignatures(pades, &count));
  EXPECT_TRUE(count == 0);
  if (pades != NULL) MrvClosePades(pades);
}

/* The legacy PKCS#12 file opens and lists its certificate. */
static void legacy_pkcs12_opens(const char* pkcs12) {
  MrvStoreHandle* store = NULL;
  uint32_t count = 0;
  EXPECT_CODE(MRV_OK, MrvOpenMemCertStore(pkcs12, L"test1234", &store));
  EXPECT_CODE(MRV_OK, MrvGetCountCertificates(store, &count));
  EXPECT_TRUE(count == 1);
  if (store != NULL) MrvCloseCertStore(store);
}

int main(int argc, char** argv) {
  char* pkcs12;
  char* pdf;
  OSSL_PROVIDER* hostLegacy;
  int round;
  if (argc != 2) {
    fprintf(stderr, "usage: mrv_provider_host <input folder>\n");
    return 2;
  }
  pkcs12 = read_file(argv[1], "ee-rsa-legacy.p12.b64");
  pdf = read_file(argv[1], "rc4.pdf.b64");

  EXPECT_TRUE(!md4_available());
  for (round = 1; round <= ROUNDS; ++round) {
    EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
    EXPECT_TRUE(md4_available());
    legacy_pkcs12_opens(pkcs12);
    rc4_pdf_opens(pdf);
    EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
    EXPECT_TRUE(!md4_available());
  }

  /* The host's own load is counted apart from the library's. */
  hostLegacy = OSSL_PROVIDER_load(NULL, "legacy");
  if (hostLegacy == NULL) return 2;
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(NULL));
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());
  EXPECT_TRUE(md4_available());
  EXPECT_TRUE(OSSL_PROVIDER_unload(hostLegacy) == 1);
  EXPECT_TRUE(!md4_available());

  free(pkcs12);
  free(pdf);
  printf("mrv_provider_host: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
