/* A C11 host that does not link libMorvaneExt.so but loads it with dlopen, as plug-in hosts
 * and language bindings do, and unloads it with dlclose after every round. Each round loads
 * the library, starts it, signs a detached CAdES-BES, a visible PAdES-BES (with an image) and
 * a detached XAdES-BES signature with a PKCS#12 store, reads them back, finalises and
 * unloads; then it loads the library again for the extended family, signs CAdES with the
 * user key store, finalises and unloads. The host ends by returning from main.
 * Usage: mrv_unload_host <library> <work folder> <font file> <extended home folder> <rounds>
 * The work folder holds what run_mrv_unload_host.sh prepared (Base64 texts of ee-rsa.p12,
 * content.bin, document.pdf and signature.png, and ee-rsa.pem); the host writes each
 * round's signatures there as Base64 texts, and the script has outside checkers judge them. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "MorvaneExt.h"
#include "Mrvx.h"
#include "host_checks.h"

static const char* work = NULL;

/* Writes <stem>-<round>.b64 into the work folder. */
static void write_result(const char* stem, int round, const char* text) {
  char path[4096];
  FILE* file;
  snprintf(path, sizeof path, "%s/%s-%d.b64", work, stem, round);
  file = fopen(path, "wb");
  if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* The host's logging callbacks: every level enabled; the handles the library makes are
 * counted, so that a round that leaves more of them alive than the round before shows. */
static int liveLoggers = 0;
static long linesWritten = 0;

static int create_logger(const wchar_t* name, void** handle) {
  (void)name;
  *handle = malloc(1);
  if (*handle == NULL) return 0;
  ++liveLoggers;
  return 1;
}

static void destroy_logger(void* handle) {
  if (handle == NULL) return;
  free(handle);
  --liveLoggers;
}

static int enabled(void* handle) { return handle != NULL; }

static void write_line(void* handle, const wchar_t* text) {
  (void)handle;
  (void)text;
  ++linesWritten;
}

static const LogCallbackTable kLogging = {create_logger, destroy_logger, enabled,    enabled,
                                          enabled,       enabled,        enabled,    write_line,
                                          write_line,    write_line,     write_line, write_line};

/* The exports a round uses, resolved with dlsym; the types come from the public headers. */
#define EXPORT(name) __typeof__(name)* name
struct MrvExports {
  EXPORT(MrvInitializeLibrary);
  EXPORT(MrvInitializeLogging);
  EXPORT(MrvFinalizeLibrary);
  EXPORT(MrvSetPadesFont);
  EXPORT(MrvFreeBuffer);
  EXPORT(MrvOpenMemCertStore);
  EXPORT(MrvCloseCertStore);
  EXPORT(MrvGetCertificatePem);
  EXPORT(MrvSignCadesDetached);
  EXPORT(MrvOpenCades);
  EXPORT(MrvGetCadesCountSignatures);
  EXPORT(MrvGetCadesSignatureProfile);
  EXPORT(MrvCloseCades);
  EXPORT(MrvSignPades);
  EXPORT(MrvOpenPades);
  EXPORT(MrvGetPadesCountSignatures);
  EXPORT(MrvGetPadesSignatureProfile);
  EXPORT(MrvClosePades);
  EXPORT(MrvSignXadesDetached);
  EXPORT(MrvOpenXades);
  EXPORT(MrvGetXadesCountSignatures);
  EXPORT(MrvGetXadesSignatureProfile);
  EXPORT(MrvCloseXades);
};

struct MrvxExports {
  EXPORT(MrvxInitializeLibrary);
  EXPORT(MrvxFinalizeLibrary);
  EXPORT(MrvxFreeBuffer);
  EXPORT(MrvxCertificateLoadUserKeyStore);
  EXPORT(MrvxSignerSetCertificate);
  EXPORT(MrvxCadesSign);
};
#undef EXPORT

/* Stores the address of the export into *slot (a function pointer of `size` bytes); the
 * copy avoids converting an object pointer to a function pointer, which ISO C leaves open. */
static int resolve(void* library, const char* name, void* slot, size_t size) {
  void* address = dlsym(library, name);
  if (address == NULL || size != sizeof address) {
    fprintf(stderr, "no export %s: %s\n", name, dlerror());
    ++failures;
    return 0;
  }
  memcpy(slot, &address, size);
  return 1;
}

#define RESOLVE(library, table, name) resolve((library), #name, &(table)->name, sizeof(table)->name)

static void* load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    ++failures;
  }
  return library;
}

static void unload(void* library) {
  if (dlclose(library) != 0) {
    fprintf(stderr, "dlclose: %s\n", dlerror());
    ++failures;
  }
}

static int resolve_mrv(void* library, struct MrvExports* e) {
  return RESOLVE(library, e, MrvInitializeLibrary) & RESOLVE(library, e, MrvInitializeLogging) &
         RESOLVE(library, e, MrvFinalizeLibrary) & RESOLVE(library, e, MrvSetPadesFont) &
         RESOLVE(library, e, MrvFreeBuffer) & RESOLVE(library, e, MrvOpenMemCertStore) &
         RESOLVE(library, e, MrvCloseCertStore) & RESOLVE(library, e, MrvGetCertificatePem) &
         RESOLVE(library, e, MrvSignCadesDetached) & RESOLVE(library, e, MrvOpenCades) &
         RESOLVE(library, e, MrvGetCadesCountSignatures) & RESOLVE(library, e, MrvGetCadesSignatureProfile) &
         RESOLVE(library, e, MrvCloseCades) & RESOLVE(library, e, MrvSignPades) &
         RESOLVE(library, e, MrvOpenPades) & RESOLVE(library, e, MrvGetPadesCountSignatures) &
         RESOLVE(library, e, MrvGetPadesSignatureProfile) & RESOLVE(library, e, MrvClosePades) &
         RESOLVE(library, e, MrvSignXadesDetached) & RESOLVE(library, e, MrvOpenXades) &
         RESOLVE(library, e, MrvGetXadesCountSignatures) & RESOLVE(library, e, MrvGetXadesSignatureProfile) &
         RESOLVE(library, e, MrvCloseXades);
}

static int resolve_mrvx(void* library, struct MrvxExports* e) {
  return RESOLVE(library, e, MrvxInitializeLibrary) & RESOLVE(library, e, MrvxFinalizeLibrary) &
         RESOLVE(library, e, MrvxFreeBuffer) & RESOLVE(library, e, MrvxCertificateLoadUserKeyStore) &
         RESOLVE(library, e, MrvxSignerSetCertificate) & RESOLVE(library, e, MrvxCadesSign);
}

static void sign_cades(const struct MrvExports* e, MrvStoreHandle* store, const char* pem,
                       const char* content, int round) {
  char* signature = NULL;
  MrvCadesHandle* cades = NULL;
  int32_t count = -1, profile = -1;
  EXPECT_CODE(MRV_OK, e->MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store, pem, content, &signature));
  if (signature == NULL) return;
  write_result("cades", round, signature);
  EXPECT_CODE(MRV_OK, e->MrvOpenCades(signature, &cades));
  EXPECT_CODE(MRV_OK, e->MrvGetCadesCountSignatures(cades, &count));
  EXPECT_TRUE(count == 1);
  EXPECT_CODE(MRV_OK, e->MrvGetCadesSignatureProfile(cades, 0, &profile));
  EXPECT_TRUE(profile == MRV_PROFILE_CADES_BES);
  EXPECT_CODE(MRV_OK, e->MrvCloseCades(cades));
  e->MrvFreeBuffer(signature);
}

static void sign_pades(const struct MrvExports* e, MrvStoreHandle* store, const char* pem, int round) {
  char* pdf = read_file(work, "document.pdf.b64");
  char* image = read_file(work, "signature.png.b64");
  char* signedPdf = NULL;
  MrvPadesHandle* pades = NULL;
  int32_t count = -1, profile = -1;
  MrvPdfAppearanceOptions appearance;
  MrvPdfSignOptions options;
  memset(&appearance, 0, sizeof appearance);
  appearance.page = -1;
  appearance.left = 330;
  appearance.bottom = 60;
  appearance.width = 220;
  appearance.height = 70;
  appearance.description = L"Signed after a reload";
  appearance.signatureImage = image;
  memset(&options, 0, sizeof options);
  options.profile = MRV_PADES_BES;
  options.location = L"Brno";
  options.reason = L"Approved";
  options.appearance = &appearance;
  EXPECT_CODE(MRV_OK, e->MrvSignPades(&options, store, pem, pdf, &signedPdf));
  if (signedPdf != NULL) {
    write_result("pades", round, signedPdf);
    EXPECT_CODE(MRV_OK, e->MrvOpenPades(signedPdf, &pades));
    EXPECT_CODE(MRV_OK, e->MrvGetPadesCountSignatures(pades, &count));
    EXPECT_TRUE(count == 1);
    EXPECT_CODE(MRV_OK, e->MrvGetPadesSignatureProfile(pades, 0, &profile));
    EXPECT_TRUE(profile == MRV_PADES_BES);
    EXPECT_CODE(MRV_OK, e->MrvClosePades(pades));
    e->MrvFreeBuffer(signedPdf);
  }
  free(image);
  free(pdf);
}

static void sign_xades(const struct MrvExports* e, MrvStoreHandle* store, const char* pem,
                       const char* content, int round) {
  char* signedXml = NULL;
  MrvXadesHandle* xades = NULL;
  uint32_t count = 0;
  int32_t profile = -1;
  EXPECT_CODE(MRV_OK, e->MrvSignXadesDetached(1, store, pem, content, L"content.bin", &signedXml));
  if (signedXml == NULL) return;
  write_result("xades", round, signedXml);
  EXPECT_CODE(MRV_OK, e->MrvOpenXades(signedXml, &xades));
  EXPECT_CODE(MRV_OK, e->MrvGetXadesCountSignatures(xades, &count));
  EXPECT_TRUE(count == 1);
  EXPECT_CODE(MRV_OK, e->MrvGetXadesSignatureProfile(xades, 0, &profile));
  EXPECT_TRUE(profile == 1);
  EXPECT_CODE(MRV_OK, e->MrvCloseXades(xades));
  e->MrvFreeBuffer(signedXml);
}

/* The first family: load, start, sign the three kinds, finalise, unload. */
static void mrv_round(const char* libraryPath, const char* fontPath, int round) {
  struct MrvExports e;
  void* library = load(libraryPath);
  wchar_t* path = widen(libraryPath);
  wchar_t* font = widen(fontPath);
  char* pkcs12 = read_file(work, "ee-rsa.p12.b64");
  char* content = read_file(work, "content.b64");
  if (library != NULL && resolve_mrv(library, &e)) {
    MrvStoreHandle* store = NULL;
    char* pem = NULL;
    const long linesBefore = linesWritten;
    EXPECT_CODE(MRV_OK, e.MrvInitializeLibrary(path));
    EXPECT_CODE(MRV_OK, e.MrvInitializeLogging(&kLogging));
    EXPECT_CODE(MRV_OK, e.MrvSetPadesFont(font));
    EXPECT_CODE(MRV_OK, e.MrvOpenMemCertStore(pkcs12, L"test1234", &store));
    EXPECT_CODE(MRV_OK, e.MrvGetCertificatePem(store, 0, &pem));
    if (pem != NULL) {
      sign_cades(&e, store, pem, content, round);
      sign_pades(&e, store, pem, round);
      sign_xades(&e, store, pem, content, round);
    }
    e.MrvFreeBuffer(pem);
    EXPECT_CODE(MRV_OK, e.MrvCloseCertStore(store));
    EXPECT_CODE(MRV_OK, e.MrvFinalizeLibrary());
    EXPECT_TRUE(linesWritten > linesBefore);
  }
  if (library != NULL) unload(library);
  free(content);
  free(pkcs12);
  free(font);
  free(path);
}

/* The extended family: load, start, sign CAdES with the user key store's key, finalise,
 * unload. */
static void mrvx_round(const char* libraryPath, const char* home, int round) {
  struct MrvxExports e;
  void* library = load(libraryPath);
  char* pem = read_file(work, "ee-rsa.pem");
  char* content = read_file(work, "content.b64");
  if (library != NULL && resolve_mrvx(library, &e)) {
    char* signature = NULL;
    int count = -1;
    EXPECT_CODE(0, e.MrvxInitializeLibrary(home, NULL));
    EXPECT_CODE(0, e.MrvxCertificateLoadUserKeyStore(0, &count, 0));
    EXPECT_TRUE(count == 1);
    EXPECT_CODE(0, e.MrvxSignerSetCertificate(pem));
    EXPECT_CODE(0, e.MrvxCadesSign(content, 0, &signature));
    if (signature != NULL) write_result("mrvx-cades", round, signature);
    e.MrvxFreeBuffer(signature);
    EXPECT_CODE(0, e.MrvxFinalizeLibrary());
  }
  if (library != NULL) unload(library);
  free(content);
  free(pem);
}

int main(int argc, char** argv) {
  int round, rounds, loggersAfterFirstRound = 0;
  if (argc != 6 || (rounds = atoi(argv[5])) < 1) {
    fprintf(stderr,
            "usage: mrv_unload_host <library> <work folder> <font file> <extended home folder> <rounds>\n");
    return 2;
  }
  work = argv[2];
  for (round = 1; round <= rounds; ++round) {
    mrv_round(argv[1], argv[3], round);
    mrvx_round(argv[1], argv[4], round);
    /* Later rounds replace the loggers the first one left, they do not add to them. */
    if (round == 1) loggersAfterFirstRound = liveLoggers;
    EXPECT_TRUE(liveLoggers == loggersAfterFirstRound);
    printf("round %d done: %d logger(s) of the host alive, %d failure(s) so far\n", round, liveLoggers,
           failures);
    fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
