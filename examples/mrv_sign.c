/* A host application of the first export family: it includes only MorvaneExt.h and
 * links only libMorvaneExt.so.
 *
 * Usage: mrv_sign <PKCS#12 as Base64 file> <document as Base64 file> <output folder>
 * The PKCS#12 password comes from MRV_SIGN_P12_PASSWORD (empty when unset). The host
 * opens the PKCS#12 store, prints the signing certificate and signs the document twice,
 * detached: as CMS SignedData ("cms.b64") and as CAdES-BES ("cades.b64"), each written
 * as Base64 text into the output folder. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "MorvaneExt.h"

static char* read_text(const char* path) {
  FILE* file = fopen(path, "rb");
  char* text = NULL;
  long size;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    text = malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, file) == (size_t)size) {
      while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
      text[size] = '\0';
    } else {
      free(text);
      text = NULL;
    }
  }
  fclose(file);
  return text;
}

/* The library's message for a result code, printed with the step that failed. */
static int report(const char* step, int32_t code) {
  wchar_t* message = NULL;
  if (code == MRV_OK) return 0;
  MrvGetErrorMessage(code, 0, &message);
  fprintf(stderr, "%s failed: 0x%08lX %ls\n", step, (unsigned long)(uint32_t)code,
          message != NULL ? message : L"");
  MrvFreeBuffer(message);
  return 1;
}

static int write_text(const char* folder, const char* name, const char* text) {
  char path[4096];
  FILE* out;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  out = fopen(path, "wb");
  if (out == NULL || fputs(text, out) < 0 || fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  printf("%s signature: %lu Base64 characters\n", name, (unsigned long)strlen(text));
  return 0;
}

/* The password as wide text; the caller wipes and frees it. */
static wchar_t* wide_password(void) {
  const char* narrow = getenv("MRV_SIGN_P12_PASSWORD");
  size_t length;
  wchar_t* wide;
  if (narrow == NULL) narrow = "";
  length = mbstowcs(NULL, narrow, 0);
  if (length == (size_t)-1) return NULL;
  wide = calloc(length + 1, sizeof(wchar_t));
  if (wide != NULL) mbstowcs(wide, narrow, length + 1);
  return wide;
}

int main(int argc, char** argv) {
  char* pkcs12 = NULL;
  char* content = NULL;
  char* pem = NULL;
  char* cms = NULL;
  char* cades = NULL;
  wchar_t* password = NULL;
  wchar_t* subject = NULL;
  MrvStoreHandle* store = NULL;
  MrvCertificateHandle* certificate = NULL;
  int failed = 1;

  if (argc != 4) {
    fprintf(stderr, "usage: %s <p12.b64> <document.b64> <output folder>\n", argv[0]);
    return 2;
  }
  pkcs12 = read_text(argv[1]);
  content = read_text(argv[2]);
  password = wide_password();
  if (pkcs12 == NULL || content == NULL || password == NULL) {
    fprintf(stderr, "cannot read the inputs\n");
    goto done;
  }

  if (report("MrvInitializeLibrary", MrvInitializeLibrary(NULL))) goto done;
  if (report("MrvOpenMemCertStore", MrvOpenMemCertStore(pkcs12, password, &store))) goto done;
  if (report("MrvGetCertificatePem", MrvGetCertificatePem(store, 0, &pem))) goto done;
  if (report("MrvGetCertificate", MrvGetCertificate(store, 0, &certificate))) goto done;
  if (report("MrvGetCertificateSubjectStrX500", MrvGetCertificateSubjectStrX500(certificate, &subject)))
    goto done;
  printf("signer: %ls\n", subject);

  if (report("MrvSignCmsDetached", MrvSignCmsDetached(store, pem, content, &cms))) goto done;
  if (write_text(argv[3], "cms.b64", cms)) goto done;
  if (report("MrvSignCadesDetached",
             MrvSignCadesDetached(MRV_PROFILE_CADES_BES, store, pem, content, &cades)))
    goto done;
  if (write_text(argv[3], "cades.b64", cades)) goto done;
  failed = 0;

done:
  MrvFreeBuffer(cades);
  MrvFreeBuffer(cms);
  MrvFreeBuffer(subject);
  MrvFreeBuffer(pem);
  if (certificate != NULL) MrvFreeCertificate(certificate);
  if (store != NULL) MrvCloseCertStore(store);
  MrvFinalizeLibrary();
  if (password != NULL) {
    memset(password, 0, wcslen(password) * sizeof(wchar_t));
    free(password);
  }
  free(pkcs12);
  free(content);
  return failed;
}
