/*
 * Finds the test keys and certificates, runs the openssl command and converts between OpenSSL
 * objects, files and DER bytes. PkiPath maps short names to shared fixtures and sends other names
 * to a scratch folder that is made on first use; TempPath hands out new names there. The functions
 * that sign or issue write their input to such files, run openssl and read the result back,
 * throwing when the command fails. Tlv, Children and Join take DER apart and put it together again
 * without OpenSSL's structures.
 */
#include "ext2_testpki.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "opensslext/qor_obj.h"
#include "opensslext/qor_x509ext_maker.h"
#include "opensslext/x509ext_genname.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace ext2test {
namespace {

// Fills the private scratch folder: a request for certificates made by the tests and the
// time-stamp authority's serial file, beside the files the tests write.
void FillScratch(const std::string& d) {
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before an openssl command reads it.
  std::ofstream(d + "/tsaserial") << "01\n";
  int status = -1;
  mrvtest::RunCommand("openssl req -new -key " + mrvtest::FixturePath("ee-rsa.key") +
                          " -subj \"/C=CZ/CN=Ext2 Extensions\" -out " + d + "/ext.csr 2>&1",
                      &status);
  if (status != 0) throw std::runtime_error("openssl req failed");
}

// Test names of the shared fixtures: "ca" is the trusted chain (intermediate and root),
// "other" a signer whose chain does not verify (expired).
std::string FixtureName(const std::string& file) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"ca.pem", "chain.pem"},         {"signer.pem", "ee-rsa.pem"},  {"signer.key", "ee-rsa.key"},
      {"ecsigner.pem", "ee-ec.pem"},   {"ecsigner.key", "ee-ec.key"}, {"other.pem", "ee-expired.pem"},
      {"other.key", "ee-expired.key"}, {"tsa.pem", "tsa.pem"},        {"tsa.key", "tsa.key"},
      {"tsa.cnf", "tsa.cnf"}};
  for (const auto& [name, fixture] : kNames)
    if (file == name) return fixture;
  return "";
}

std::vector<X509*> ReadCertificates(const std::string& path) {
  // The pointers have no owner yet: the caller has to take them over, as CertStack does by pushing
  // them.
  std::vector<X509*> certs;
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) throw std::runtime_error("no certificates in " + path);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(cert);
  // Reading past the last certificate leaves an error in the queue; tests that inspect the queue
  // must not find it.
  ERR_clear_error();
  return certs;
}

// Removed when the test process ends.
struct PkiFolder {
  mrvtest::ScratchDir scratch{"mrv-ext2"};
  // scratch is constructed before this body runs. FillScratch needs the path as an argument
  // because PkiDir is still initialising its static here, and entering it again would be undefined
  // behaviour.
  PkiFolder() { FillScratch(scratch.Path()); }
};

}  // namespace

const std::string& PkiDir() {
  // Created on the first call, once even with several threads; if the constructor throws, the next
  // call tries again.
  static const PkiFolder folder;
  return folder.scratch.Path();
}

std::string PkiPath(const std::string& name) {
  const std::string fixture = FixtureName(name);
  // PkiDir runs only for names outside the table: ca.pem becomes the fixture chain.pem, ext.csr a
  // file in the scratch folder.
  return fixture.empty() ? PkiDir() + "/" + name : mrvtest::FixturePath(fixture);
}

X509Ptr LoadCert(const std::string& name) {
  BioPtr bio(BIO_new_file(PkiPath(name + ".pem").c_str(), "r"));
  if (!bio) throw std::runtime_error("no certificate " + name);
  // Only the first certificate in the file is read, and the result is null when there is none.
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr LoadKey(const std::string& name) {
  BioPtr bio(BIO_new_file(PkiPath(name + ".key").c_str(), "r"));
  if (!bio) throw std::runtime_error("no key " + name);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

X509StackPtr CertStack(std::initializer_list<std::string> names) {
  X509StackPtr stack(sk_X509_new_null());
  for (const auto& name : names)
    for (X509* cert : ReadCertificates(PkiPath(name + ".pem"))) sk_X509_push(stack.get(), cert);
  return stack;
}

StorePtr TrustStore(std::initializer_list<std::string> names) {
  StorePtr store(X509_STORE_new());
  X509StackPtr certs = CertStack(names);
  // The store takes its own reference to each certificate, so the stack can be freed on return.
  for (int i = 0; i < sk_X509_num(certs.get()); ++i)
    X509_STORE_add_cert(store.get(), sk_X509_value(certs.get(), i));
  return store;
}

std::string Shell(const std::string& command, int* status) { return mrvtest::RunCommand(command, status); }

Bytes ReadBytes(const std::string& path) { return mrvtest::ReadFile(path); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const std::string& stem) {
  static std::mutex mutex;
  static int counter = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // One counter serves all stems, so a first call for data and a second for sig give data-1 and
  // sig-2; the lock keeps threads from getting the same number.
  return PkiPath(stem + "-" + std::to_string(++counter));
}

Bytes BioBytes(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return Bytes(data, data + (length > 0 ? length : 0));
}

BioPtr MemBio(const Bytes& bytes) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The bytes are copied into the BIO. Once drained, such a BIO returns -1 by default, not 0 for
  // end of file.
  BIO_write(bio.get(), bytes.data(), static_cast<int>(bytes.size()));
  return bio;
}

Bytes Sha256(const Bytes& data) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

X509Ptr IssueWithExtensions(const std::string& config) {
  const std::string cnf = TempPath("ext") + ".cnf";
  std::ofstream(cnf) << config;
  const std::string out = TempPath("cert") + ".pem";
  int status = -1;
  // The increment comes before the use, so the first serial is 28673 (0x7001) and each certificate
  // of the process gets its own.
  static std::atomic<int> serial{0x7000};
  std::string log =
      Shell("openssl x509 -req -in " + PkiPath("ext.csr") + " -CA " + mrvtest::FixturePath("int.pem") +
                " -CAkey " + mrvtest::FixturePath("int.key") + " -set_serial " + std::to_string(++serial) +
                " -days 30 -extfile " + cnf + " -extensions ext -out " + out + " 2>&1",
            &status);
  if (status != 0) throw std::runtime_error("openssl x509 failed: " + log);
  BioPtr bio(BIO_new_file(out.c_str(), "r"));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void RegisterExtensions() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both calls return 0 on success. A throw leaves the flag unset, so a later call tries the
    // registration again.
    if (QOR_Obj_AddAll() != 0 || QOR_X509Ext_AddAll() != 0) throw std::runtime_error("registration failed");
  });
}

std::string PrintExtension(X509_EXTENSION* extension, int indent) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The marker keeps a failed print apart from an extension that prints as empty text.
  if (!QOR_X509Ext_Print(bio.get(), extension, 0, indent)) return "<not printable>";
  Bytes bytes = BioBytes(bio.get());
  return std::string(bytes.begin(), bytes.end());
}

Bytes ExtensionValue(X509_EXTENSION* extension) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  return Bytes(p, p + ASN1_STRING_length(data));
}

std::string Asn1Parse(const Bytes& der) {
  const std::string path = TempPath("asn1") + ".der";
  WriteBytes(path, der);
  return Shell("openssl asn1parse -inform DER -in " + path + " 2>&1");
}

CmsPtr OpensslSigned(const std::string& options) {
  const std::string data = TempPath("data");
  WriteBytes(data, {1, 2, 3});
  const std::string out = TempPath("sig") + ".der";
  int status = -1;
  const std::string log =
      Shell("openssl cms -sign -binary -in " + data + " -signer " + PkiPath("signer.pem") + " -inkey " +
                PkiPath("signer.key") + " " + options + " -outform DER -out " + out + " 2>&1",
            &status);
  if (status != 0) throw std::runtime_error("openssl cms -sign failed: " + log);
  return DecodeCms(ReadBytes(out));
}

Bytes Der(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms, &der);
  Bytes bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

CmsPtr DecodeCms(const Bytes& der) {
  const unsigned char* p = der.data();
  return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

int OpensslCmsVerifies(const Bytes& der) {
  const std::string path = TempPath("verify") + ".der";
  WriteBytes(path, der);
  int status = -1;
  // No -content option is given, so the signature must carry its content for the check to succeed.
  Shell("openssl cms -verify -binary -inform DER -in " + path + " -CAfile " + PkiPath("ca.pem") +
            " -out /dev/null 2>&1",
        &status);
  return status;
}

Bytes Tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    // Octets are put in front, giving the shortest big-endian length: for 300 bytes of content
    // 0x2C and then 0x01 are shifted out, and 82 01 2C follows the tag.
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<Element> Children(const Bytes& content) {
  std::vector<Element> out;
  const unsigned char* p = content.data();
  const unsigned char* end = p + content.size();
  while (p < end) {
    const unsigned char* start = p;
    long length = 0;
    int tag = 0, cls = 0;
    // Moves p from the identifier byte to the content and sets length. The input must consist of
    // complete elements with definite lengths.
    ASN1_get_object(&p, &length, &tag, &cls, end - p);
    Bytes body(p, p + length);
    p += length;
    // p now stands behind the element, so start to p is the whole of it: 02 01 05 gives tag 0x02,
    // a whole of three bytes and the content 05.
    out.push_back({*start, Bytes(start, p), body});
  }
  return out;
}

Bytes Join(const std::vector<Element>& elements) {
  Bytes out;
  for (const auto& e : elements) out.insert(out.end(), e.whole.begin(), e.whole.end());
  return out;
}

}  // namespace ext2test
