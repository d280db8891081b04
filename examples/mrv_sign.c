/* A host application of the first export family: it includes only MorvaneExt.h and
 * links only libMorvaneExt.so.
 *
 * Usage: mrv_sign <home folder> <signer.p12> <document> <output folder> <time-stamp URL>
 *                 [signature image]
 * The PKCS#12 password comes from MRV_DEMO_P12_PASSWORD (empty when unset). The host
 * starts the library in the home folder (FreeSans.ttf there is the appearance font), points
 * its time-stamp client at the authority, opens the PKCS#12 store and prints the signer.
 * A PDF document gets a visible PAdES-BES signature with a signature time stamp on its last
 * page ("<output folder>/<stem>-signed.pdf"), after the signatures it already holds, with a
 * box that covers none of theirs; every document gets a detached CAdES-T signature
 * ("<output folder>/<document name>.p7s") and a detached XAdES-BES signature whose reference
 * names the document by its file name, percent-encoded into a URI reference
 * ("<output folder>/<document name>.xml").
 * Every output name and the URI are made and checked before anything is signed, and the
 * outputs are written only once every signature is made and read back (kinds, profiles, the
 * time stamps' genTime, the XAdES data digest against MrvComputeHash): a name the host
 * cannot use or a failed step leaves no output. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "MorvaneExt.h"

/* The default box of the visible signature on the last page, in PDF user units. */
#define BOX_LEFT 330.0f
#define BOX_BOTTOM 60.0f
#define BOX_WIDTH 220.0f
#define BOX_HEIGHT 70.0f
/* Room left between a moved box and the earlier box beneath it. */
#define BOX_GAP 10.0f
/* The PDF core's code for a value it refuses, here a box outside the page. */
#define PDF_VALUE_REFUSED ((int32_t)0x87860003u)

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

/* The UTF-8 bytes of a code point (wchar_t holds UTF-32 here) into bytes; their count. */
static int utf8_bytes(unsigned long c, unsigned char bytes[4]) {
  if (c < 0x80) {
    bytes[0] = (unsigned char)c;
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = (unsigned char)(0xC0 | (c >> 6));
    bytes[1] = (unsigned char)(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = (unsigned char)(0xE0 | (c >> 12));
    bytes[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = (unsigned char)(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = (unsigned char)(0xF0 | (c >> 18));
  bytes[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = (unsigned char)(0x80 | (c & 0x3F));
  return 4;
}

/* Prints wide text as UTF-8 whatever the locale. */
static void print_utf8(const wchar_t* text) {
  for (; text != NULL && *text != L'\0'; ++text) {
    unsigned char bytes[4];
    fwrite(bytes, 1, (size_t)utf8_bytes((unsigned long)*text, bytes), stdout);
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

/* The bytes of Base64 text into the file at path; a failure names its reason and removes
 * what was begun. */
static int write_decoded(const char* path, const char* text) {
  char* bytes = NULL;
  int32_t length = 0;
  int error = 0;
  FILE* out;
  if (report("MrvBase64Decode", MrvBase64Decode(text, &bytes, &length))) return 1;
  errno = 0;
  out = fopen(path, "wb");
  if (out == NULL) {
    error = errno;
  } else {
    if (fwrite(bytes, 1, (size_t)length, out) != (size_t)length) error = errno != 0 ? errno : EIO;
    if (fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) unlink(path);
  }
  if (error != 0)
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(error));
  else
    printf("Written: %s (%ld bytes)\n", path, (long)length);
  MrvFreeBuffer(bytes);
  return error != 0;
}

/* Where a signature shows: page (0-based, -1 for none) and rectangle in PDF user units. */
struct box {
  int32_t page;
  float left, bottom, width, height;
};

static int boxes_overlap(const struct box* a, const struct box* b) {
  return a->page >= 0 && a->page == b->page && a->left < b->left + b->width && b->left < a->left + a->width &&
         a->bottom < b->bottom + b->height && b->bottom < a->bottom + a->height;
}

/* The number of signatures of a PDF (Base64) and the box of each (free it; NULL for none). */
static int read_boxes(const char* pdf, int32_t* count, struct box** boxes) {
  MrvPadesHandle* pades = NULL;
  int32_t index;
  int failed = report("MrvOpenPades", MrvOpenPades(pdf, &pades)) ||
               report("MrvGetPadesCountSignatures", MrvGetPadesCountSignatures(pades, count));
  *boxes = NULL;
  if (!failed && *count > 0 && (*boxes = calloc((size_t)*count, sizeof **boxes)) == NULL) {
    fprintf(stderr, "out of memory reading the boxes of the signatures\n");
    failed = 1;
  }
  for (index = 0; !failed && index < *count; ++index) {
    struct box* at = &(*boxes)[index];
    failed = report(
        "MrvGetPadesSignatureRect",
        MrvGetPadesSignatureRect(pades, index, &at->page, &at->left, &at->bottom, &at->width, &at->height));
  }
  if (pades != NULL) MrvClosePades(pades);
  if (failed) {
    free(*boxes);
    *boxes = NULL;
  }
  return failed;
}

/* Whether the signer of the signature at index is the certificate's subject. */
static int signed_by(MrvPadesHandle* pades, int32_t index, MrvCertificateHandle* certificate) {
  char* ours = NULL;
  char* theirs = NULL;
  int32_t oursLength = 0, theirsLength = 0;
  int same = !report("MrvGetCertificateSubject", MrvGetCertificateSubject(certificate, &ours, &oursLength)) &&
             !report("MrvGetPadesSignatureCertificateSubject",
                     MrvGetPadesSignatureCertificateSubject(pades, index, &theirs, &theirsLength)) &&
             oursLength == theirsLength && ours != NULL && theirs != NULL &&
             memcmp(ours, theirs, (size_t)oursLength) == 0;
  MrvFreeBuffer(theirs);
  MrvFreeBuffer(ours);
  return same;
}

/* Reads the signed PDF back: its signatures, their kinds, boxes and time stamps. It must
 * hold one signature more than the document had, the new one last: PAdES-BES with a time
 * stamp, by the certificate's subject. */
static int read_back_pades(const char* pdf, int32_t expected, MrvCertificateHandle* certificate) {
  MrvPadesHandle* pades = NULL;
  int32_t signatures = 0, index, profile = 0;
  int failed = report("MrvOpenPades", MrvOpenPades(pdf, &pades)) ||
               report("MrvGetPadesCountSignatures", MrvGetPadesCountSignatures(pades, &signatures));
  for (index = 0; !failed && index < signatures; ++index) {
    MrvTimeStampHandle* stamp = NULL;
    struct box at;
    failed = report("MrvGetPadesSignatureProfile", MrvGetPadesSignatureProfile(pades, index, &profile)) ||
             report("MrvGetPadesSignatureRect", MrvGetPadesSignatureRect(pades, index, &at.page, &at.left,
                                                                         &at.bottom, &at.width, &at.height));
    if (failed) break;
    printf("PAdES signature %ld: %s\n", (long)index,
           profile == MRV_PADES_BES             ? "PAdES-BES"
           : profile == MRV_PADES_BASIC         ? "PAdES-Basic"
           : profile == MRV_PADES_DOC_TIMESTAMP ? "document time stamp"
                                                : "other kind");
    if (at.page >= 0)
      printf("  box on page %ld at %g %g, %g x %g\n", (long)at.page + 1, at.left, at.bottom, at.width,
             at.height);
    else
      printf("  no visible box\n");
    if (profile == MRV_PADES_UNSUPPORTED) continue;
    failed = report("MrvGetPadesSignatureTimeStamp", MrvGetPadesSignatureTimeStamp(pades, index, &stamp));
    if (failed) break;
    if (stamp != NULL)
      failed = print_gen_time(stamp);
    else if (index + 1 == signatures && profile == MRV_PADES_BES) {
      fprintf(stderr, "the new signature has no time stamp\n");
      failed = 1;
    } else {
      printf("  no time stamp\n");
    }
  }
  if (!failed && signatures != expected) {
    fprintf(stderr, "the document has %ld signatures, expected %ld\n", (long)signatures, (long)expected);
    failed = 1;
  }
  if (!failed && (profile != MRV_PADES_BES || !signed_by(pades, signatures - 1, certificate))) {
    fprintf(stderr, "the last signature of the document is not the new PAdES-BES signature\n");
    failed = 1;
  }
  if (pades != NULL) MrvClosePades(pades);
  return failed;
}

/* A visible PAdES-BES signature with a signature time stamp whose box lies at bottom on the
 * last page. */
static int32_t sign_visible(MrvStoreHandle* store, const char* pem, const char* pdf, const char* image,
                            float bottom, char** signedPdf) {
  MrvPdfAppearanceOptions appearance;
  MrvPdfSignOptions options;
  memset(&appearance, 0, sizeof appearance);
  appearance.page = -1;
  appearance.left = BOX_LEFT;
  appearance.bottom = bottom;
  appearance.width = BOX_WIDTH;
  appearance.height = BOX_HEIGHT;
  appearance.description = L"Signed with MorvaneExt";
  appearance.signatureImage = image;
  memset(&options, 0, sizeof options);
  options.profile = MRV_PADES_BES;
  options.location = L"Praha";
  options.reason = L"Approved";
  options.addTimeStamp = 1;
  options.appearance = &appearance;
  return MrvSignPades(&options, store, pem, pdf, signedPdf);
}

/* Signs at bottom and reads back the box of the new signature, the last of count + 1. A box
 * moved above earlier ones that the library refuses as outside the page finds no room. */
static int sign_at(MrvStoreHandle* store, const char* pem, const char* pdf, const char* image, float bottom,
                   int moved, int32_t count, char** signedPdf, struct box* placed) {
  struct box* boxes = NULL;
  int32_t signatures = 0;
  int32_t code = sign_visible(store, pem, pdf, image, bottom, signedPdf);
  if (code == PDF_VALUE_REFUSED && moved) {
    fprintf(stderr,
            "no room for another visible signature on the last page: a box of %g x %g above the earlier "
            "signatures' boxes lies outside the page\n",
            BOX_WIDTH, BOX_HEIGHT);
    return 1;
  }
  if (report("MrvSignPades", code) || read_boxes(*signedPdf, &signatures, &boxes)) return 1;
  if (signatures != count + 1) {
    fprintf(stderr, "the signed document has %ld signatures, expected %ld\n", (long)signatures,
            (long)count + 1);
    free(boxes);
    return 1;
  }
  *placed = boxes[count];
  free(boxes);
  if (placed->page < 0) {
    fprintf(stderr, "the new signature shows no box\n");
    return 1;
  }
  return 0;
}

/* A visible PAdES-BES signature with a signature time stamp on the last page, after the
 * signatures the document already holds (*signedPdf: Base64 of the whole signed document).
 * Its box lies at the default place when that covers no earlier signature's box, else
 * directly above the highest earlier box on the last page. The exports tell no page count:
 * the page the default box lands on, read back, is the last page. */
static int sign_pades(MrvStoreHandle* store, MrvCertificateHandle* certificate, const char* pem,
                      const char* pdf, const char* image, char** signedPdf) {
  struct box* earlier = NULL;
  struct box placed = {-1, 0, 0, 0, 0};
  int32_t count = 0, index;
  int covered = 0;
  float top;
  int failed = read_boxes(pdf, &count, &earlier) ||
               sign_at(store, pem, pdf, image, BOX_BOTTOM, 0, count, signedPdf, &placed);
  top = placed.bottom;
  for (index = 0; !failed && index < count; ++index) {
    if (earlier[index].page != placed.page) continue;
    if (boxes_overlap(&earlier[index], &placed)) covered = 1;
    if (earlier[index].bottom + earlier[index].height > top)
      top = earlier[index].bottom + earlier[index].height;
  }
  if (!failed && covered) {
    /* The same shift moves the box in the appearance's units and in the page's. */
    const float bottom = BOX_BOTTOM + (top + BOX_GAP - placed.bottom);
    printf("The default box covers an earlier signature's box: placing it %g units higher\n",
           bottom - BOX_BOTTOM);
    MrvFreeBuffer(*signedPdf);
    *signedPdf = NULL;
    failed = sign_at(store, pem, pdf, image, bottom, 1, count, signedPdf, &placed);
    for (index = 0; !failed && index < count; ++index) {
      if (boxes_overlap(&earlier[index], &placed)) {
        fprintf(stderr, "the box of the new signature still covers the box of signature %ld\n", (long)index);
        failed = 1;
      }
    }
  }
  free(earlier);
  return failed || read_back_pades(*signedPdf, count + 1, certificate);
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

/* Whether a character may stand raw in the first segment of a relative IRI reference.
 * ASCII: letters, digits and "-._~!$&'()*+,;=@" (RFC 3986, 3.3 and 4.2); '%', '#', '?',
 * '[' and the rest are syntax or not allowed. Beyond ASCII an IRI holds raw only what RFC
 * 3987 (2.2) calls ucschar: not the C1 controls, private-use characters, noncharacters
 * (U+FDD0..U+FDEF and the last two of every plane), the specials U+FFF0..U+FFFF or
 * U+E0000..U+E0FFF. Also escaped: the line and paragraph separators, which some XML readers
 * take for white space, and the bidirectional formatting characters (Unicode's Bidi_Control;
 * RFC 3987, 4.1), which would reorder the name as it is shown. */
static int stays_raw(unsigned long c) {
  static const char allowed[] = "-._~!$&'()*+,;=@";
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr(allowed, (int)c) != NULL);
  if (c < 0xA0 || c == 0x2028 || c == 0x2029) return 0;
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
      (c >= 0x2066 && c <= 0x2069))
    return 0;
  if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xFFF0 && c <= 0xFFFF)) return 0;
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xE0000 && c <= 0xE0FFF) || c >= 0xF0000) return 0;
  return 1;
}

/* The reference URI of a file name in the same folder (free it), or NULL after saying why:
 * what may not stand raw is written as %HH escapes of its UTF-8 bytes, the rest as it is. */
static wchar_t* document_uri(const char* fileName) {
  wchar_t* name = widen("document name", fileName);
  wchar_t* uri;
  size_t i;
  size_t length = 0;
  if (name == NULL) return NULL;
  uri = calloc(12 * wcslen(name) + 1, sizeof(wchar_t));
  if (uri == NULL) {
    fprintf(stderr, "out of memory making the document's URI\n");
  } else {
    for (i = 0; name[i] != L'\0'; ++i) {
      unsigned char bytes[4];
      int count, at;
      if (stays_raw((unsigned long)name[i])) {
        uri[length++] = name[i];
        continue;
      }
      count = utf8_bytes((unsigned long)name[i], bytes);
      for (at = 0; at < count; ++at) {
        uri[length++] = L'%';
        uri[length++] = L"0123456789ABCDEF"[bytes[at] >> 4];
        uri[length++] = L"0123456789ABCDEF"[bytes[at] & 0x0F];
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

/* "<folder>/<the first length bytes of name><suffix>" (free it), or NULL. */
static char* output_path(const char* folder, const char* name, size_t length, const char* suffix) {
  size_t size = strlen(folder) + 1 + length + strlen(suffix) + 1;
  char* path = malloc(size);
  if (path == NULL)
    fprintf(stderr, "out of memory making the output names\n");
  else
    snprintf(path, size, "%s/%.*s%s", folder, (int)length, name, suffix);
  return path;
}

/* Whether the output folder is a folder the host may write in; otherwise says why. */
static int check_output_folder(const char* folder) {
  struct stat status;
  int error = 0;
  if (stat(folder, &status) != 0)
    error = errno;
  else if (!S_ISDIR(status.st_mode))
    error = ENOTDIR;
  else if (access(folder, W_OK | X_OK) != 0)
    error = errno;
  if (error != 0) fprintf(stderr, "cannot write in the output folder %s: %s\n", folder, strerror(error));
  return error != 0;
}

/* Whether the output folder takes the output's name and whole path; otherwise says why. */
static int check_output_name(const char* folder, const char* path) {
  const size_t nameLength = strlen(base_name(path));
  long nameMax, pathMax;
  errno = 0;
  nameMax = pathconf(folder, _PC_NAME_MAX);
  if (nameMax < 0 && errno != 0) {
    fprintf(stderr, "cannot write in the output folder %s: %s\n", folder, strerror(errno));
    return 1;
  }
  errno = 0;
  pathMax = pathconf(folder, _PC_PATH_MAX);
  if (pathMax < 0 && errno != 0) {
    fprintf(stderr, "cannot write in the output folder %s: %s\n", folder, strerror(errno));
    return 1;
  }
  if (nameMax > 0 && nameLength > (size_t)nameMax) {
    fprintf(stderr, "cannot write %s: its name is %lu bytes long, the output folder takes at most %ld (%s)\n",
            path, (unsigned long)nameLength, nameMax, strerror(ENAMETOOLONG));
    return 1;
  }
  if (pathMax > 0 && strlen(path) >= (size_t)pathMax) {
    fprintf(stderr, "cannot write %s: the path is %lu bytes long, at most %ld are taken (%s)\n", path,
            (unsigned long)strlen(path), pathMax - 1, strerror(ENAMETOOLONG));
    return 1;
  }
  return 0;
}

/* The outputs, made and checked before anything is signed. */
struct outputs {
  char* pdf; /* NULL for a document that is no PDF */
  char* cades;
  char* xades;
};

static int make_outputs(const char* folder, const char* document, struct outputs* outputs) {
  const char* name = base_name(document);
  size_t stem = strlen(name);
  if (stem >= 4 && strcmp(name + stem - 4, ".pdf") == 0) stem -= 4;
  if (check_output_folder(folder)) return 1;
  if (is_pdf(document) && ((outputs->pdf = output_path(folder, name, stem, "-signed.pdf")) == NULL ||
                           check_output_name(folder, outputs->pdf)))
    return 1;
  return (outputs->cades = output_path(folder, name, strlen(name), ".p7s")) == NULL ||
         check_output_name(folder, outputs->cades) ||
         (outputs->xades = output_path(folder, name, strlen(name), ".xml")) == NULL ||
         check_output_name(folder, outputs->xades);
}

/* Writes each signature (Base64) to its output; after a failure the outputs written so far
 * are removed again. */
static int write_outputs(const struct outputs* outputs, const char* pdf, const char* cades,
                         const char* xades) {
  const char* paths[3];
  const char* texts[3];
  int count = 0, written;
  paths[count] = outputs->xades;
  texts[count++] = xades;
  paths[count] = outputs->cades;
  texts[count++] = cades;
  if (outputs->pdf != NULL) {
    paths[count] = outputs->pdf;
    texts[count++] = pdf;
  }
  for (written = 0; written < count; ++written)
    if (write_decoded(paths[written], texts[written])) break;
  if (written == count) return 0;
  while (written-- > 0) {
    if (unlink(paths[written]) == 0)
      fprintf(stderr, "removed %s\n", paths[written]);
    else
      fprintf(stderr, "cannot remove %s: %s\n", paths[written], strerror(errno));
  }
  return 1;
}

int main(int argc, char** argv) {
  char* pkcs12 = NULL;
  char* content = NULL;
  char* pem = NULL;
  char* cades = NULL;
  char* xades = NULL;
  char* signedPdf = NULL;
  wchar_t* home = NULL;
  wchar_t* url = NULL;
  wchar_t* font = NULL;
  wchar_t* uri = NULL;
  char* image = NULL;
  char* folder = NULL;
  struct outputs outputs = {NULL, NULL, NULL};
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
  /* Every text is converted, and every output name made and checked, before anything is
   * signed or written. The library takes the path of its own file, or a folder ending in
   * '/': the schemas are read from "schemas/" in that folder. */
  if ((folder = output_path(argv[1], "", 0, "")) == NULL || (home = widen("home folder", folder)) == NULL ||
      (url = widen("time-stamp URL", argv[5])) == NULL || (uri = document_uri(base_name(argv[3]))) == NULL ||
      make_outputs(argv[4], argv[3], &outputs))
    goto done;
  free(folder);
  if ((folder = output_path(argv[1], "FreeSans.ttf", strlen("FreeSans.ttf"), "")) == NULL ||
      (font = widen("font path", folder)) == NULL)
    goto done;
  if (report("MrvInitializeLibrary", MrvInitializeLibrary(home))) goto done;
  if (report("MrvSetPadesFont", MrvSetPadesFont(font))) goto done;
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

  if (outputs.pdf != NULL) {
    if (sign_pades(store, certificate, pem, content, image, &signedPdf)) goto done;
  } else {
    printf("Not a PDF document: no PAdES signature\n");
  }
  if (report("MrvSignCadesDetached", MrvSignCadesDetached(MRV_PROFILE_CADES_T, store, pem, content, &cades)))
    goto done;
  if (read_back_cades(cades)) goto done;
  if (report("MrvSignXadesDetached", MrvSignXadesDetached(1, store, pem, content, uri, &xades))) goto done;
  if (read_back_xades(xades, content)) goto done;
  failed = write_outputs(&outputs, signedPdf, cades, xades);

done:
  MrvFreeBuffer(signedPdf);
  MrvFreeBuffer(xades);
  MrvFreeBuffer(cades);
  MrvFreeBuffer(pem);
  MrvFreeBuffer(pkcs12);
  MrvFreeBuffer(content);
  MrvFreeBuffer(image);
  if (certificate != NULL) MrvFreeCertificate(certificate);
  if (store != NULL) MrvCloseCertStore(store);
  MrvFinalizeLibrary();
  free(outputs.pdf);
  free(outputs.cades);
  free(outputs.xades);
  free(folder);
  free(home);
  free(url);
  free(font);
  free(uri);
  return failed;
}
