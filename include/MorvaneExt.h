#ifndef MORVANEEXT_H
#define MORVANEEXT_H

/* MorvaneExt: the first export family (prefix Mrv). Every function returns a result
 * code; everything else travels through pointer arguments. Result buffers are released
 * with MrvFreeBuffer; handles with the close or free function of their kind.
 * Wide texts (wchar_t, UTF-32) hold Unicode scalar values only: a text argument with a
 * surrogate or a value above U+10FFFF gives MRV_NTE_INVALID_PARAMETER (0x87880066 in
 * MrvSignXadesDetached), and nothing is signed, opened, set or started. */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifndef MRV_API
#if defined(__GNUC__)
#define MRV_VISIBLE __attribute__((visibility("default")))
#else
#define MRV_VISIBLE
#endif
#ifdef __cplusplus
#define MRV_API extern "C" MRV_VISIBLE
#else
#define MRV_API MRV_VISIBLE
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---- */
#define MRV_OK ((int32_t)0)
#define MRV_NTE_NO_MEMORY ((int32_t)0x8009000Eu)
#define MRV_NTE_NOT_FOUND ((int32_t)0x80090011u)
#define MRV_NTE_FAIL ((int32_t)0x80090020u)
#define MRV_NTE_INVALID_HANDLE ((int32_t)0x80090026u)
#define MRV_NTE_INVALID_PARAMETER ((int32_t)0x80090027u)
/* Component families: family base + the component's 16-bit code. */
#define MRV_FAMILY_MASK ((int32_t)0xFFFF0000u)
#define MRV_FAMILY_CRYPT ((int32_t)0x87810000u)
#define MRV_FAMILY_TIMESTAMP ((int32_t)0x87830000u)
#define MRV_FAMILY_CARD ((int32_t)0x87840000u)
#define MRV_FAMILY_PADES ((int32_t)0x87850000u)
#define MRV_FAMILY_PDFCORE ((int32_t)0x87860000u)
#define MRV_FAMILY_HTTP ((int32_t)0x87870000u)
#define MRV_FAMILY_XML ((int32_t)0x87880000u)

/* ---- Handles (opaque; checked against the live handles before use) ---- */
typedef struct MrvStoreHandle MrvStoreHandle;
typedef struct MrvCertificateHandle MrvCertificateHandle;
typedef struct MrvTimeStampHandle MrvTimeStampHandle;
typedef struct MrvCmsHandle MrvCmsHandle;
typedef struct MrvCadesHandle MrvCadesHandle;
typedef struct MrvPadesHandle MrvPadesHandle;
typedef struct MrvCipherHandle MrvCipherHandle;
typedef struct MrvXadesHandle MrvXadesHandle;

/* ---- The host's logging callbacks (slot order is part of the interface) ----
 * A logger handle is an opaque pointer-sized value only the host interprets; null means
 * "no logger". Every slot may be null. */
#ifndef MORVANEEXT_LOGCALLBACKTABLE_DEFINED
#define MORVANEEXT_LOGCALLBACKTABLE_DEFINED
typedef int (*LogCreateCallback)(const wchar_t* name, void** handle);
typedef void (*LogDestroyCallback)(void* handle);
typedef int (*LogIsEnabledCallback)(void* handle);
typedef void (*LogWriteCallback)(void* handle, const wchar_t* text);

typedef struct LogCallbackTable {
  LogCreateCallback create;            /* 0: nonzero when a handle was made */
  LogDestroyCallback destroy;          /* 1 */
  LogIsEnabledCallback isFatalEnabled; /* 2 */
  LogIsEnabledCallback isErrorEnabled; /* 3 */
  LogIsEnabledCallback isWarnEnabled;  /* 4 */
  LogIsEnabledCallback isInfoEnabled;  /* 5 */
  LogIsEnabledCallback isDebugEnabled; /* 6 */
  LogWriteCallback writeFatal;         /* 7 */
  LogWriteCallback writeError;         /* 8 */
  LogWriteCallback writeWarn;          /* 9 */
  LogWriteCallback writeInfo;          /* 10 */
  LogWriteCallback writeDebug;         /* 11 */
} LogCallbackTable;
#endif

/* ---- Frame ---- */
/* Releases a result buffer of this family; null and unknown pointers are ignored. */
MRV_API int32_t MrvFreeBuffer(void* buffer);
/* The text of a component result code; NTE_NOT_FOUND (and null) for codes without one. The
 * text is the component's name, a colon and the code's description, e.g.
 * "QORPades2:Signature type not supported."; where this header names a code, that
 * description follows it in parentheses. Every PDF-core code (0x8786xxxx) reads
 * "QORPDFCore:No error description available, PDFCore error". One PDF-core code can have
 * several causes; the library's log names the cause of each failure. 0x87860003, for
 * example, covers a value the PDF core refuses (a signature box outside the page, a page
 * number out of range, a missing offset or size), a feature it does not support (AES-256
 * encryption, a stream filter other than FlateDecode, a page rotation that is not a multiple
 * of 90) and a document object of the wrong kind (a rectangle, number or date that is not
 * one). The text of an XML-signature code (0x8788xxxx) also carries, after a
 * comma, the message of the last failure of the calling thread that gave that code (for
 * example the schema file that was missing). */
MRV_API int32_t MrvGetErrorMessage(int32_t code, int32_t language, wchar_t** message);
MRV_API int32_t MrvGetVersionLibrary(wchar_t** version);

/* ---- Set-up ---- */
/* Starts the library: the PDF core and the crypto core (0x87850082 when they do not start),
 * then libxml2 and the XML signature engine (0x878800BE when they do not start). A host calls
 * it before any other export; calling it again runs the same start again.
 * While the library is started, OpenSSL's legacy algorithms (its "legacy" provider: MD4,
 * RC4, RC2 and the like, for older PKCS#12 files and RC4-encrypted PDFs) are available in
 * the whole process. An xmlsec1 the host started itself is used as it is: the start does
 * not start it again and leaves the host's registrations in place; it must have its OpenSSL
 * back end registered (otherwise 0x878800BE).
 * A failed start undoes what it started, so the library is as before the call: after a failed
 * first start nothing is left to finalise (MrvFinalizeLibrary returns 0 all the same), and
 * the start may be called again. While the XML signature engine is not started (before the
 * first start, after a start that failed, after MrvFinalizeLibrary), every export that needs
 * it (MrvSignXadesDetached, MrvOpenXades and the MrvGetXades* getters) returns 0x878800BE at
 * once, without calling libxml2 or xmlsec1.
 * libraryPath: the path of the library file, or a folder ending in '/'. The XML schemas are
 * read from "schemas/" in the folder of that path, that is the text before its last '/' (or
 * '\'): "/opt/morvane/libMorvaneExt.so" and "/opt/morvane/" both read
 * "/opt/morvane/schemas/", while "/opt/morvane" (no closing '/') reads "/opt/schemas/". The
 * start does not read them: the XAdES getters that read a signature (see the XAdES section)
 * do, at their first use. */
MRV_API int32_t MrvInitializeLibrary(const wchar_t* libraryPath);
MRV_API int32_t MrvInitializeLogging(const LogCallbackTable* callbacks);
MRV_API int32_t MrvInitializePkcs11(void);
MRV_API int32_t MrvFinalizePkcs11(void);
/* Stops what MrvInitializeLibrary started: the XML signature engine (0x878800BF when it does
 * not stop), then the PDF core and the crypto core (0x87850083, which wins when both fail).
 * What is not started is left alone: after a failed start, or a second time, it returns 0.
 * libxml2's process-wide state is left as it is, for a host that uses libxml2 itself. The
 * library gives back its load of OpenSSL's "legacy" provider (a host's own load stays, and
 * so does the one an RC4-encrypted PDF read while the library is not started makes; the
 * "default" provider stays loaded). An xmlsec1 the host started keeps running, with its
 * lists of transforms and key data as they were before the start; one the library started
 * is shut down. The library may be started again afterwards.
 * Unloading: a host that loaded the library with dlopen may dlclose it once
 * MrvFinalizePkcs11 (when it called MrvInitializePkcs11) and then MrvFinalizeLibrary have
 * returned (MrvxFinalizeLibrary does both for the extended family), with no other call of
 * the library running and its handles and buffers released: dlclose frees none of them.
 * The library stays mapped once loaded, and so do the libraries it depends on, as OpenSSL
 * and xmlsec1 keep pointers into them for the rest of the process: dlclose drops only the
 * host's reference, the next dlopen returns the same library in the state the finalisation
 * left, and MrvInitializeLibrary starts it again. */
MRV_API int32_t MrvFinalizeLibrary(void);
/* The store stays the caller's and must stay open while registered. */
MRV_API int32_t MrvSetCertStoreCa(MrvStoreHandle* store);
MRV_API int32_t MrvSetCertStoreRoot(MrvStoreHandle* store);

/* ---- Certificate stores ---- */
/* Store kinds. */
#define MRV_STORE_MEMORY 0
#define MRV_STORE_SYSTEM 1
#define MRV_STORE_CARDS 2
#define MRV_STORE_PKCS11 3
/* Search modes of MrvFindCertificateDer and MrvFindCertificatePem. */
#define MRV_FIND_EXACT 1
#define MRV_FIND_LATER_RENEWAL 2
#define MRV_FIND_LATEST 3
#define MRV_FIND_TWIN 4
#define MRV_FIND_SAME_PUBLIC_KEY 5

/* pkcs12: Base64 text of PKCS#12 data. */
MRV_API int32_t MrvOpenMemCertStore(const char* pkcs12, const wchar_t* password, MrvStoreHandle** store);
MRV_API int32_t MrvOpenMemCertStorePem(const char* pem, MrvStoreHandle** store);
MRV_API int32_t MrvOpenWinCertStore(const wchar_t* storeName, int32_t localMachine, MrvStoreHandle** store);
MRV_API int32_t MrvOpenWinCardCertStore(MrvStoreHandle** store);
MRV_API int32_t MrvOpenPkcs11CertStore(MrvStoreHandle** store);
MRV_API int32_t MrvCloseCertStore(MrvStoreHandle* store);
MRV_API int32_t MrvGetCountCertificates(MrvStoreHandle* store, uint32_t* count);
MRV_API int32_t MrvGetCertificateDer(MrvStoreHandle* store, int32_t index, char** der, int32_t* length);
MRV_API int32_t MrvGetCertificatePem(MrvStoreHandle* store, int32_t index, char** pem);
MRV_API int32_t MrvGetCertificate(MrvStoreHandle* store, int32_t index, MrvCertificateHandle** certificate);
/* index may be null (a presence test); found without a list position: *index is null. */
MRV_API int32_t MrvFindCertificateDer(MrvStoreHandle* store, const char* der, int32_t length, int32_t mode,
                                      int32_t startIndex, int32_t** index);
MRV_API int32_t MrvFindCertificatePem(MrvStoreHandle* store, const char* pem, int32_t mode,
                                      int32_t startIndex, int32_t** index);
/* hashAlgorithm: 1 SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384, 5 SHA-512. */
MRV_API int32_t MrvIsHashAlgorithmSupported(MrvStoreHandle* store, int32_t index, int32_t hashAlgorithm,
                                            int32_t* supported);

/* ---- Certificates ---- */
/* Name attributes of MrvGetCertificateSubjectName and MrvGetCertificateIssuerName. */
#define MRV_NAME_COUNTRY 1
#define MRV_NAME_STATE_OR_PROVINCE 2
#define MRV_NAME_LOCALITY 3
#define MRV_NAME_ORGANIZATION 4
#define MRV_NAME_ORGANIZATIONAL_UNIT 5
#define MRV_NAME_COMMON_NAME 6
#define MRV_NAME_EMAIL 7
#define MRV_NAME_SERIAL_NUMBER 8
#define MRV_NAME_GIVEN_NAME 9
#define MRV_NAME_SURNAME 10
/* Subject alternative name types. */
#define MRV_ALTNAME_EMAIL 1
#define MRV_ALTNAME_DNS 2
#define MRV_ALTNAME_URI 3
#define MRV_ALTNAME_IP 4
#define MRV_ALTNAME_OTHER 5

MRV_API int32_t MrvLoadCertificateDer(const char* der, int32_t length, MrvCertificateHandle** certificate);
MRV_API int32_t MrvLoadCertificatePem(const char* pem, MrvCertificateHandle** certificate);
MRV_API int32_t MrvFreeCertificate(MrvCertificateHandle* certificate);
MRV_API int32_t MrvCompareCertificate(MrvCertificateHandle* a, MrvCertificateHandle* b, int32_t* equal);
MRV_API int32_t MrvCompareCertificateSubject(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                             int32_t* equal);
MRV_API int32_t MrvCompareCertificateIssuer(MrvCertificateHandle* a, MrvCertificateHandle* b, int32_t* equal);
MRV_API int32_t MrvCompareCertificateIssuerAndSerial(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                     int32_t* equal);
MRV_API int32_t MrvGetCertificateVersion(MrvCertificateHandle* certificate, int32_t* version);
MRV_API int32_t MrvGetCertificateNotBefore(MrvCertificateHandle* certificate, int64_t* time);
MRV_API int32_t MrvGetCertificateNotAfter(MrvCertificateHandle* certificate, int64_t* time);
MRV_API int32_t MrvGetCertificateTimeToExpiration(MrvCertificateHandle* certificate, double* seconds);
MRV_API int32_t MrvGetCertificateKeyUsage(MrvCertificateHandle* certificate, int32_t* bits);
MRV_API int32_t MrvVerifyCertificateTimeValidity(MrvCertificateHandle* certificate);
MRV_API int32_t MrvIsQualifiedCertificate(MrvCertificateHandle* certificate, int32_t* result);
MRV_API int32_t MrvIsQualifiedCertificateOnQscd(MrvCertificateHandle* certificate, int32_t* result);
MRV_API int32_t MrvIsQorTwinsCertificate(MrvCertificateHandle* certificate, int32_t* result);
MRV_API int32_t MrvGetCertificateSerialNumDec(MrvCertificateHandle* certificate, char** text);
MRV_API int32_t MrvGetCertificateSerialNumHex(MrvCertificateHandle* certificate, char** text);
MRV_API int32_t MrvGetCertificateSignatureAlgName(MrvCertificateHandle* certificate, char** name);
MRV_API int32_t MrvGetCertificateHashAlgName(MrvCertificateHandle* certificate, char** name);
MRV_API int32_t MrvGetCertificateIssuer(MrvCertificateHandle* certificate, char** der, int32_t* length);
MRV_API int32_t MrvGetCertificateSubject(MrvCertificateHandle* certificate, char** der, int32_t* length);
MRV_API int32_t MrvGetCertificateIssuerStrX500(MrvCertificateHandle* certificate, wchar_t** text);
MRV_API int32_t MrvGetCertificateSubjectStrX500(MrvCertificateHandle* certificate, wchar_t** text);
MRV_API int32_t MrvGetCertificateIssuerName(MrvCertificateHandle* certificate, uint32_t attribute,
                                            wchar_t** text);
MRV_API int32_t MrvGetCertificateSubjectName(MrvCertificateHandle* certificate, uint32_t attribute,
                                             wchar_t** text);
MRV_API int32_t MrvGetCertificateSubjectAltNameCount(MrvCertificateHandle* certificate, uint32_t type,
                                                     uint32_t* count);
MRV_API int32_t MrvGetCertificateSubjectAltName(MrvCertificateHandle* certificate, uint32_t type,
                                                int32_t index, wchar_t** text);

/* ---- Time-stamp options ---- */
/* Transport kinds: 1 libcurl, 2 libcurl through the named proxy; 3 WinINet-style with
 * the system proxy settings (the proxy environment variables), 4 direct, 5 named proxy;
 * 6 WinHTTP-style with the default proxy (the proxy environment variables), 7 no proxy,
 * 8 named proxy. TLS peers are always verified. Every exchange with the authority ends
 * within 300 seconds, connecting included, or after 180 seconds under one byte a second:
 * 0x8787007B over libcurl, 0x87870069 over the other kinds. The authority's reply body is
 * capped at 16 MiB (16777216 bytes) on every kind: a longer body, or a Content-Length above
 * the cap (refused when the headers arrive), gives 0x87870069. */
#define MRV_TRANSPORT_CURL 1
#define MRV_TRANSPORT_CURL_PROXY 2
#define MRV_TRANSPORT_WININET_SYSTEM_PROXY 3
#define MRV_TRANSPORT_WININET_DIRECT 4
#define MRV_TRANSPORT_WININET_PROXY 5
#define MRV_TRANSPORT_WINHTTP_DEFAULT_PROXY 6
#define MRV_TRANSPORT_WINHTTP_NO_PROXY 7
#define MRV_TRANSPORT_WINHTTP_PROXY 8
/* Authentication kinds: 2 HTTP Basic (authUser, authPassword), 3 TLS client certificate
 * (the handle in *authCertificate; its private key comes from the signing call's store);
 * any other value none. */
#define MRV_TSA_AUTH_NONE 0
#define MRV_TSA_AUTH_BASIC 2
#define MRV_TSA_AUTH_CERTIFICATE 3

/* Text pointers are read during the call only; a null text reads as empty. */
typedef struct MrvTimeStampOptions {
  int32_t transportKind;
  const wchar_t* proxyAddress;
  const wchar_t* proxyUser;
  const wchar_t* proxyPassword;
  const wchar_t* url;
  int32_t hashAlgorithm; /* 1 SHA-1 .. 5 SHA-512; other values: the signer's digest */
  const char* policyOid; /* dotted, UTF-8; empty for none */
  int32_t authKind;
  const wchar_t* authUser;
  const wchar_t* authPassword;
  MrvCertificateHandle** authCertificate;
} MrvTimeStampOptions;

/* Replaces the library's time-stamp client; a failed call leaves none. A policyOid that is
 * not UTF-8 text gives MRV_NTE_INVALID_PARAMETER here, as a wide text that is no text does. */
MRV_API int32_t MrvSetTimeStampOptions(const MrvTimeStampOptions* options);

/* ---- CMS and CAdES signing ----
 * certificate: PEM text of the signing certificate, whose private key the store holds;
 * content and signatures: Base64 text. *signature receives a new Base64 text of the DER
 * signature (release it with MrvFreeBuffer). */
MRV_API int32_t MrvSignCms(MrvStoreHandle* store, const char* certificate, const char* content,
                           char** signature);
MRV_API int32_t MrvSignCmsDetached(MrvStoreHandle* store, const char* certificate, const char* content,
                                   char** signature);
MRV_API int32_t MrvCoSignCms(MrvStoreHandle* store, const char* certificate, const char* signedData,
                             char** signature);
MRV_API int32_t MrvCoSignCmsDetached(MrvStoreHandle* store, const char* certificate, const char* signedData,
                                     const char* content, char** signature);
/* profile: 0x7fffffff plain CMS (as the CMS functions), 2 CAdES-T (a signature time stamp
 * from the client of MrvSetTimeStampOptions), any other value CAdES-BES. */
#define MRV_PROFILE_CMS ((int32_t)0x7fffffff)
#define MRV_PROFILE_CADES_BES 1
#define MRV_PROFILE_CADES_T 2
MRV_API int32_t MrvSignCades(int32_t profile, MrvStoreHandle* store, const char* certificate,
                             const char* content, char** signature);
MRV_API int32_t MrvSignCadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                     const char* content, char** signature);
MRV_API int32_t MrvCoSignCades(int32_t profile, MrvStoreHandle* store, const char* certificate,
                               const char* signedData, char** signature);
MRV_API int32_t MrvCoSignCadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                       const char* signedData, const char* content, char** signature);
/* Raises every signer to the profile's level (2: a signature time stamp where none is). */
MRV_API int32_t MrvUpgradeCades(int32_t profile, const char* signedData, char** signature);
MRV_API int32_t MrvUpgradeCadesDetached(int32_t profile, const char* signedData, const char* content,
                                        char** signature);

/* ---- Ciphers, hashes, RSA key transport and Base64 ----
 * Keys, IVs, data and results travel as Base64 text (no line breaks); results are new
 * buffers released with MrvFreeBuffer, null when empty. Keys and decrypted data are wiped
 * when released.
 * Every Base64 text this family takes (contents, signatures, PDF documents, images,
 * PKCS#12 data, cipher keys and data; PEM certificates are read as PEM) is decoded by one
 * rule. The alphabet is the standard one; every other byte (line breaks, spaces, any other
 * character) is skipped. The first "=" ends the data: a last group it cuts gives the bytes
 * its characters complete ("QQ=" one byte, "Q=" none), and after it only bytes outside the
 * alphabet may follow (line breaks, spaces, further "=", others), so a text ending in "="
 * or "==" and then line breaks or spaces decodes as it stands. Refused with 0x8781006F,
 * with nothing signed, hashed, encrypted or returned: an alphabet character after the "="
 * (such as a second Base64 text after the first one's padding), and a last group left open
 * without "=". MrvBase64Decode also gives 0x8781006F for a text that holds no bytes. A
 * refused piece given to MrvEncryptUpdate or MrvDecryptUpdate leaves the cipher where it
 * was. */
#define MRV_CIPHER_TRIPLE_DES 1
#define MRV_CIPHER_AES128 2
#define MRV_CIPHER_AES192 3
#define MRV_CIPHER_AES256 4
#define MRV_CIPHER_MODE_ECB 1
#define MRV_CIPHER_MODE_CBC 2
#define MRV_CIPHER_MODE_CCM 3
#define MRV_HASH_SHA1 1
#define MRV_HASH_SHA224 2
#define MRV_HASH_SHA256 3
#define MRV_HASH_SHA384 4
#define MRV_HASH_SHA512 5

/* An algorithm other than the MRV_CIPHER_* values gives MRV_NTE_INVALID_PARAMETER. */
MRV_API int32_t MrvCreateCipher(int32_t algorithm, int32_t mode, MrvCipherHandle** cipher);
MRV_API int32_t MrvFreeCipher(MrvCipherHandle* cipher);
MRV_API int32_t MrvGenerateSecretKey(MrvCipherHandle* cipher, char** key);
/* iv may be null; noPadding 1 switches PKCS#7 padding off. */
MRV_API int32_t MrvEncryptInit(MrvCipherHandle* cipher, const char* key, const char* iv, int32_t noPadding);
MRV_API int32_t MrvDecryptInit(MrvCipherHandle* cipher, const char* key, const char* iv, int32_t noPadding);
/* Update and Final run the operation the last Init started. */
MRV_API int32_t MrvEncryptUpdate(MrvCipherHandle* cipher, const char* data, char** out);
MRV_API int32_t MrvDecryptUpdate(MrvCipherHandle* cipher, const char* data, char** out);
MRV_API int32_t MrvEncryptFinal(MrvCipherHandle* cipher, char** out);
MRV_API int32_t MrvDecryptFinal(MrvCipherHandle* cipher, char** out);
MRV_API int32_t MrvComputeHash(const char* data, int32_t hashAlgorithm, char** digest);
/* RSA with PKCS#1 v1.5 padding; certificate is PEM text. Every decryption failure gives
 * 0x878100BE ("Decrypt error."). */
MRV_API int32_t MrvCertificatePublicEncrypt(const char* certificate, const char* data, char** out);
MRV_API int32_t MrvCertificatePrivateDecrypt(MrvStoreHandle* store, const char* certificate, const char* data,
                                             char** out);
MRV_API int32_t MrvBase64Encode(const unsigned char* data, int32_t length, char** text);
MRV_API int32_t MrvBase64Decode(const char* text, char** data, int32_t* length);

/* ---- Time-stamp handles ----
 * One RFC 3161 token (DER of the CMS ContentInfo). Texts are new buffers released with
 * MrvFreeBuffer; a serial number of 0 or an absent nonce gives a null text. */
MRV_API int32_t MrvLoadTimeStampDer(const char* der, int32_t length, MrvTimeStampHandle** timeStamp);
MRV_API int32_t MrvFreeTimeStamp(MrvTimeStampHandle* timeStamp);
MRV_API int32_t MrvGetTimeStampVersion(MrvTimeStampHandle* timeStamp, int32_t* version);
/* genTime in seconds since 1970 UTC, fractions dropped. */
MRV_API int32_t MrvGetTimeStampTime(MrvTimeStampHandle* timeStamp, int64_t* time);
/* genTime as the token encodes it, e.g. "20261216123456.789Z". */
MRV_API int32_t MrvGetTimeStampGeneralizedTime(MrvTimeStampHandle* timeStamp, char** text);
MRV_API int32_t MrvGetTimeStampPolicyOid(MrvTimeStampHandle* timeStamp, char** oid);
MRV_API int32_t MrvGetTimeStampSerialNumHex(MrvTimeStampHandle* timeStamp, char** text);
MRV_API int32_t MrvGetTimeStampNonceHex(MrvTimeStampHandle* timeStamp, char** text);
/* The TSA certificate the token carries; 0x87830078 ("No TSA certificate present.") when it
 * carries none. */
MRV_API int32_t MrvGetTimeStampCertificateDer(MrvTimeStampHandle* timeStamp, char** der, int32_t* length);
MRV_API int32_t MrvGetTimeStampCertificatePem(MrvTimeStampHandle* timeStamp, char** pem);
MRV_API int32_t MrvGetTimeStampCertificate(MrvTimeStampHandle* timeStamp, MrvCertificateHandle** certificate);

/* ---- Reading CMS and CAdES signatures ----
 * signedData: Base64 text of the DER signature. Signer and time-stamp indexes are 0-based;
 * one outside its list (or negative) gives MRV_NTE_INVALID_PARAMETER. Nothing here
 * verifies a signature. */
MRV_API int32_t MrvOpenCms(const char* signedData, MrvCmsHandle** cms);
MRV_API int32_t MrvOpenCades(const char* signedData, MrvCadesHandle** cades);
MRV_API int32_t MrvCloseCms(MrvCmsHandle* cms);
MRV_API int32_t MrvCloseCades(MrvCadesHandle* cades);
MRV_API int32_t MrvGetCmsCountSignatures(MrvCmsHandle* cms, int32_t* count);
MRV_API int32_t MrvGetCadesCountSignatures(MrvCadesHandle* cades, int32_t* count);
MRV_API int32_t MrvGetCmsSignatureCertificateDer(MrvCmsHandle* cms, int32_t index, char** der,
                                                 int32_t* length);
MRV_API int32_t MrvGetCadesSignatureCertificateDer(MrvCadesHandle* cades, int32_t index, char** der,
                                                   int32_t* length);
MRV_API int32_t MrvGetCmsSignatureCertificatePem(MrvCmsHandle* cms, int32_t index, char** pem);
MRV_API int32_t MrvGetCadesSignatureCertificatePem(MrvCadesHandle* cades, int32_t index, char** pem);
MRV_API int32_t MrvGetCmsSignatureCertificate(MrvCmsHandle* cms, int32_t index,
                                              MrvCertificateHandle** certificate);
MRV_API int32_t MrvGetCadesSignatureCertificate(MrvCadesHandle* cades, int32_t index,
                                                MrvCertificateHandle** certificate);
MRV_API int32_t MrvGetCadesSignatureCountTimeStamps(MrvCadesHandle* cades, int32_t index, int32_t* count);
/* 1 CAdES-BES (no signature time stamp), 2 CAdES-T. */
MRV_API int32_t MrvGetCadesSignatureProfile(MrvCadesHandle* cades, int32_t index, int32_t* profile);
/* A signer without signature time stamps gives null, 0 and MRV_OK at any index. */
MRV_API int32_t MrvGetCadesSignatureTimeStampDer(MrvCadesHandle* cades, int32_t index, int32_t timeStampIndex,
                                                 char** der, int32_t* length);
MRV_API int32_t MrvGetCadesSignatureTimeStamp(MrvCadesHandle* cades, int32_t index, int32_t timeStampIndex,
                                              MrvTimeStampHandle** timeStamp);

/* ---- PAdES signing ----
 * PDF documents travel as Base64 text; *signedPdf / *pdfOut receive a new Base64 text of
 * the whole document (the input followed by an incremental update), released with
 * MrvFreeBuffer. Text pointers of the records are read during the call only; a null text
 * reads as empty. */
#define MRV_PADES_BES 0           /* ETSI.CAdES.detached */
#define MRV_PADES_BASIC 2         /* adbe.pkcs7.detached */
#define MRV_PADES_DOC_TIMESTAMP 3 /* ETSI.RFC3161 document time stamp */
#define MRV_PADES_UNSUPPORTED 5   /* reading only: any other kind, or an index past the list */

/* The appearance of a visible signature. A non-null anchorPlaceholderText places the box
 * at that word on one of the last two pages (sized by the document's anchor property named
 * anchorPropertyName, else 50 x 10 mm at -25 0 mm); a placeholder that is not found gives
 * an invisible signature. Otherwise the box is placed on page (0-based; -1 the last page)
 * at left/bottom with width/height, all in PDF user units. */
typedef struct MrvPdfAppearanceOptions {
  const wchar_t* anchorPropertyName;
  const wchar_t* anchorPlaceholderText;
  int32_t page;
  float left;
  float bottom;
  float width;
  float height;
  const wchar_t* description;
  const char* signatureImage;  /* Base64 of a JPEG, PNG or GIF image; null for none */
  const char* backgroundImage; /* Base64 of a JPEG, PNG or GIF image; null for none */
} MrvPdfAppearanceOptions;

typedef struct MrvPdfSignOptions {
  int32_t profile; /* MRV_PADES_BES, MRV_PADES_BASIC or MRV_PADES_DOC_TIMESTAMP */
  const wchar_t* location;
  const wchar_t* signerName;
  const wchar_t* reason;
  int32_t addTimeStamp;                      /* nonzero: a signature time stamp (BES, Basic) */
  const MrvPdfAppearanceOptions* appearance; /* null: an invisible signature */
} MrvPdfSignOptions;

/* Signs with the certificate (PEM text) whose private key the store holds; time stamps
 * come from the client of MrvSetTimeStampOptions. Visible appearances need MrvSetPadesFont. */
MRV_API int32_t MrvSignPades(const MrvPdfSignOptions* options, MrvStoreHandle* store, const char* certificate,
                             const char* pdf, char** signedPdf);
/* Adds a signature time stamp, in place, to the document's last signature (a PAdES-BES
 * one without a time stamp). store may be null; when given, *store is the store holding
 * the key of the time-stamp client's TLS certificate. */
MRV_API int32_t MrvTimeStampPades(const char* pdf, char** pdfOut, MrvStoreHandle** store);
/* The TrueType font of visible appearances; a path naming nothing keeps the previous font. */
MRV_API int32_t MrvSetPadesFont(const wchar_t* fontPath);

/* ---- Reading PAdES signatures ----
 * pdf: Base64 text of the document. Signature indexes are 0-based in the order the
 * document lists its signature fields; an index outside the list reads as
 * MRV_PADES_UNSUPPORTED and, in a document with signatures, as an empty answer (null, 0,
 * MRV_OK). Nothing here verifies a signature. */
MRV_API int32_t MrvOpenPades(const char* pdf, MrvPadesHandle** pades);
MRV_API int32_t MrvClosePades(MrvPadesHandle* pades);
MRV_API int32_t MrvGetPadesCountSignatures(MrvPadesHandle* pades, int32_t* count);
/* MRV_PADES_BES, MRV_PADES_BASIC, MRV_PADES_DOC_TIMESTAMP or MRV_PADES_UNSUPPORTED. */
MRV_API int32_t MrvGetPadesSignatureProfile(MrvPadesHandle* pades, int32_t index, int32_t* profile);
/* DER of the subject name of the signer's certificate (PAdES-BES and PAdES-Basic only:
 * 0x87850068 ("Signature type not supported.") for the other kinds); 0x8785007A ("Failed to
 * load requested file.") for a document without signatures. */
MRV_API int32_t MrvGetPadesSignatureCertificateSubject(MrvPadesHandle* pades, int32_t index, char** subject,
                                                       int32_t* length);
/* DER of the signature's time-stamp token: the signer's first signature time stamp, or a
 * document time stamp's own token; null, 0 and MRV_OK when there is none. 0x87850068 for a
 * signature of no supported kind, 0x8785007A for a document without signatures. */
MRV_API int32_t MrvGetPadesSignatureTimeStampDer(MrvPadesHandle* pades, int32_t index, char** der,
                                                 int32_t* length);
/* *timeStamp is left untouched when the signature has no token. */
MRV_API int32_t MrvGetPadesSignatureTimeStamp(MrvPadesHandle* pades, int32_t index,
                                              MrvTimeStampHandle** timeStamp);
/* Where a signature shows: *page is the 0-based page of its widget annotation (the page its
 * /P names, else the first whose /Annots lists it) and left, bottom, width and height are
 * the widget's /Rect in PDF user units (default user space), with left and bottom the
 * smaller corner. A signature that shows no box (no widget, no page, a /Rect that is no
 * rectangle or has zero width or height), like an index outside the list, gives page -1,
 * zeros and MRV_OK; 0x8785007A for a document without signatures. Every output is written
 * (page -1 and zeros when there is no box) unless the handle or an output pointer is bad.
 * MrvPdfAppearanceOptions counts from the crop box of the page as shown: on an unrotated page
 * whose crop box begins at 0 0 both name a box with the same numbers. */
MRV_API int32_t MrvGetPadesSignatureRect(MrvPadesHandle* pades, int32_t index, int32_t* page, float* left,
                                         float* bottom, float* width, float* height);
/* ---- XAdES ----
 * MrvSignXadesDetached: profile 1 (XAdES-BES) only; any other profile gives 0x87880066
 * ("Invalid parameter value.").
 * The content (Base64) is digested whole as the data of the URI contentUri, which must
 * name the whole of something outside the signature document and hold only XML 1.0
 * characters (a control other than tab, LF and CR, U+FFFE or U+FFFF gives 0x87880066, with
 * nothing signed). contentUri is written as the reference's URI as it stands, and a
 * verifier reads it as a URI reference (RFC 3986), so it must be one: a '%' that does not
 * begin an escape of two hexadecimal digits, or text that is no URI reference even as
 * xs:anyURI reads it (with its spaces and characters outside ASCII escaped; e.g. '[' or ']'
 * outside an IP address, a second '#', a ':' in a first segment that is no scheme) gives
 * 0x87880066, with nothing signed. So do "" (or only whitespace) and "#...", which name the
 * signature document; a fragment, i.e. any '#' ("x.pdf#a": a verifier would digest the part
 * it names); and an escape that decodes to a NUL byte, "%00" ("a%00b.pdf" would name "a";
 * "%000" is "%00" and "0"). An escaped '#' or '%' is part of the name ("x.pdf%23a" names
 * "x.pdf#a", "%2500" names "%00"). The message of the code (MrvGetErrorMessage) names
 * contentUri and the fault. Characters outside ASCII may stand as they are (an IRI).
 * A host that names a file percent-encodes the bytes of its UTF-8 name that may not stand
 * in the first segment of a relative reference: every ASCII byte but letters, digits and
 * "-._~!$&'()*+,;=@" (space, '#', '%', '?', '[', ']', ':', controls, ...) becomes %HH, so
 * "Invoice #12 100%.pdf" is "Invoice%20%2312%20100%25.pdf" (examples/mrv_sign.c). The
 * example escapes the UTF-8 bytes of what an IRI may not hold raw as well: C1 controls,
 * private-use characters, noncharacters, U+FFF0..U+FFFF, U+2028/U+2029 and bidi controls.
 * The result is the Base64 text of a standalone XML document whose root element is the
 * ds:Signature.
 * Reading: signature indexes are 0-based; nothing here verifies a signature.
 * Every export here but MrvCloseXades returns 0x878800BE while the XML signature engine is
 * not started (see MrvInitializeLibrary); MrvCloseXades releases a handle at any time.
 * Schemas: MrvOpenXades, MrvGetXadesCountSignatures and MrvGetXadesSignatureProfile read the
 * document's elements and need no schema. The getters that read one signature
 * (MrvGetXadesSignatureCertificate, ...CertificateDer, ...CertificatePem,
 * ...SignedDataHashAlgName and ...SignedDataHashValue) first check every signature of the
 * document against XAdESv141.xsd of the schema folder (a plain XML signature against
 * xmldsig-core-schema.xsd); before the first check every file that schema imports (XAdES.xsd,
 * xmldsig-core-schema.xsd, from the folder of the importing file) must be a readable local
 * file. A missing or unreadable one gives 0x87880111 ("Struktura elementu neodpovídá
 * schématu."), and MrvGetErrorMessage of that code names the file; an element that the
 * schema refuses gives the same code with "Signature element is not schema valid". */
MRV_API int32_t MrvSignXadesDetached(int32_t profile, MrvStoreHandle* store, const char* certificate,
                                     const char* content, const wchar_t* contentUri, char** signedXml);
MRV_API int32_t MrvOpenXades(const char* signedXml, MrvXadesHandle** xades);
MRV_API int32_t MrvCloseXades(MrvXadesHandle* xades);
MRV_API int32_t MrvGetXadesCountSignatures(MrvXadesHandle* xades, uint32_t* count);
MRV_API int32_t MrvGetXadesSignatureCertificateDer(MrvXadesHandle* xades, int32_t index, char** der,
                                                   int32_t* length);
MRV_API int32_t MrvGetXadesSignatureCertificatePem(MrvXadesHandle* xades, int32_t index, char** pem);
MRV_API int32_t MrvGetXadesSignatureCertificate(MrvXadesHandle* xades, int32_t index,
                                                MrvCertificateHandle** certificate);
/* 1 when the signature is XAdES-BES as MrvSignXadesDetached makes it, else 0. */
MRV_API int32_t MrvGetXadesSignatureProfile(MrvXadesHandle* xades, int32_t index, int32_t* profile);
/* "sha1" .. "sha512" of the first data reference; null with MRV_OK when there is none. */
MRV_API int32_t MrvGetXadesSignatureSignedDataHashAlgName(MrvXadesHandle* xades, int32_t index, char** name);
/* The DigestValue text of that reference; 0x87810088 ("The hash value is not correct.")
 * when there is none. */
MRV_API int32_t MrvGetXadesSignatureSignedDataHashValue(MrvXadesHandle* xades, int32_t index, char** value);

#ifdef __cplusplus
}
#endif

#endif
