/*
 * Makes keys, names and X.509 certificates in memory and writes them as PEM files for checks with
 * the openssl command. MakeCert is the centre: it parses the subject, fills in the fields, adds
 * the extensions through AddExt and signs at the end. The file writers and the call trace share
 * one scratch folder, created on first use.
 */
#include "x509cer_pki.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/bt/qor_bt.h"
#include "opensslext/qor_obj.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace oe1 {

KeyPtr MakeEcKey() { return KeyPtr(EVP_EC_gen("P-256")); }
KeyPtr MakeRsaKey(int bits) { return KeyPtr(EVP_RSA_gen(static_cast<unsigned>(bits))); }

// Starts at 1 to skip the leading slash. For "/C=CZ/O=Test" the first slash found is at 5, giving
// "C=CZ", and the next part starts at 6. Values cannot contain a slash because there is no escape,
// and each part needs an equals sign.
NamePtr ParseName(const std::string& slashed) {
  NamePtr name(X509_NAME_new());
  size_t pos = 1;
  while (pos < slashed.size()) {
    size_t next = slashed.find('/', pos);
    std::string part = slashed.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t eq = part.find('=');
    bool plus = !part.empty() && part[0] == '+';  // "+X=y" joins the previous RDN
    std::string field = part.substr(plus ? 1 : 0, eq - (plus ? 1 : 0));
    // The last argument chooses the RDN: 0 opens a new one, -1 joins the entry to the previous
    // one.
    X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(part.c_str() + eq + 1), -1, -1,
                               plus ? -1 : 0);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return name;
}

static void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Without an issuer the certificate acts as its own, so the key identifiers can be worked out
  // for a self-signed certificate.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("extension");
  // The certificate stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  // The field counts from zero: 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  NamePtr subject = ParseName(spec.subject);
  X509_set_subject_name(cert.get(), subject.get());
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject.get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.not_before_offset));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.not_after_offset));
  X509_set_pubkey(cert.get(), key);
  // The order matters. "hash" needs the public key set above, and in a self-signed certificate the
  // authority identifier is taken from the subject identifier, which must already be there.
  AddExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
  AddExt(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    AddExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  }
  // Comes last because the signature covers every field and extension set before it.
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

std::vector<unsigned char> ToDer(X509* cert) {
  unsigned char* der = nullptr;
  int length = i2d_X509(cert, &der);
  std::vector<unsigned char> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

std::string TestDir() {
  // Static, so every caller in the process gets the same folder and it lasts until the process
  // ends.
  static const mrvtest::ScratchDir dir("oe1_tests");
  return dir.Path();
}

std::string WritePemFile(const std::string& name, const std::vector<X509*>& certs) {
  std::string path = TestDir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (X509* cert : certs) out << ToPem(cert);
  return path;
}

std::string WriteKeyFile(const std::string& name, EVP_PKEY* key) {
  std::string path = TestDir() + "/" + name;
  BIO* bio = BIO_new_file(path.c_str(), "w");
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  // Closing the BIO flushes the file, so it is complete when the path is returned.
  BIO_free(bio);
  return path;
}

std::string Shell(const std::string& command, int* status) { return mrvtest::RunCommand(command, status); }

TraceScope::TraceScope() {
  qor_bt_init(TestDir().c_str(), "oe1", nullptr, 0);
  QOR_OpenSSL_RegisterTraceExtension();
}
// Runs on early exits as well, so a failed ASSERT does not leave the trace open.
TraceScope::~TraceScope() { qor_bt_finish(); }
std::string TraceScope::Dump() const {
  char* text = qor_bt_dump_to_string();
  // A null dump becomes an empty string, so searches in it simply find nothing.
  std::string out = text ? text : "";
  free(text);
  return out;
}

}  // namespace oe1
