#ifndef MORVANEEXT_MRVX_H
#define MORVANEEXT_MRVX_H

/* MorvaneExt: the extended export family (prefix Mrvx) for scripting hosts. Texts are
 * UTF-8; binary content travels as Base64 text or as a content identifier ("MRVX_n") of
 * the library's content store. A text that is not UTF-8 of Unicode scalar values (a broken
 * or overlong sequence, a surrogate, a value above U+10FFFF) gives MRVX_E_INVALID_ARGUMENT
 * in every export that converts text (names, paths, titles, filters, URLs, options) before
 * anything is done: no dialog is shown, no file is read or written, no certificate is
 * selected, values set before stay; such a text is never taken as an empty one.
 * Every function returns a result code: 0, one of the
 * MRVX_E_* codes below, or a code of the first family (MorvaneExt.h) passed through.
 * Output texts are new buffers released with MrvxFreeBuffer; an output is written only
 * on success.
 * Base64 text that this family decodes itself (content to compress, preview or save,
 * session keys, uploads) is read strictly: the standard alphabet in groups of four, "="
 * padding only in the last group ("xx==" or "xxx="), white space (space, tab, CR, LF, VT,
 * FF) anywhere and lines that start with "-----" (PEM armour) skipped. Any other byte,
 * padding elsewhere, a group after the padding or a group left open gives MRVX_E_BASE64
 * (MRVX_E_HTTP in an upload). Content that is signed, hashed or encrypted goes to the first
 * family, which decodes it by its own rule (MorvaneExt.h) and whose code is passed through. */

#include <stdint.h>

#ifndef MRVX_API
#if defined(__GNUC__)
#define MRVX_VISIBLE __attribute__((visibility("default")))
#else
#define MRVX_VISIBLE
#endif
#ifdef __cplusplus
#define MRVX_API extern "C" MRVX_VISIBLE
#else
#define MRVX_API MRVX_VISIBLE
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---- */
#define MRVX_OK ((int32_t)0)
#define MRVX_E_INIT_FAILED ((int32_t)0x87820001u) /* not started; also: the gzip compressor failed */
#define MRVX_E_FILE_LOAD ((int32_t)0x87820002u)    /* a file could not be loaded */
#define MRVX_E_UNKNOWN_HASH ((int32_t)0x87820004u) /* hash name not known */
#define MRVX_E_NO_MEMORY ((int32_t)0x87820005u)
#define MRVX_E_NO_SIGNER ((int32_t)0x87820008u) /* no signer certificate could be chosen */
#define MRVX_E_SIGNER_NOT_IN_STORE ((int32_t)0x87820009u)
#define MRVX_E_INVALID_STATE ((int32_t)0x8782000Au)
#define MRVX_E_INVALID_ARGUMENT ((int32_t)0x87820011u) /* a required argument is null or invalid */
#define MRVX_E_HTTP ((int32_t)0x87820012u)
#define MRVX_E_CONTENT_NOT_FOUND ((int32_t)0x87820013u)
#define MRVX_E_INDEX_OUT_OF_RANGE ((int32_t)0x87820014u)
#define MRVX_E_FILE ((int32_t)0x87820015u) /* a file could not be read or written */
#define MRVX_E_BASE64 ((int32_t)0x87820016u)
#define MRVX_E_CANCELLED ((int32_t)0x87820017u)    /* the user cancelled a file dialog */
#define MRVX_E_INVALID_PATH ((int32_t)0x87820018u) /* also: an invalid properties file */
#define MRVX_E_SIGNER_NOT_VALID ((int32_t)0x87820019u)
#define MRVX_E_UNKNOWN_SESSION ((int32_t)0x8782001Au)
#define MRVX_E_UNSUPPORTED_CIPHER ((int32_t)0x8782001Bu)
#define MRVX_E_BAD_JSON_FILTER ((int32_t)0x8782001Cu)
#define MRVX_E_DIGEST_MISMATCH ((int32_t)0x8782001Du)
#define MRVX_E_UNSPECIFIED ((int32_t)0x878200FFu)

/* ---- Content download and upload ---- */
/* GETs the URL (http or https; the server must be trusted) and stores the body as a new
 * content: *contentId its identifier, *httpStatus the status, *httpResponse the reply's
 * headers. Any HTTP failure, a status outside 200..299 included, gives MRVX_E_HTTP; so does a
 * transfer that outlasts 300 seconds or moves under one byte a second for 60 seconds. The
 * reply body of a download or an upload is capped at 256 MiB (268435456 bytes): a longer
 * body, or a Content-Length above the cap (refused when the headers arrive), gives
 * MRVX_E_HTTP. The reply's headers, as *httpResponse holds them, are capped at 256 KiB
 * (262144 bytes): the status line, every header line and the empty line that ends them, each
 * with its CRLF, those of an interim (1xx) reply before them included; more gives
 * MRVX_E_HTTP. */
MRVX_API int32_t MrvxContentDownload(const char* url, char** contentId, int32_t* httpStatus, char** httpResponse);
/* Posts a stored content as multipart/form-data with the type and file name it was
 * downloaded with; *httpResponse holds the reply's headers followed by its body. */
MRVX_API int32_t MrvxContentUpload(const char* contentId, const char* url, int32_t* httpStatus,
                                   char** httpResponse);
/* The Cookie header of later downloads and uploads ("" sends none; no line breaks). */
MRVX_API int32_t MrvxSetCookie(const char* data);

/* ---- Encryption sessions ---- */
/* algorithm: "AES/ECB" or "AES/CBC" (no padding), or with "/PKCS5PADDING". *sessionId
 * gets "MRVX_S" followed by a number. */
MRVX_API int32_t MrvxEncryptCreateSession(const char* algorithm, char** sessionId);
/* A random key of 128, 192 or 256 bits; another keyLength gives MRVX_E_INVALID_ARGUMENT. */
MRVX_API int32_t MrvxEncryptGenerateSecretKey(const char* sessionId, int32_t keyLength);
/* A Base64 key of 16, 24 or 32 bytes; another length gives MRVX_E_INVALID_ARGUMENT and the
 * session keeps its key. */
MRVX_API int32_t MrvxEncryptImportSecretKey(const char* sessionId, const char* key);
/* The Base64 IV of CBC sessions (null clears it). */
MRVX_API int32_t MrvxEncryptSetIV(const char* sessionId, const char* iv);
/* Encrypts the Base64 piece; *cipherContent gets the Base64 of the blocks it completes. */
MRVX_API int32_t MrvxEncryptUpdate(const char* sessionId, const char* plainContent, char** cipherContent);
/* The last block (padded in PKCS5PADDING sessions); the next update starts anew. */
MRVX_API int32_t MrvxEncryptFinal(const char* sessionId, char** cipherContent);
/* The session key encrypted (RSA PKCS #1 v1.5) for the PEM certificate, in Base64. */
MRVX_API int32_t MrvxEncryptExportSecretKey(const char* sessionId, const char* exportCertificate,
                                            char** encryptedKey);
MRVX_API int32_t MrvxEncryptCloseSession(const char* sessionId);
/* Decrypts a key with the private key of a certificate of the user key store; with an
 * exportCertificate the key comes back encrypted for that certificate instead. */
MRVX_API int32_t MrvxDecryptSecretKey(const char* encryptedKey, const char* certificate,
                                      const char* exportCertificate, char** decryptedKey);

/* ---- Library ---- */
/* Releases a buffer an Mrvx function returned; null and unknown pointers are ignored. */
MRVX_API int32_t MrvxFreeBuffer(char* buffer);
/* The first family's text of a result code, in UTF-8; codes without one (the Mrvx codes
 * among them) give 0x80090011 and no buffer. */
MRVX_API int32_t MrvxGetErrorMessage(int32_t code, int32_t language, char** message);
MRVX_API int32_t MrvxGetAbout(char** version);
/* Starts the library for the calling thread (again only after MrvxFinalizeLibrary).
 * homePath: the folder holding FreeSans.ttf, ending in "/"; logPath (may be null): the
 * log "morvaneext.log" goes into its folder, else into the home path's folder.
 * The user's folders (the properties file's and the private temporary folder, README) come
 * from HOME and XDG_RUNTIME_DIR or XDG_CACHE_HOME as the bytes they hold, in any encoding,
 * and only when absolute; when neither HOME nor the password database names an absolute home
 * folder, or when the one named stands and is no folder the user may enter (a file, a FIFO,
 * a link to one or to nothing), the start returns MRVX_E_INIT_FAILED and makes nothing.
 * A failed start (e.g. 0x878800BE from the first family's start, or a missing font) undoes
 * what it started, the first family included, unless another thread has the library
 * started: nothing is left to finalise, MrvxFinalizeLibrary returns 0 all the same, and the
 * start may be called again. */
MRVX_API int32_t MrvxInitializeLibrary(const char* homePath, const char* logPath);
/* Shuts the library down for every thread (PKCS#11 and the first family included). A
 * host that loaded the library with dlopen may dlclose it after this call, with no other
 * call of the library running; the library stays mapped, and MrvxInitializeLibrary starts
 * it again after the next dlopen (see MrvFinalizeLibrary in MorvaneExt.h). */
MRVX_API int32_t MrvxFinalizeLibrary(void);
/* Deletes the log file; always 0. */
MRVX_API int32_t MrvxLogClear(void);
/* The whole log file; 0 and no buffer when there is none. */
MRVX_API int32_t MrvxLogGetContent(char** content);

/* ---- Content store ----
 * Functions that take content accept Base64 text or a content identifier. */
MRVX_API int32_t MrvxGetContent(const char* contentId, char** content);
/* Reads a regular file (at most 256 MiB) into a new content entry. */
MRVX_API int32_t MrvxContentLoadFile(const char* selectedFileName, char** contentId);
/* gzip of the decoded Base64 content as a new content entry. */
MRVX_API int32_t MrvxContentGzip(const char* content, char** contentId);
/* Writes the content into the library's private temporary folder and opens it with the
 * desktop's opener; extension: 1-16 letters or digits, without the dot. */
MRVX_API int32_t MrvxContentPreview(const char* content, const char* extension);
/* Asks for a file name (offering fileName) and writes the decoded content there. */
MRVX_API int32_t MrvxSaveToDisk(const char* content, const char* fileName, const char* title);
/* Asks for a file and returns its digests for "SHA-1;SHA-256;..." as upper-case hex
 * joined by ";". An unknown name gives MRVX_E_UNKNOWN_HASH before the dialog is shown. */
MRVX_API int32_t MrvxGetFileHash(const char* hashAlgs, const char* initialPath, const char* title,
                                 char** hashValues);

/* ---- Certificates and the user key store ----
 * Certificates are PEM texts. Load flags: */
#define MRVX_STORE_SIGNING 0x01    /* key usage allows signing (or is absent) */
#define MRVX_STORE_ENCRYPTION 0x02 /* key usage allows encryption (or is absent) */
#define MRVX_STORE_QUALIFIED 0x04  /* QcCompliance */
#define MRVX_STORE_QUALIFIED_TWIN 0x08
#define MRVX_STORE_ALL 0x10    /* expired ones and every renewal too */
#define MRVX_STORE_QSCD 0x20   /* QcSSCD */
#define MRVX_STORE_SHA256 0x40 /* the key's provider supports SHA-256 */
/* Values of MrvxCertificateGetValue: 1 serial (decimal), 2 serial (hex), 3 common name,
 * 4 subject, 5 issuer, 6 valid now ("true"/"false"), 7 days to expiry, 8 not before,
 * 9 not after ("dd.mm.yyyy", UTC), 10 SHA-1 thumbprint, 11 qualified, 12 qualified on
 * a QSCD, 13 first otherName 1.3.6.1.4.1.11801.2.1, 14 the key store's key supports
 * SHA-256 (the certificate must be listed). An empty value gives 0 and a null text. */
MRVX_API int32_t MrvxCertificateGetValue(const char* certificate, unsigned int type, char** value);
MRVX_API int32_t MrvxCertificateLoadUserKeyStore(int cardStore, int* count, int flags);
/* jsonFilter: {"SubjectNames":[{"GivenName":..,"Surname":..,"Email":..},..]} (1 MiB,
 * depth 64 at most). */
MRVX_API int32_t MrvxCertificateLoadUserKeyStoreJSON(int cardStore, const char* jsonFilter, int* count,
                                                     int flags);
/* serialNums: serial numbers separated by ";". */
MRVX_API int32_t MrvxCertificateLoadUserKeyStoreSN(int cardStore, const char* serialNums, int hexadecimal,
                                                   int* count);
MRVX_API int32_t MrvxCertificateEnumerateStore(int index, char** certificate);
/* The certificate the next signature uses (chosen when none is set). */
MRVX_API int32_t MrvxSignerGetCertificate(char** certificate);
MRVX_API int32_t MrvxSignerSetCertificate(const char* certificate);

/* ---- Time-stamp options ----
 * The authority and its access for time-stamped signatures (CAdES profile 1, PAdES with
 * a time stamp). Getters of a value that is not set return 0 and leave the output as it
 * was; a set but empty text gives an empty text. The authority is asked through the first
 * family's client: its reply body is capped at 16 MiB, and a longer one (or a
 * Content-Length above the cap) gives that family's 0x87870069, passed through. */
MRVX_API int32_t MrvxTimeStampOptionsSetUrl(const char* url);
MRVX_API int32_t MrvxTimeStampOptionsSetAuthUser(const char* user);
MRVX_API int32_t MrvxTimeStampOptionsSetAuthPassword(const char* password);
/* A PEM client certificate for TLS, whose key the user key store holds (null clears it);
 * it takes precedence over user and password. */
MRVX_API int32_t MrvxTimeStampOptionsSetAuthCertificate(const char* certificate);
/* "SHA-1", "SHA-224", "SHA-256", "SHA-384" or "SHA-512" (else MRVX_E_UNKNOWN_HASH). */
MRVX_API int32_t MrvxTimeStampOptionsSetHashAlgorithm(const char* hashAlg);
MRVX_API int32_t MrvxTimeStampOptionsSetProxyAddress(const char* address);
MRVX_API int32_t MrvxTimeStampOptionsSetProxyUser(const char* user);
MRVX_API int32_t MrvxTimeStampOptionsSetProxyPassword(const char* password);
MRVX_API int32_t MrvxTimeStampOptionsSetUseProxyServer(int32_t useProxyServer);
MRVX_API int32_t MrvxTimeStampOptionsReset(void);
MRVX_API int32_t MrvxTimeStampOptionsGetUrl(char** url);
MRVX_API int32_t MrvxTimeStampOptionsGetAuthUser(char** user);
MRVX_API int32_t MrvxTimeStampOptionsGetAuthPassword(char** password);
MRVX_API int32_t MrvxTimeStampOptionsGetAuthCertificate(char** certificate);
/* *hashAlg becomes null when none is chosen. */
MRVX_API int32_t MrvxTimeStampOptionsGetHashAlgorithm(char** hashAlg);
MRVX_API int32_t MrvxTimeStampOptionsGetProxyAddress(char** address);
MRVX_API int32_t MrvxTimeStampOptionsGetProxyUser(char** user);
MRVX_API int32_t MrvxTimeStampOptionsGetProxyPassword(char** password);
MRVX_API int32_t MrvxTimeStampOptionsGetUseProxyServer(int32_t* useProxyServer);

/* ---- Time stamps of a signed file ----
 * Asks for a file (title and initialPath in UTF-8) and
 * returns one value of each of its time stamps, joined by ";": type 1 serial number and
 * 2 nonce (hexadecimal), 3 policy OID, 4 generation time. PDF files are read as PAdES
 * documents, others as CMS. */
MRVX_API int32_t MrvxTimeStampGetValuesFromSignedFile(unsigned int type, const char* initialPath,
                                                      const char* title, char** values);

/* ---- PDF signature options ----
 * Signature types: 3 invisible (the default), 0 visible without the signature image, 1
 * without the description, 2 with both. Positions and sizes are in PDF user units, the
 * page counts from 0 (-1 the last page). Getters of values the next signature will not
 * use (an appearance value of an invisible signature, an empty text) return 0 and leave
 * the output as it was. */
MRVX_API int32_t MrvxPdfOptionsSetAddTimeStamp(int32_t addTimeStamp);
MRVX_API int32_t MrvxPdfOptionsSetAnchor(const char* anchorName, const char* anchorPlaceholder);
MRVX_API int32_t MrvxPdfOptionsSetDescription(const char* description);
MRVX_API int32_t MrvxPdfOptionsSetPdfSignReason(const char* reason);
MRVX_API int32_t MrvxPdfOptionsSetSignLocation(const char* location);
MRVX_API int32_t MrvxPdfOptionsSetSignerName(const char* name);
MRVX_API int32_t MrvxPdfOptionsSetSignaturePage(int32_t page);
MRVX_API int32_t MrvxPdfOptionsSetSignatureType(int32_t type);
MRVX_API int32_t MrvxPdfOptionsSetPosX(float posX);
MRVX_API int32_t MrvxPdfOptionsSetPosY(float posY);
MRVX_API int32_t MrvxPdfOptionsSetWidth(float width);
MRVX_API int32_t MrvxPdfOptionsSetHeight(float height);
/* Base64 of a JPEG, PNG or GIF image. */
MRVX_API int32_t MrvxPdfOptionsLoadSignatureImage(const char* image);
MRVX_API int32_t MrvxPdfOptionsLoadBackgroundImage(const char* image);
MRVX_API int32_t MrvxPdfOptionsReset(void);
MRVX_API int32_t MrvxPdfOptionsGetAddTimeStamp(int32_t* addTimeStamp);
MRVX_API int32_t MrvxPdfOptionsGetSignatureType(int32_t* type);
MRVX_API int32_t MrvxPdfOptionsGetSignerName(char** name);
MRVX_API int32_t MrvxPdfOptionsGetSignLocation(char** location);
MRVX_API int32_t MrvxPdfOptionsGetPdfSignReason(char** reason);
MRVX_API int32_t MrvxPdfOptionsGetAnchorPropertyName(char** propertyName);
MRVX_API int32_t MrvxPdfOptionsGetAnchorPlaceholderText(char** placeholderText);
MRVX_API int32_t MrvxPdfOptionsGetDescription(char** description);
MRVX_API int32_t MrvxPdfOptionsGetSignaturePage(int32_t* page);
MRVX_API int32_t MrvxPdfOptionsGetPosX(float* posX);
MRVX_API int32_t MrvxPdfOptionsGetPosY(float* posY);
MRVX_API int32_t MrvxPdfOptionsGetWidth(float* width);
MRVX_API int32_t MrvxPdfOptionsGetHeight(float* height);

/* ---- Signing ----
 * content: Base64 text or a content identifier; the signer is the certificate set with
 * MrvxSignerSetCertificate, else one chosen from the signer history and the user key
 * store. Signing an identifier gives a new identifier (its names get ".p7m" or ".p7s");
 * Base64 content gives the Base64 signature. CAdES profile 1 adds a signature time stamp
 * from the authority of the time-stamp options; other profiles sign without one. */
MRVX_API int32_t MrvxCmsSign(const char* content, char** signedContent);
MRVX_API int32_t MrvxCmsSignDetached(const char* content, char** signedContent);
MRVX_API int32_t MrvxCmsCoSign(const char* content, char** signedContent);
/* content: the detached signature (Base64); the new signature text is returned. */
MRVX_API int32_t MrvxCmsCoSignDetached(const char* content, const char* originalContent, char** signedContent);
MRVX_API int32_t MrvxCadesSign(const char* content, int32_t profile, char** signedContent);
MRVX_API int32_t MrvxCadesSignDetached(const char* content, int32_t profile, char** signedContent);
MRVX_API int32_t MrvxCadesCoSign(const char* content, int32_t profile, char** signedContent);
MRVX_API int32_t MrvxCadesCoSignDetached(const char* content, const char* originalContent, int32_t profile,
                                         char** signedContent);
/* A PAdES-BES signature as the PDF options describe it (profile is not used); an
 * identifier is signed in place of the text and the signed PDF returned as Base64. */
MRVX_API int32_t MrvxPadesSign(const char* content, int32_t profile, char** signedContent);
/* The two XAdES exports need the first family's XML signature engine: while it is not
 * started (no MrvxInitializeLibrary, one that failed, or after MrvxFinalizeLibrary) they
 * return MRVX_E_INIT_FAILED at once, without calling libxml2 or xmlsec1.
 * A detached XAdES-BES signature (profile 0 or 1) over the content, referenced by
 * contentUri; the result is the Base64 text of the signature document. Every contentUri that
 * MrvSignXadesDetached refuses gives MRVX_E_INVALID_ARGUMENT here, before anything is signed,
 * with the fault in the log: null, one with a character XML 1.0 does not allow, one that is
 * no URI reference, "" and "#..." (the signature document), one with a fragment (any '#':
 * "x.pdf#a") and one with an escaped NUL ("%00"). As MrvSignXadesDetached describes, a host
 * percent-encodes the bytes of a file's UTF-8 name: "Invoice #12 100%.pdf" as
 * "Invoice%20%2312%20100%25.pdf". */
MRVX_API int32_t MrvxXadesSignDetached(const char* content, const char* contentUri, int32_t profile,
                                       char** signedContent);
/* 0 when the data-reference digest of every signature of the XAdES document (Base64 text or
 * an identifier) equals the digest of the content; MRVX_E_DIGEST_MISMATCH when one differs;
 * MRVX_E_INVALID_STATE when there is nothing to compare. The signatures are read with the
 * schemas as the first family's getters read them: a missing schema file gives 0x87880111
 * (MorvaneExt.h, XAdES). */
MRVX_API int32_t MrvxXadesVerifyHashDetached(const char* content, const char* signedContent);
/* The stored data of a content identifier (a signature made from an identifier). */
MRVX_API int32_t MrvxGetSignature(const char* signedId, char** signedContent);

#ifdef __cplusplus
}
#endif

#endif
