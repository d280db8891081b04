/* A C host of the first export family: only MorvaneExt.h and libMorvaneExt.so.
 * Usage: mrv_host <fixture folder> <work folder> <time-stamp URL> <unreachable URL> <font file>
 * The work folder holds what run_mrv_host.sh prepared (Base64 texts of the PKCS#12 files
 * and of the content, the subject lines openssl prints); the host writes its signatures
 * there as Base64 texts, and the script has openssl judge them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "MorvaneExt.h"
#include "host_checks.h"

/* main sets both folders from its arguments before a helper builds a path from them. */
static const char* fixtures = NULL;
static const char* work = NULL;

/* Ends the host with status 2 when the text cannot be written, since later steps and the script
   read these files back. The result of fclose counts as well: fputs may only fill the stream's
   buffer, and a full disk then shows at the close. */
static void write_file(const char* name, const char* text) {
  char path[4096];
  FILE* file;
  snprintf(path, sizeof path, "%s/%s", work, name);
  file = fopen(path, "wb");
  if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* ASCII text as wide text, for comparisons. */
static int wide_equals(const wchar_t* wide, const char* narrow) {
  size_t i;
  if (wide == NULL) return 0;
  /* A wide text shorter than the narrow one stops the loop at its own NUL, so nothing is read
     beyond its end: L"ab" against "abc" differs at index 2. */
  for (i = 0; narrow[i] != '\0'; ++i)
    if (wide[i] != (wchar_t)(unsigned char)narrow[i]) return 0;
  /* The narrow text has ended here; a longer wide text such as L"abc" against "ab" still has a
     character at this place and is unequal. */
  return wide[i] == L'\0';
}

/* Opens a store from a Base64 text in the work folder; the caller closes it. The text is freed as
   soon as the store is open, so signing later also shows that the store does not lean on the
   caller's buffer. A failed open is counted and gives NULL, which the later calls then report as
   failures of their own. */
static MrvStoreHandle* open_p12(const char* base64Name, const wchar_t* password) {
  MrvStoreHandle* store = NULL;
  char* pkcs12 = read_file(work, base64Name);
  EXPECT_CODE(MRV_OK, MrvOpenMemCertStore(pkcs12, password, &store));
  free(pkcs12);
  return store;
}

/* Signs with the store's certificate and writes the signature as <name>. */
static void sign(MrvStoreHandle* store, const char* pem, const char* content, int detached,
                 const char* name) {
  char* signature = NULL;
  int32_t code = detached ? MrvSignCmsDetached(store, pem, content, &signature)
                          : MrvSignCms(store, pem, content, &signature);
  /* The output's file name serves as the label, so a failure tells which signature went wrong,
     where the bare expression would read the same for all of them. */
  CHECK_CODE(name, code, MRV_OK);
  if (signature != NULL) write_file(name, signature);
  MrvFreeBuffer(signature);
}

/* Adds a second signer to a signature that an earlier step wrote to the work folder. A NULL
   content picks the export for signatures that carry their content; otherwise the content is
   passed beside the detached signature. When the earlier step wrote nothing, read_file ends the
   host with status 2. */
static void cosign(MrvStoreHandle* store, const char* pem, const char* signedName, const char* content,
                   const char* name) {
  char* first = read_file(work, signedName);
  char* signature = NULL;
  int32_t code = content != NULL ? MrvCoSignCmsDetached(store, pem, first, content, &signature)
                                 : MrvCoSignCms(store, pem, first, &signature);
  CHECK_CODE(name, code, MRV_OK);
  if (signature != NULL) write_file(name, signature);
  MrvFreeBuffer(signature);
  free(first);
}

/* Gives the PEM text of the store's one listed certificate, which the signing exports take
   together with the store. The library allocated it, so it goes back through MrvFreeBuffer and not
   through free. */
static char* store_pem(MrvStoreHandle* store) {
  char* pem = NULL;
  uint32_t count = 0;
  EXPECT_CODE(MRV_OK, MrvGetCountCertificates(store, &count));
  EXPECT_TRUE(count == 1); /* the chain's CA certificates are not listed */
  EXPECT_CODE(MRV_OK, MrvGetCertificatePem(store, 0, &pem));
  return pem;
}

/* Compares the library's X.500 subject line with the one openssl printed. The match is exact,
   character by character; read_file has already taken the line feed off the expected text. */
static void check_subject_line(const char* certificateName, const char* expectedName) {
  char* pem = read_file(fixtures, certificateName);
  char* expected = read_file(work, expectedName);
  MrvCertificateHandle* certificate = NULL;
  wchar_t* line = NULL;
  EXPECT_CODE(MRV_OK, MrvLoadCertificatePem(pem, &certificate));
  EXPECT_CODE(MRV_OK, MrvGetCertificateSubjectStrX500(certificate, &line));
  if (!wide_equals(line, expected)) {
    fprintf(stderr, "subject of %s: expected %s, got %ls\n", certificateName, expected,
            line ? line : L"(null)");
    /* Counted by hand because the message above shows both texts, which fail_at has no room for. */
    ++failures;
  }
  MrvFreeBuffer(line);
  EXPECT_CODE(MRV_OK, MrvFreeCertificate(certificate));
  free(pem);
  free(expected);
}

/* The certificate's file name labels the check, so a failure tells which fixture gave the
   unexpected code. */
static void check_time_validity(const char* certificateName, int32_t expected) {
  char* pem = read_file(fixtures, certificateName);
  MrvCertificateHandle* certificate = NULL;
  EXPECT_CODE(MRV_OK, MrvLoadCertificatePem(pem, &certificate));
  CHECK_CODE(certificateName, MrvVerifyCertificateTimeValidity(certificate), expected);
  MrvFreeCertificate(certificate);
  free(pem);
}

/* Pins the form of the messages: the component's name, a colon without a space, then the
   description. The texts are compared whole, so a change of wording in the library has to be made
   here too. */
static void check_error_texts(void) {
  wchar_t* text = NULL;
  EXPECT_CODE(MRV_OK, MrvGetErrorMessage((int32_t)0x8781006Fu, 0, &text));
  EXPECT_TRUE(wide_equals(text, "QORCrypt2:Base64 decoding error."));
  MrvFreeBuffer(text);
  EXPECT_CODE(MRV_OK, MrvGetErrorMessage((int32_t)0x87860005u, 0, &text));
  EXPECT_TRUE(wide_equals(text, "QORPDFCore:No error description available, PDFCore error"));
  MrvFreeBuffer(text);
  /* 0x8786FFFF gives the same general text as 0x87860005 above, so a code without a description of
     its own still gets a message from its family. */
  EXPECT_CODE(MRV_OK, MrvGetErrorMessage((int32_t)0x8786FFFFu, 2, &text));
  EXPECT_TRUE(wide_equals(text, "QORPDFCore:No error description available, PDFCore error"));
  MrvFreeBuffer(text);
  EXPECT_CODE(MRV_OK, MrvGetErrorMessage((int32_t)0x878800C8u, 0, &text));
  EXPECT_TRUE(wide_equals(text, "QORCryptXML:Error parsing XML document."));
  MrvFreeBuffer(text);
  /* The pointer starts out as a non-null value that is no text, so the NULL found after the failed
     call proves that the export cleared it. */
  text = (wchar_t*)&text;
  EXPECT_CODE(MRV_NTE_NOT_FOUND, MrvGetErrorMessage(MRV_NTE_INVALID_PARAMETER, 0, &text));
  EXPECT_TRUE(text == NULL);
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvGetErrorMessage((int32_t)0x8781006Fu, 0, NULL));
  EXPECT_CODE(MRV_OK, MrvGetVersionLibrary(&text));
  /* The version is spelled out here and has to change together with the library's. */
  EXPECT_TRUE(wide_equals(text, "Morvane Version 4.3.3.0"));
  MrvFreeBuffer(text);
}

/* Goes through the codes that wrong arguments and wrong handles give. It borrows the caller's
   store, which has to stay open and usable afterwards, since main goes on signing with it. */
static void check_codes(MrvStoreHandle* store, const char* pem, const char* content) {
  char* out = NULL;
  MrvStoreHandle* closed = NULL;
  MrvCertificateHandle* certificate = NULL;
  char foreign[16];
  char* pkcs12 = read_file(work, "ee-rsa.p12.b64");

  /* The handle is checked before anything else. */
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSignCms(NULL, NULL, NULL, NULL));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvSignCms(store, NULL, content, &out));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvSignCms(store, pem, NULL, &out));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvSignCms(store, pem, content, NULL));
  /* The plain content stands where a signature belongs, yet the parameter code is expected: the
     missing content has to be noticed before the signature is parsed. */
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvCoSignCmsDetached(store, pem, content, NULL, &out));
  /* "QUJ" has three characters, and padded Base64 comes in groups of four, so decoding fails with
     the code whose text check_error_texts reads. */
  EXPECT_CODE((int32_t)0x8781006Fu, MrvSignCms(store, pem, "QUJ", &out));
  EXPECT_CODE((int32_t)0x87810079u, MrvSignCms(store, pem, "", &out));
  EXPECT_TRUE(out == NULL);

  EXPECT_CODE((int32_t)0x87810084u, MrvOpenMemCertStore(pkcs12, L"wrong", &closed));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvOpenMemCertStore(pkcs12, NULL, &closed));
  EXPECT_CODE((int32_t)0x8781006Fu, MrvOpenMemCertStore("QUJ", L"test1234", &closed));
  /* None of the three refused opens may leave a handle behind; the variable is then used again for
     a store that does open. */
  EXPECT_TRUE(closed == NULL);

  /* Closed, wrong-kind and wild handles. */
  closed = open_p12("ee-rsa.p12.b64", L"test1234");
  EXPECT_CODE(MRV_OK, MrvCloseCertStore(closed));
  /* The closed handle is passed on purpose: the library has to know it as closed and answer with a
     code, for signing as well as for a second close. */
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSignCms(closed, pem, content, &out));
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvCloseCertStore(closed));
  EXPECT_CODE(MRV_OK, MrvLoadCertificatePem(pem, &certificate));
  /* The certificate handle is live but of another kind, so being known to the library is not
     enough; the kind has to match too. */
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSignCms((MrvStoreHandle*)certificate, pem, content, &out));
  /* 1 is no address of an object, so an export that read through the handle before checking it
     would crash the host. The array in the next check is readable memory, but no handle either. */
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSignCms((MrvStoreHandle*)1, pem, content, &out));
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSignCms((MrvStoreHandle*)foreign, pem, content, &out));
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvSetCertStoreRoot(NULL));
  EXPECT_CODE(MRV_OK, MrvFreeCertificate(certificate));
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvFreeCertificate(certificate));

  /* Buffers this family did not hand out are left alone. */
  EXPECT_CODE(MRV_OK, MrvFreeBuffer(foreign));
  EXPECT_CODE(MRV_OK, MrvFreeBuffer(NULL));
  free(pkcs12);
}

/* Signs with a CAdES profile and writes the signature as <name>. */
static void sign_cades(int32_t profile, MrvStoreHandle* store, const char* pem, const char* content,
                       int detached, const char* name) {
  char* signature = NULL;
  int32_t code = detached ? MrvSignCadesDetached(profile, store, pem, content, &signature)
                          : MrvSignCades(profile, store, pem, content, &signature);
  CHECK_CODE(name, code, MRV_OK);
  if (signature != NULL) write_file(name, signature);
  MrvFreeBuffer(signature);
}

/* Raises a signature written earlier to CAdES-T, so a working time-stamp client has to be set
   before the call. As in cosign, a NULL content means that the signature carries its own. */
static void upgrade(const char* signedName, const char* content, const char* name) {
  char* signedData = read_file(work, signedName);
  char* signature = NULL;
  int32_t code = content != NULL
                     ? MrvUpgradeCadesDetached(MRV_PROFILE_CADES_T, signedData, content, &signature)
                     : MrvUpgradeCades(MRV_PROFILE_CADES_T, signedData, &signature);
  CHECK_CODE(name, code, MRV_OK);
  if (signature != NULL) write_file(name, signature);
  MrvFreeBuffer(signature);
  free(signedData);
}

static int32_t set_time_stamp_url(int32_t transportKind, const wchar_t* url, const char* policy) {
  MrvTimeStampOptions options;
  /* Fields not set below go to the library as zero instead of whatever the stack held. */
  memset(&options, 0, sizeof options);
  options.transportKind = transportKind;
  options.url = url;
  options.hashAlgorithm = 3;
  options.policyOid = policy;
  return MrvSetTimeStampOptions(&options);
}

/* The order of the steps matters because the time-stamp client is set for the whole library, not
   for a store: signatures without a time stamp first, then the refusals while there is no client,
   then CAdES-T, and last the authorities that fail. The files written on the way are read again by
   the upgrades. */
static void check_cades(MrvStoreHandle* rsa, const char* rsaPem, MrvStoreHandle* ec, const char* ecPem,
                        const char* content, const char* tsaUrl, const char* closedUrl) {
  char* out = NULL;
  wchar_t* url = widen(tsaUrl);
  wchar_t* closed = widen(closedUrl);
  /* main wrote this plain CMS signature before calling here; it serves further down as input that
     cannot be upgraded. */
  char* plain = read_file(work, "cms-rsa.b64");

  sign_cades(MRV_PROFILE_CADES_BES, rsa, rsaPem, content, 0, "cades-rsa.b64");
  sign_cades(MRV_PROFILE_CADES_BES, ec, ecPem, content, 1, "cades-ec-detached.b64");
  sign_cades(MRV_PROFILE_CMS, rsa, rsaPem, content, 1, "cades-as-cms-detached.b64");
  {
    char* first = read_file(work, "cades-rsa.b64");
    CHECK_CODE("co-sign CAdES", MrvCoSignCades(MRV_PROFILE_CADES_BES, ec, ecPem, first, &out), MRV_OK);
    if (out != NULL) write_file("cades-cosigned.b64", out);
    MrvFreeBuffer(out);
    /* Cleared after the buffer is freed, so that the check at the end of the function can tell
       that no refused call left a result. */
    out = NULL;
    free(first);
  }

  /* CAdES-T needs a client: none yet, then a refused transport kind leaves none. */
  EXPECT_CODE((int32_t)0x87810066u, MrvSignCades(MRV_PROFILE_CADES_T, rsa, rsaPem, content, &out));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, set_time_stamp_url(9, url, ""));
  /* The same code as before the refused options shows that no half-made client was kept. */
  EXPECT_CODE((int32_t)0x87810066u, MrvSignCades(MRV_PROFILE_CADES_T, rsa, rsaPem, content, &out));

  EXPECT_CODE(MRV_OK, set_time_stamp_url(MRV_TRANSPORT_CURL, url, ""));
  sign_cades(MRV_PROFILE_CADES_T, rsa, rsaPem, content, 0, "cades-t-rsa.b64");
  sign_cades(MRV_PROFILE_CADES_T, ec, ecPem, content, 1, "cades-t-ec-detached.b64");
  upgrade("cades-rsa.b64", NULL, "cades-upgraded.b64");
  upgrade("cades-ec-detached.b64", content, "cades-upgraded-detached.b64");
  /* This input has two signers, one RSA and one EC, so the upgrade is also tried on more than a
     single signature. */
  upgrade("cades-cosigned.b64", NULL, "cades-cosigned-upgraded.b64");

  /* A plain CMS signature has no signing-certificate attribute to upgrade. */
  EXPECT_CODE((int32_t)0x87810086u, MrvUpgradeCades(MRV_PROFILE_CADES_BES, plain, &out));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvUpgradeCadesDetached(MRV_PROFILE_CADES_T, plain, NULL, &out));
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvUpgradeCades(MRV_PROFILE_CADES_T, NULL, &out));

  /* An authority that refuses the policy, and one that cannot be reached. */
  EXPECT_CODE(MRV_OK, set_time_stamp_url(MRV_TRANSPORT_CURL, url, "1.2.3.4.5.6.7"));
  /* The code is cut down to its family: what counts is that the time-stamp part reports the
     refusal, not which of its codes it picks. The unreachable address below is judged the same
     way, by the HTTP family. */
  EXPECT_CODE(MRV_FAMILY_TIMESTAMP,
              MrvSignCades(MRV_PROFILE_CADES_T, rsa, rsaPem, content, &out) & MRV_FAMILY_MASK);
  /* The client stays pointed at the unreachable address when this function ends, so whoever needs
     time stamps next has to set the options again, as check_pades does. */
  EXPECT_CODE(MRV_OK, set_time_stamp_url(MRV_TRANSPORT_CURL, closed, ""));
  EXPECT_CODE(MRV_FAMILY_HTTP,
              MrvSignCades(MRV_PROFILE_CADES_T, rsa, rsaPem, content, &out) & MRV_FAMILY_MASK);
  EXPECT_TRUE(out == NULL);

  free(plain);
  free(url);
  free(closed);
}

/* PAdES through the exports: sample.pdf.b64 signed in every profile, a signature time
 * stamp added in place, the results read back; run_mrv_host.sh has pdfsig, qpdf and
 * openssl judge the documents. */
static void sign_pades(MrvStoreHandle* store, const char* pem, const MrvPdfSignOptions* options,
                       const char* pdf, const char* name) {
  char* out = NULL;
  CHECK_CODE(name, MrvSignPades(options, store, pem, pdf, &out), MRV_OK);
  if (out != NULL) write_file(name, out);
  MrvFreeBuffer(out);
}

/* Opens a signed document from the work folder and looks at its last signature. The caller says
   how many signatures there are, which profile the last one has and whether it carries a
   time-stamp token. */
static void check_pades_reading(const char* name, int32_t expectedCount, int32_t lastProfile,
                                int lastHasToken) {
  char* pdf = read_file(work, name);
  MrvPadesHandle* pades = NULL;
  MrvTimeStampHandle* timeStamp = NULL;
  /* The count starts at -1, so a call that fails without writing it cannot pass for the expected
     number. */
  int32_t count = -1, profile = -1, length = 0;
  char* subject = NULL;
  EXPECT_CODE(MRV_OK, MrvOpenPades(pdf, &pades));
  EXPECT_CODE(MRV_OK, MrvGetPadesCountSignatures(pades, &count));
  EXPECT_TRUE(count == expectedCount);
  EXPECT_CODE(MRV_OK, MrvGetPadesSignatureProfile(pades, count - 1, &profile));
  EXPECT_TRUE(profile == lastProfile);
  if (lastProfile != MRV_PADES_DOC_TIMESTAMP) {
    EXPECT_CODE(MRV_OK, MrvGetPadesSignatureCertificateSubject(pades, count - 1, &subject, &length));
    /* 0x30 is the DER tag of a SEQUENCE, with which an encoded X.500 name begins: the subject
       comes back as binary data with a length, not as text to print. */
    EXPECT_TRUE(subject != NULL && length > 0 && (unsigned char)subject[0] == 0x30);
    MrvFreeBuffer(subject);
  }
  EXPECT_CODE(MRV_OK, MrvGetPadesSignatureTimeStamp(pades, count - 1, &timeStamp));
  /* A signature without a token is no error: the call succeeds and leaves the handle NULL, so the
     pointer is checked and not the code. */
  EXPECT_TRUE((timeStamp != NULL) == (lastHasToken != 0));
  if (timeStamp != NULL) EXPECT_CODE(MRV_OK, MrvFreeTimeStamp(timeStamp));
  EXPECT_CODE(MRV_OK, MrvClosePades(pades));
  EXPECT_CODE(MRV_NTE_INVALID_HANDLE, MrvClosePades(pades));
  free(pdf);
}

/* One options structure serves all the signatures here, and fields keep their values from one call
   to the next. When adding a case, look at what the cases before it left in profile, addTimeStamp
   and appearance. */
static void check_pades(MrvStoreHandle* rsa, const char* rsaPem, MrvStoreHandle* ec, const char* ecPem,
                        const char* tsaUrl, const char* fontPath) {
  char* pdf = read_file(work, "sample.pdf.b64");
  char* bes;
  char* out = NULL;
  wchar_t* url = widen(tsaUrl);
  wchar_t* font = widen(fontPath);
  MrvPdfSignOptions options;
  MrvPdfAppearanceOptions placed;
  memset(&options, 0, sizeof options);
  memset(&placed, 0, sizeof placed);
  options.location = L"Brno";
  options.reason = L"Approved";
  options.signerName = L"Jan";
  placed.page = -1;
  placed.left = 40;
  placed.bottom = 40;
  placed.width = 180;
  placed.height = 60;
  placed.description = L"Signed with MorvaneExt";

  /* A visible signature needs the font; a missing file keeps the font in force. */
  options.appearance = &placed;
  /* Has to run before the font is set, as nothing here takes a font away again. */
  EXPECT_CODE((int32_t)0x87860005u, MrvSignPades(&options, rsa, rsaPem, pdf, &out));
  EXPECT_CODE(MRV_OK, MrvSetPadesFont(font));
  /* The visible signature made further down shows that the first font outlived this refused one. */
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvSetPadesFont(L"/nonexistent.ttf"));
  /* check_cades left the client at an address that cannot be reached; the document time stamp and
     the stamped signatures below need the working one. */
  EXPECT_CODE(MRV_OK, set_time_stamp_url(MRV_TRANSPORT_CURL, url, ""));

  /* The next three signatures are made without an appearance; the placed one comes back for the
     last. */
  options.appearance = NULL;
  options.profile = MRV_PADES_BES;
  sign_pades(rsa, rsaPem, &options, pdf, "pades-bes.b64");
  options.profile = MRV_PADES_BASIC;
  sign_pades(ec, ecPem, &options, pdf, "pades-basic.b64");
  options.profile = MRV_PADES_DOC_TIMESTAMP;
  sign_pades(rsa, rsaPem, &options, pdf, "pades-doc-ts.b64");
  options.profile = MRV_PADES_BES;
  options.addTimeStamp = 1;
  options.appearance = &placed;
  sign_pades(ec, ecPem, &options, pdf, "pades-bes-t-placed.b64");
  /* check_xades signs with profile 1, but the PAdES export refuses that number: profile numbers do
     not carry over between the signature kinds. */
  options.profile = 1;
  EXPECT_CODE(MRV_NTE_INVALID_PARAMETER, MrvSignPades(&options, rsa, rsaPem, pdf, &out));
  EXPECT_TRUE(out == NULL);

  bes = read_file(work, "pades-bes.b64");
  EXPECT_CODE(MRV_OK, MrvTimeStampPades(bes, &out, NULL));
  if (out != NULL) write_file("pades-bes-stamped.b64", out);
  MrvFreeBuffer(out);
  out = NULL;
  /* The sample has no signature yet, so there is nothing to stamp. */
  EXPECT_CODE((int32_t)0x87850067u, MrvTimeStampPades(pdf, &out, NULL));

  check_pades_reading("pades-bes.b64", 1, MRV_PADES_BES, 0);
  /* The count is still 1 after stamping: the token went into the existing signature and did not
     become a second one. A document time stamp, in contrast, is itself counted as a signature and
     carries its token. */
  check_pades_reading("pades-bes-stamped.b64", 1, MRV_PADES_BES, 1);
  check_pades_reading("pades-basic.b64", 1, MRV_PADES_BASIC, 0);
  check_pades_reading("pades-doc-ts.b64", 1, MRV_PADES_DOC_TIMESTAMP, 1);
  check_pades_reading("pades-bes-t-placed.b64", 1, MRV_PADES_BES, 1);

  free(bes);
  free(pdf);
  free(url);
  free(font);
}

/* XAdES through the exports: a detached signature of content.bin, opened again;
 * run_mrv_host.sh has xmlsec1 verify it. (Reading a signature's details validates it against
 * the schema folder beside the library, which the made-up library path above lacks.) */
static void check_xades(MrvStoreHandle* rsa, const char* rsaPem, const char* content) {
  char* out = NULL;
  MrvXadesHandle* xades = NULL;
  uint32_t count = 0;
  int32_t profile = -1;
  EXPECT_CODE(MRV_OK, MrvSignXadesDetached(1, rsa, rsaPem, content, L"content.bin", &out));
  /* Without a signature there is nothing to open or free, and the failure has already been
     counted. */
  if (out == NULL) return;
  write_file("xades-rsa.b64", out);
  EXPECT_CODE(MRV_OK, MrvOpenXades(out, &xades));
  EXPECT_CODE(MRV_OK, MrvGetXadesCountSignatures(xades, &count));
  EXPECT_TRUE(count == 1);
  EXPECT_CODE(MRV_OK, MrvGetXadesSignatureProfile(xades, 0, &profile));
  EXPECT_TRUE(profile == 1);
  EXPECT_CODE(MRV_OK, MrvCloseXades(xades));
  MrvFreeBuffer(out);
}

int main(int argc, char** argv) {
  MrvStoreHandle* rsa;
  MrvStoreHandle* ec;
  MrvStoreHandle* emptyPassword;
  char* rsaPem;
  char* ecPem;
  char* content;
  if (argc != 6) {
    fprintf(
        stderr,
        "usage: mrv_host <fixture folder> <work folder> <time-stamp URL> <unreachable URL> <font file>\n");
    return 2;
  }
  fixtures = argv[1];
  work = argv[2];

  /* Comes before the other library calls, as MrvFinalizeLibrary comes after them. */
  EXPECT_CODE(MRV_OK, MrvInitializeLibrary(L"/opt/morvane/libMorvaneExt.so"));
  check_error_texts();

  rsa = open_p12("ee-rsa.p12.b64", L"test1234");
  ec = open_p12("ee-ec.p12.b64", L"test1234");
  emptyPassword = open_p12("empty-password.p12.b64", L"");
  rsaPem = store_pem(rsa);
  ecPem = store_pem(ec);
  content = read_file(work, "content.b64");

  /* These plain signatures come first because cosign reads two of them back, and check_cades later
     takes cms-rsa.b64 as its plain CMS input. */
  sign(rsa, rsaPem, content, 0, "cms-rsa.b64");
  sign(rsa, rsaPem, content, 1, "cms-rsa-detached.b64");
  sign(ec, ecPem, content, 0, "cms-ec.b64");
  sign(ec, ecPem, content, 1, "cms-ec-detached.b64");
  cosign(ec, ecPem, "cms-rsa.b64", NULL, "cms-cosigned.b64");
  cosign(ec, ecPem, "cms-rsa-detached.b64", content, "cms-cosigned-detached.b64");
  {
    char* pem = store_pem(emptyPassword);
    sign(emptyPassword, pem, content, 1, "cms-empty-password.b64");
    MrvFreeBuffer(pem);
  }

  check_codes(rsa, rsaPem, content);
  /* Has to come before check_pades: it expects to find no time-stamp client, and check_pades sets
     one. */
  check_cades(rsa, rsaPem, ec, ecPem, content, argv[3], argv[4]);
  check_pades(rsa, rsaPem, ec, ecPem, argv[3], argv[5]);
  check_xades(rsa, rsaPem, content);
  check_subject_line("ee-rsa.pem", "ee-rsa.subject");
  check_subject_line("ee-ec.pem", "ee-ec.subject");
  check_time_validity("ee-rsa.pem", MRV_OK);
  /* An expired certificate and one that is not valid yet give the same code, so the code alone
     does not tell which end of the period was missed. */
  check_time_validity("ee-expired.pem", (int32_t)0x87810076u);
  check_time_validity("ee-notyet.pem", (int32_t)0x87810076u);

  /* Texts from the library go back through MrvFreeBuffer while it is still initialised; content
     came from read_file and goes to free. */
  MrvFreeBuffer(rsaPem);
  MrvFreeBuffer(ecPem);
  EXPECT_CODE(MRV_OK, MrvCloseCertStore(rsa));
  EXPECT_CODE(MRV_OK, MrvCloseCertStore(ec));
  EXPECT_CODE(MRV_OK, MrvCloseCertStore(emptyPassword));
  free(content);
  EXPECT_CODE(MRV_OK, MrvFinalizeLibrary());

  printf("mrv_host: %d failure(s)\n", failures);
  /* 1 means that checks failed; 2, used above and in the file helpers, means that the host could
     not do its work at all. */
  return failures == 0 ? 0 : 1;
}
