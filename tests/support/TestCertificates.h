/*
 * Makes, writes and reads certificates and keys with OpenSSL, and returns them in owning pointers
 * that free them. The usual path is a key from MakeEcKey or ReadPemKey, then MakeSelfSigned with
 * it, then WritePemCertificate for code that wants a file. MakeSelfSigned only borrows the key, so
 * the caller still owns it afterwards.
 */
#pragma once

// Certificates made by test code with OpenSSL, for extension layouts the fixture PKI
// does not have (several OCSP URIs, single key usage bits, version 1).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mrvtest {

// A deleter type without state, so the pointer needs no function passed in, unlike the BIO
// pointers below.
struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using TestX509 = std::unique_ptr<X509, X509Free>;
using TestKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

inline TestKey MakeEcKey() {
  TestKey key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

// A self-signed certificate with the subject CN and the extensions given as
// {name, value} in openssl's configuration syntax (e.g. {"keyUsage", "decipherOnly"});
// none makes a version 1 certificate.
// More subject entries come as {short name, UTF-8 value} after the CN.
using NameValues = std::vector<std::pair<std::string, std::string>>;
inline TestX509 MakeSelfSigned(EVP_PKEY* key, const std::string& commonName, const NameValues& extensions,
                               const NameValues& moreSubject = {}, const EVP_MD* digest = EVP_sha256(),
                               long serial = 7) {
  TestX509 certificate(X509_new());
  // The constants are the encoded values, one below the version number: 0 for version 1 and 2 for
  // version 3. Only version 3 may carry extensions.
  X509_set_version(certificate.get(), extensions.empty() ? X509_VERSION_1 : X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // The first -1 takes the length from the terminating null, the second appends the entry, and 0
  // starts a new name component, so the entries keep the caller's order.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  for (const auto& [field, value] : moreSubject) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  // This copies the name, so it has to follow the last subject entry; an entry added later would
  // be missing from the issuer, and the two names would differ.
  X509_set_issuer_name(certificate.get(), name);
  ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), "20240101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), "20491231235959Z");
  X509_set_pubkey(certificate.get(), key);
  X509V3_CTX context;
  // The certificate is its own issuer here. Extensions computed from it, such as
  // subjectKeyIdentifier with "hash", read its public key, which is why the key is set first.
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  for (const auto& [extensionName, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, extensionName.c_str(), value.c_str());
    if (extension == nullptr) throw std::runtime_error("bad extension " + extensionName);
    // The certificate takes a copy, so the extension is freed here; -1 appends it after the
    // earlier ones.
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, so success is a positive number, not 1.
  if (X509_sign(certificate.get(), key, digest) <= 0) throw std::runtime_error("X509_sign failed");
  return certificate;
}

inline void WritePemCertificate(const X509* certificate, const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
    throw std::runtime_error("cannot write " + path);
}

inline TestX509 ReadPemCertificate(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) throw std::runtime_error("cannot open " + path);
  // Only the first certificate in the file is read.
  TestX509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) throw std::runtime_error("no certificate in " + path);
  return certificate;
}

inline TestKey ReadPemKey(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) throw std::runtime_error("cannot open " + path);
  // Without a callback OpenSSL takes the last argument as the passphrase, so an encrypted key
  // cannot stop the test at a terminal prompt.
  TestKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!key) throw std::runtime_error("no key in " + path);
  return key;
}

}  // namespace mrvtest
