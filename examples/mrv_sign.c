/* A host application of the first export family: it includes only MorvaneExt.h and
 * links only libMorvaneExt.so.
 *
 * Usage: mrv_sign <home folder> <signer.p12> <document> <output folder> <time-stamp URL>
 *                 [signature image]
 * The PKCS#12 password comes from MRV_DEMO_P12_PASSWORD (empty when unset). The host
 * starts the library in the home folder (FreeSans.ttf there is the appearance font), points
 * its time-stamp client at the authority, opens the PKCS#12 store and prints the signer.
 * A PDF document gets a visible PAdES-BES signature with a signature time stamp on its last
 * page ("<output folder>/<stem>-signed.pdf"); every document gets a detached CAdES-T
 * signature ("<output folder>/<document name>.p7s") and a detached XAdES-BES signature whose
 * reference names the document by its file name, percent-encoded into a URI reference
 * ("<output folder>/<document name>.xml").
 * Each signature is read back (kinds, profiles, the time stamps' genTime, the XAdES data
 * digest against MrvComputeHash). */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "MorvaneExt.h"

/* The whole file; *length gets its size. */
static unsigned char* read_file(const char* path, long* length) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long size;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)size);
    if (bytes != NULL && fread(bytes, 1, (size_t)size, file) == (size_t)size) {
      *length = size;
    } else {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

/* Whether the file begins as a PDF document does. */
static int is_pdf(const char* path) {
  char head[5] = {0};
  FILE* file = fopen(path, "rb");
  size_t got = 0;
  if (file == NULL) return 0;
  got = fread(head, 1, sizeof head, file);
  fclose(file);
  return got == sizeof head && memcmp(head, "%PDF-", sizeof head) == 0;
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

/* The bytes of a file as the Base64 text a host hands over (MrvFreeBuffer), or NULL. */
static char* file_as_base64(const char* path) {
  long length = 0;
  unsigned char* bytes = read_file(path, &length);
  char* text = NULL;
  if (bytes == NULL || length > INT32_MAX) {
    fprintf(stderr, "cannot read %s\n", path);
  } else if (report("MrvBase64Encode", MrvBase64Encode(bytes, (int32_t)length, &text))) {
    text = NULL;
  }
  free(bytes);
  return text;
}

/* Narrow text of the locale's character set as a new wide text (free it), or NULL after
 * saying which text could not be converted. */
static wchar_t* widen(const char* what, const char* narrow) {
  size_t length = mbstowcs(NULL, narrow, 0);
  wchar_t* wide;
  if (length == (size_t)-1) {
    fprintf(stderr,
            "cannot convert the %s to wide text: it is not valid in the locale's character set (%s)\n", what,
            setlocale(LC_CTYPE, NULL));
    return NULL;
  }
  wide = calloc(length + 1, sizeof(wchar_t));
  if (wide == NULL)
    fprintf(stderr, "out of memory converting the %s to wide text\n", what);
  else
    mbstowcs(wide, narrow, length + 1);
  return wide;
}

/* Prints wide text as UTF-8 whatever the locale (wchar_t holds UTF-32 code points here). */
static void print_utf8(const wchar_t* text) {
  for (; text != NULL && *text != L'\0'; ++text) {
    unsigned long c = (unsigned long)*text;
    if (c < 0x80) {
      putchar((int)c);
    } else if (c < 0x800) {
      putchar((int)(0xC0 | (c >> 6)));
      putchar((int)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      putchar((int)(0xE0 | (c >> 12)));
      putchar((int)(0x80 | ((c >> 6) & 0x3F)));
      putchar((int)(0x80 | (c & 0x3F)));
    } else {
      putchar((int)(0xF0 | (c >> 18)));
      putchar((int)(0x80 | ((c >> 12) & 0x3F)));
      putchar((int)(0x80 | ((c >> 6) & 0x3F)));
      putchar((int)(0x80 | (c & 0x3F)));
    }
  }
}

static void print_time(const char* label, int64_t seconds) {
  time_t value = (time_t)seconds;
  const struct tm* utc = gmtime(&value);
  char text[32] = "?";
  if (utc != NULL) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
  printf("  %s %s\n", label, text);
}

/* Opens the store with the password of MRV_DEMO_P12_PASSWORD; the host's own wide copy
 * of the password is wiped right after the call. */
static int open_store(const char* pkcs12, MrvStoreHandle** store) {
  const char* narrow = getenv("MRV_DEMO_P12_PASSWORD");
  wchar_t* password = widen("PKCS#12 password (MRV_DEMO_P12_PASSWORD)", narrow != NULL ? narrow : "");
  int32_t code;
  if (password == NULL) return 1;
  code = MrvOpenMemCertStore(pkcs12, password, store);
  memset(password, 0, wcslen(password) * sizeof(wchar_t));
  free(password);
  if (code == MRV_OK) return 0;
  report("MrvOpenMemCertStore", code);
  fprintf(stderr, "(the PKCS#12 password is taken from MRV_DEMO_P12_PASSWORD)\n");
  return 1;
}

static int print_signer(MrvCertificateHandle* certificate) {
  wchar_t* name = NULL;
  wchar_t* subject = NULL;
  char* serial = NULL;
  int64_t notBefore = 0, notAfter = 0;
  int32_t qualified = 0;
  int failed =
      report("MrvGetCertificateSubjectName",
             MrvGetCertificateSubjectName(certificate, MRV_NAME_COMMON_NAME, &name)) ||
      report("MrvGetCertificateSubjectStrX500", MrvGetCertificateSubjectStrX500(certificate, &subject)) ||
      report("MrvGetCertificateSerialNumHex", MrvGetCertificateSerialNumHex(certificate, &serial)) ||
      report("MrvGetCertificateNotBefore", MrvGetCertificateNotBefore(certificate, &notBefore)) ||
      report("MrvGetCertificateNotAfter", MrvGetCertificateNotAfter(certificate, &notAfter)) ||
      report("MrvIsQualifiedCertificate", MrvIsQualifiedCertificate(certificate, &qualified));
  if (!failed) {
    printf("Signer: ");
    print_utf8(name);
    printf("\n  subject ");
    print_utf8(subject);
    printf("\n  serial number %s\n", serial);
    print_time("valid from", notBefore);
    print_time("valid to  ", notAfter);
    printf("  qualified certificate: %s\n", qualified ? "yes" : "no");
  }
  MrvFreeBuffer(serial);
  MrvFreeBuffer(subject);
  MrvFreeBuffer(name);
  return failed;
}

/* Prints the genTime of a time-stamp token and frees its handle. */
static int print_gen_time(MrvTimeStampHandle* stamp) {
  char* genTime = NULL;
  int failed = report("MrvGetTimeStampGeneralizedTime", MrvGetTimeStampGeneralizedTime(stamp, &genTime));
  if (!failed) printf("  time stamp genTime: %s\n", genTime);
  MrvFreeBuffer(genTime);
  MrvFreeTimeStamp(stamp);
  return failed;
}

/* Reads the CAdES signature back: signers, their profiles and time stamps. */
static int read_back_cades(const char* signature) {
  MrvCadesHandle* cades = NULL;
  int32_t signers = 0, index;
  int failed = report("MrvOpenCades", MrvOpenCades(signature, &cades)) ||
               report("MrvGetCadesCountSignatures", MrvGetCadesCountSignatures(cades, &signers));
  for (index = 0; !failed && index < signers; ++index) {
    int32_t profile = 0, stamps = 0, at;
    failed = report("MrvGetCadesSignatureProfile", MrvGetCadesSignatureProfile(cades, index, &profile)) ||
             report("MrvGetCadesSignatureCountTimeStamps",
                    MrvGetCadesSignatureCountTimeStamps(cades, index, &stamps));
    if (failed) break;
    printf("CAdES signer %ld: profile %ld (%s), %ld time stamp(s)\n", (long)index, (long)profile,
           profile == MRV_PROFILE_CADES_T ? "CAdES-T" : "CAdES-BES", (long)stamps);
    for (at = 0; !failed && at < stamps; ++at) {
      MrvTimeStampHandle* stamp = NULL;
      failed =
          report("MrvGetCadesSignatureTimeStamp", MrvGetCadesSignatureTimeStamp(cades, index, at, &stamp)) ||
          print_gen_time(stamp);
    }
  }
  if (!failed && signers != 1) {
    fprintf(stderr, "the signature has %ld signers, expected 1\n", (long)signers);
    failed = 1;
  }
  if (cades != NULL) MrvCloseCades(cades);
  return failed;
}

/* The bytes of Base64 text into folder/name. */
static int write_decoded(const char* folder, const char* name, const char* signature) {
  char path[4096];
  char* der = NULL;
  int32_t length = 0;
  FILE* out;
  int failed = report("MrvBase64Decode", MrvBase64Decode(signature, &der, &length));
  if (failed) return 1;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  out = fopen(path, "wb");
  if (out == NULL || fwrite(der, 1, (size_t)length, out) != (size_t)length) failed = 1;
  if (out != NULL && fclose(out) != 0) failed = 1;
  if (failed)
    fprintf(stderr, "cannot write %s\n", path);
  else
    printf("Written: %s (%ld bytes)\n", path, (long)length);
  MrvFreeBuffer(der);
  return failed;
}

/* Reads the signed PDF back: its signatures, their kinds and time stamps. */
static int read_back_pades(const char* pdf) {
  MrvPadesHandle* pades = NULL;
  int32_t signatures = 0, index;
  int failed = report("MrvOpenPades", MrvOpenPades(pdf, &pades)) ||
               report("MrvGetPadesCountSignatures", MrvGetPadesCountSignatures(pades, &signatures));
  for (index = 0; !failed && index < signatures; ++index) {
    int32_t profile = 0;
    MrvTimeStampHandle* stamp = NULL;
    failed = report("MrvGetPadesSignatureProfile", MrvGetPadesSignatureProfile(pades, index, &profile)) ||
             report("MrvGetPadesSignatureTimeStamp", MrvGetPadesSignatureTimeStamp(pades, index, &stamp));
    if (failed) break;
    printf("PAdES signature %ld: %s\n", (long)index, profile == MRV_PADES_BES ? "PAdES-BES" : "other kind");
    if (stamp != NULL)
      failed = print_gen_time(stamp);
    else
      printf("  no time stamp\n");
  }
  if (!failed && signatures != 1) {
    fprintf(stderr, "the document has %ld signatures, expected 1\n", (long)signatures);
    failed = 1;
  }
  if (pades != NULL) MrvClosePades(pades);
  return failed;
}

/* A visible PAdES-BES signature with a signature time stamp on the last page, written to
 * "<output folder>/<document stem>-signed.pdf". */
static int sign_pades(MrvStoreHandle* store, const char* pem, const char* pdf, const char* image,
                      const char* folder, const char* stem) {
  MrvPdfAppearanceOptions appearance;
  MrvPdfSignOptions options;
  char* signedPdf = NULL;
  char name[1024];
  int failed;
  memset(&appearance, 0, sizeof appearance);
  appearance.page = -1;
  appearance.left = 330;
  appearance.bottom = 60;
  appearance.width = 220;
  appearance.height = 70;
  appearance.description = L"Signed with MorvaneExt";
  appearance.signatureImage = image;
  memset(&options, 0, sizeof options);
  options.profile = MRV_PADES_BES;
  options.location = L"Praha";
  options.reason = L"Approved";
  options.addTimeStamp = 1;
  options.appearance = &appearance;
  failed = report("MrvSignPades", MrvSignPades(&options, store, pem, pdf, &signedPdf)) ||
           read_back_pades(signedPdf);
  snprintf(name, sizeof name, "%s-signed.pdf", stem);
  if (!failed) failed = write_decoded(folder, name, signedPdf);
  MrvFreeBuffer(signedPdf);
  return failed;
}

/* The hash algorithm number of MrvComputeHash for a name "sha1" .. "sha512", 0 for none. */
static int32_t hash_algorithm(const char* name) {
  static const char* const names[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};
  int32_t i;
  for (i = 0; name != NULL && i < 5; ++i)
    if (strcmp(name, names[i]) == 0) return i + 1;
  return 0;
}

/* Reads the XAdES signature back and compares its data reference's digest with the
 * document's own digest (MrvComputeHash with the reference's algorithm). */
static int read_back_xades(const char* xml, const char* content) {
  MrvXadesHandle* xades = NULL;
  uint32_t signatures = 0;
  int32_t profile = 0;
  char* algorithm = NULL;
  char* value = NULL;
  char* digest = NULL;
  int failed = report("MrvOpenXades", MrvOpenXades(xml, &xades)) ||
               report("MrvGetXadesCountSignatures", MrvGetXadesCountSignatures(xades, &signatures));
  if (!failed && signatures != 1) {
    fprintf(stderr, "the XAdES document has %lu signatures, expected 1\n", (unsigned long)signatures);
    failed = 1;
  }
  failed = failed || report("MrvGetXadesSignatureProfile", MrvGetXadesSignatureProfile(xades, 0, &profile)) ||
           report("MrvGetXadesSignatureSignedDataHashAlgName",
                  MrvGetXadesSignatureSignedDataHashAlgName(xades, 0, &algorithm)) ||
           report("MrvGetXadesSignatureSignedDataHashValue",
                  MrvGetXadesSignatureSignedDataHashValue(xades, 0, &value)) ||
           report("MrvComputeHash", MrvComputeHash(content, hash_algorithm(algorithm), &digest));
  if (!failed) {
    printf("XAdES signature: profile %ld (%s), data digest %s %s\n", (long)profile,
           profile == 1 ? "XAdES-BES" : "other", algorithm, value);
    if (strcmp(value, digest) == 0) {
      printf("  equals the document's own digest (MrvComputeHash)\n");
    } else {
      fprintf(stderr, "the data digest differs from the document's: %s\n", digest);
      failed = 1;
    }
  }
  MrvFreeBuffer(digest);
  MrvFreeBuffer(value);
  MrvFreeBuffer(algorithm);
  if (xades != NULL) MrvCloseXades(xades);
  return failed;
}

/* A detached XAdES-BES signature whose reference names the document by its URI (uri),
 * written to "<output folder>/<document name>.xml". */
static int sign_xades(MrvStoreHandle* store, const char* pem, const char* content, const char* folder,
                      const char* documentName, const wchar_t* uri) {
  char* xml = NULL;
  char name[1024];
  int failed = report("MrvSignXadesDetached", MrvSignXadesDetached(1, store, pem, content, uri, &xml)) ||
               read_back_xades(xml, content);
  snprintf(name, sizeof name, "%s.xml", documentName);
  if (!failed) failed = write_decoded(folder, name, xml);
  MrvFreeBuffer(xml);
  return failed;
}

/* The reference URI of a file name in the same folder (free it), or NULL after saying why.
 * A URI reference reads '%', '#', '?' and '[' as syntax, so each ASCII character that may
 * not stand in the first segment of a relative reference (RFC 3986, 3.3 and 4.2: all but
 * letters, digits, "-._~!$&'()*+,;=@") is written as a %HH escape of its byte; characters
 * outside ASCII stay as they are, to be written as UTF-8 (an IRI, RFC 3987). */
static wchar_t* document_uri(const char* fileName) {
  static const char allowed[] = "-._~!$&'()*+,;=@";
  wchar_t* name = widen("document name", fileName);
  wchar_t* uri;
  size_t i;
  size_t length = 0;
  if (name == NULL) return NULL;
  uri = calloc(3 * wcslen(name) + 1, sizeof(wchar_t));
  if (uri == NULL) {
    fprintf(stderr, "out of memory making the document's URI\n");
  } else {
    for (i = 0; name[i] != L'\0'; ++i) {
      unsigned long c = (unsigned long)name[i];
      if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          strchr(allowed, (int)c) != NULL) {
        uri[length++] = name[i];
      } else {
        uri[length++] = L'%';
        uri[length++] = L"0123456789ABCDEF"[c >> 4];
        uri[length++] = L"0123456789ABCDEF"[c & 0x0F];
      }
    }
  }
  free(name);
  return uri;
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

int main(int argc, char** argv) {
  char* pkcs12 = NULL;
  char* content = NULL;
  char* pem = NULL;
  char* cades = NULL;
  wchar_t* home = NULL;
  wchar_t* url = NULL;
  wchar_t* font = NULL;
  wchar_t* uri = NULL;
  char* image = NULL;
  char name[1024];
  MrvStoreHandle* store = NULL;
  MrvCertificateHandle* certificate = NULL;
  MrvTimeStampOptions options;
  int failed = 1;

  /* The user's locale: names and the password are narrow text in its character set. */
  setlocale(LC_ALL, "");
  if (argc != 6 && argc != 7) {
    fprintf(stderr,
            "usage: %s <home folder> <signer.p12> <document> <output folder> <time-stamp URL> [image]\n",
            argv[0]);
    return 2;
  }
  /* The library takes the path of its own file, or a folder ending in '/': the schemas are
   * read from "schemas/" in that folder. */
  snprintf(name, sizeof name, "%s/", argv[1]);
  /* Every text is converted before anything is signed or written. */
  if ((home = widen("home folder", name)) == NULL || (url = widen("time-stamp URL", argv[5])) == NULL ||
      (uri = document_uri(base_name(argv[3]))) == NULL)
    goto done;
  if (report("MrvInitializeLibrary", MrvInitializeLibrary(home))) goto done;
  snprintf(name, sizeof name, "%s/FreeSans.ttf", argv[1]);
  font = widen("font path", name);
  if (font == NULL || report("MrvSetPadesFont", MrvSetPadesFont(font))) goto done;
  pkcs12 = file_as_base64(argv[2]);
  content = file_as_base64(argv[3]);
  if (pkcs12 == NULL || content == NULL) goto done;
  if (argc == 7 && (image = file_as_base64(argv[6])) == NULL) goto done;

  memset(&options, 0, sizeof options);
  options.transportKind = MRV_TRANSPORT_CURL;
  options.url = url;
  options.hashAlgorithm = MRV_HASH_SHA256;
  if (report("MrvSetTimeStampOptions", MrvSetTimeStampOptions(&options))) goto done;

  if (open_store(pkcs12, &store)) goto done;
  if (report("MrvGetCertificatePem", MrvGetCertificatePem(store, 0, &pem))) goto done;
  if (report("MrvGetCertificate", MrvGetCertificate(store, 0, &certificate))) goto done;
  if (print_signer(certificate)) goto done;

  if (is_pdf(argv[3])) {
    snprintf(name, sizeof name, "%s", base_name(argv[3]));
    if (strlen(name) > 4 && strcmp(name + strlen(name) - 4, ".pdf") == 0) name[strlen(name) - 4] = '\0';
    if (sign_pades(store, pem, content, image, argv[4], name)) goto done;
  } else {
    printf("Not a PDF document: no PAdES signature\n");
  }
  if (report("MrvSignCadesDetached", MrvSignCadesDetached(MRV_PROFILE_CADES_T, store, pem, content, &cades)))
    goto done;
  if (read_back_cades(cades)) goto done;
  snprintf(name, sizeof name, "%s.p7s", base_name(argv[3]));
  if (write_decoded(argv[4], name, cades)) goto done;
  if (sign_xades(store, pem, content, argv[4], base_name(argv[3]), uri)) goto done;
  failed = 0;

done:
  MrvFreeBuffer(cades);
  MrvFreeBuffer(pem);
  MrvFreeBuffer(pkcs12);
  MrvFreeBuffer(content);
  MrvFreeBuffer(image);
  if (certificate != NULL) MrvFreeCertificate(certificate);
  if (store != NULL) MrvCloseCertStore(store);
  MrvFinalizeLibrary();
  free(home);
  free(url);
  free(font);
  free(uri);
  return failed;
}
