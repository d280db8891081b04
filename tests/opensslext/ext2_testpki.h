#pragma once

// Test material of the extension, PKCS#7, CMS and time-stamp tests: the shared test
// PKI (tests/fixtures) under short names, and a private scratch folder per process.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ext2test {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owner = std::unique_ptr<T, Deleter<T, Free>>;

inline void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
inline void FreeOpenSsl(char* p) { OPENSSL_free(p); }
inline void FreeC(void* p) { std::free(p); }

using X509Ptr = Owner<X509, X509_free>;
using KeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = Owner<BIO, BIO_free_all>;
using CmsPtr = Owner<CMS_ContentInfo, CMS_ContentInfo_free>;
using Pkcs7Ptr = Owner<PKCS7, PKCS7_free>;
using X509StackPtr = Owner<STACK_OF(X509), FreeX509Stack>;
using StorePtr = Owner<X509_STORE, X509_STORE_free>;
using ExtPtr = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using SslText = Owner<char, FreeOpenSsl>;
using CText = Owner<void, FreeC>;

using Bytes = std::vector<std::uint8_t>;

// The scratch folder (the working folder of `openssl ts -reply`).
const std::string& PkiDir();
// NAME.pem / NAME.key of ca (the trusted intermediate and root), signer (RSA), ecsigner
// (P-256), other (an expired RSA signer) and tsa, and tsa.cnf; other names are files in
// the scratch folder.
std::string PkiPath(const std::string& name);

X509Ptr LoadCert(const std::string& name);
KeyPtr LoadKey(const std::string& name);
X509StackPtr CertStack(std::initializer_list<std::string> names);
StorePtr TrustStore(std::initializer_list<std::string> names);

// Runs a shell command (test inputs only); exit status into *status.
std::string Shell(const std::string& command, int* status = nullptr);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
// A new file name in the PKI folder.
std::string TempPath(const std::string& stem);

Bytes BioBytes(BIO* bio);
BioPtr MemBio(const Bytes& bytes);
Bytes Sha256(const Bytes& data);
std::string Hex(const Bytes& bytes);

// A certificate issued by `openssl x509 -req` with the extensions of the [ext]
// section of the given configuration text.
X509Ptr IssueWithExtensions(const std::string& config);

// Registers the library's objects and extension methods once (strict qcStatements).
void RegisterExtensions();

// OpenSSL's multi-line text of an extension value (X509V3_EXT_print).
std::string PrintExtension(X509_EXTENSION* extension, int indent);
// DER bytes of an extension's value.
Bytes ExtensionValue(X509_EXTENSION* extension);
// `openssl asn1parse -inform DER` of the bytes.
std::string Asn1Parse(const Bytes& der);

// A SignedData of `openssl cms -sign -binary` by signer over the bytes 1, 2, 3, with the
// further options given.
CmsPtr OpensslSigned(const std::string& options);
// DER of the structure (empty when it does not encode).
Bytes Der(CMS_ContentInfo* cms);
CmsPtr DecodeCms(const Bytes& der);
// The exit status of `openssl cms -verify` of the DER SignedData against the test PKI.
int OpensslCmsVerifies(const Bytes& der);

// DER element: identifier byte, definite length, content.
Bytes Tlv(unsigned char tag, const Bytes& content);
struct Element {
  unsigned char tag;
  Bytes whole;
  Bytes content;
};
// The elements that make up a constructed element's content, in order.
std::vector<Element> Children(const Bytes& content);
Bytes Join(const std::vector<Element>& elements);

}  // namespace ext2test
