/* A C11 host of the extended family: only Mrvx.h and libMorvaneExt. Driven by
 * run_mrvx_host.sh, which prepares HOME, XDG_RUNTIME_DIR, the certificate stores and fake
 * dialog programs, and judges the files and lines this host writes.
 * Usage: mrvx_host <home folder> <fixture folder> <work folder>
 *        mrvx_host <home folder> <fixture folder> --exit-without-finalising */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Mrvx.h"

static int failures = 0;

static void expect(int32_t got, int32_t want, const char* what) {
  if (got != want) {
    fprintf(stderr, "FAILED: %s: 0x%08X, expected 0x%08X\n", what, (unsigned)got, (unsigned)want);
    ++failures;
  }
}

static char* read_file(const char* folder, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* text = calloc((size_t)size + 1, 1);
  if (!text || fread(text, 1, (size_t)size, f) != (size_t)size) exit(2);
  fclose(f);
  return text;
}

static void write_file(const char* folder, const char* name, const char* text) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  FILE* f = fopen(path, "wb");
  if (!f || fputs(text, f) < 0) exit(2);
  fclose(f);
}

static int load_count(int flags) {
  int count = -1;
  expect(MrvxCertificateLoadUserKeyStore(0, &count, flags), 0, "MrvxCertificateLoadUserKeyStore");
  return count;
}

/* A host that ends without MrvxFinalizeLibrary: the library's state is torn down by the
 * process exit, after OpenSSL's own clean-up. */
static int exit_without_finalising(const char* home, const char* fixtures) {
  int count = -1;
  char* id = NULL;
  expect(MrvxInitializeLibrary(home, NULL), 0, "start");
  expect(MrvxCertificateLoadUserKeyStore(0, &count, 0x10), 0, "load");
  char* pem = read_file(fixtures, "ee-rsa.pem");
  expect(MrvxSignerSetCertificate(pem), 0, "signer");
  expect(MrvxContentGzip("SGVsbG8=", &id), 0, "gzip");
  free(pem);
  printf("exiting without finalising, %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[3], "--exit-without-finalising") == 0)
    return exit_without_finalising(argv[1], argv[2]);
  if (argc != 4) return 2;
  const char* home = argv[1];
  const char* fixtures = argv[2];
  const char* work = argv[3];
  char* text = NULL;

  /* Without its final "/" the home path names ".../homeFreeSans.ttf". */
  char cut[4096];
  snprintf(cut, sizeof cut, "%s", home);
  if (strlen(cut) > 1 && cut[strlen(cut) - 1] == '/') cut[strlen(cut) - 1] = '\0';
  expect(MrvxInitializeLibrary(cut, NULL), (int32_t)0x80090027u, "home without a final separator");
  expect(MrvxInitializeLibrary(home, NULL), 0, "first start");
  /* MrvxFreeBuffer writes a debug line of its own: measure after it. */
  expect(MrvxLogGetContent(&text), 0, "log content");
  MrvxFreeBuffer(text);
  expect(MrvxLogGetContent(&text), 0, "log content");
  size_t logged = strlen(text);
  expect(MrvxInitializeLibrary(home, NULL), 0, "second start");
  char* again = NULL;
  expect(MrvxLogGetContent(&again), 0, "log content again");
  expect((int32_t)strlen(again), (int32_t)logged, "no log line for a second start");
  MrvxFreeBuffer(text);
  MrvxFreeBuffer(again);

  text = (char*)1;
  expect(MrvxGetErrorMessage((int32_t)0x87820013u, 0, &text), (int32_t)0x80090011u,
         "no text for an Mrvx code");
  expect(text == (char*)1, 1, "no buffer for an Mrvx code");

  expect(load_count(0), 2, "count, flags 0");
  expect(load_count(0x01), 2, "count, flags 0x01");
  expect(load_count(0x10), 3, "count, flags 0x10");
  int count = -1;
  expect(MrvxCertificateLoadUserKeyStoreJSON(0, "{\"SubjectNames\":[{\"Surname\":\"Nov\xC3\xA1k\"}]}", &count,
                                             0),
         0, "JSON load");
  expect(count, 1, "count, surname filter");
  /* jsoncpp throws for a name that is no text: the filter is refused, not the process. */
  expect(MrvxCertificateLoadUserKeyStoreJSON(0, "{\"SubjectNames\":[{\"Surname\":{}}]}", &count, 0),
         MRVX_E_BAD_JSON_FILTER, "JSON filter with an object for a name");
  expect(MrvxCertificateLoadUserKeyStoreSN(0, "1000; 1001;", 1, &count), 0, "serial load");
  expect(count, 2, "count, serial filter");

  /* Values 1-13 of ee-rsa, one per line, for the script to compare with openssl. */
  char* pem = read_file(fixtures, "ee-rsa.pem");
  FILE* values = fopen("values.txt", "w");
  if (!values) return 2;
  for (unsigned type = 1; type <= 13; ++type) {
    char* value = NULL;
    expect(MrvxCertificateGetValue(pem, type, &value), 0, "MrvxCertificateGetValue");
    fprintf(values, "%u=%s\n", type, value ? value : "");
    MrvxFreeBuffer(value);
  }
  fclose(values);

  /* Signer codes: two candidates and no history, an expired one, one outside the store. */
  expect(MrvxCertificateLoadUserKeyStore(0, &count, 0), 0, "reload");
  expect(MrvxSignerGetCertificate(&text), MRVX_E_NO_SIGNER, "no signer chosen");
  char* expired = read_file(fixtures, "ee-expired.pem");
  expect(MrvxSignerSetCertificate(expired), MRVX_E_SIGNER_NOT_VALID, "expired signer");
  char* qc = read_file(fixtures, "ee-qc.pem");
  expect(MrvxSignerSetCertificate(qc), MRVX_E_SIGNER_NOT_IN_STORE, "signer outside the store");

  /* gzip of a content, written out for gzip -dc. */
  char* id = NULL;
  expect(MrvxContentGzip("SGVsbG8sIGd6aXAh", &id), 0, "gzip");
  char* gz = NULL;
  expect(MrvxGetContent(id, &gz), 0, "gzip content");
  write_file(work, "gzip.b64", gz ? gz : "");
  MrvxFreeBuffer(gz);
  MrvxFreeBuffer(id);

  /* Bad Base64 is refused before any dialog; the file hash through the fake dialog. */
  expect(MrvxSaveToDisk("not*base64", "out.pdf", "Save"), MRVX_E_BASE64, "bad Base64 to save");
  expect(MrvxGetFileHash("SHA-256", NULL, NULL, &text), 0, "file hash");
  write_file(work, "hash.txt", text ? text : "");
  MrvxFreeBuffer(text);

  /* A preview through the fake opener. */
  expect(MrvxContentPreview("JVBERi0xLjcK", "pdf"), 0, "preview");

  expect(MrvxFinalizeLibrary(), 0, "finalise");
  free(pem);
  free(expired);
  free(qc);
  printf("mrvx host done, %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
