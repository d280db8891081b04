#include "ext2_testpki.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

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

namespace ext2test {
namespace {

std::string MakePki() {
  char pattern[] = "/tmp/mrv-ext2-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string d = dir;
  const std::string script = R"(set -e
cd ")" + d + R"("
cat > ext.cnf <<'CNF'
[ca_ext]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[ee_ext]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[tsa_ext]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -sha256 \
  -subj "/C=CZ/O=Ext2 Test/CN=Ext2 Test CA" -extensions ca_ext -config ext.cnf 2>/dev/null
issue() { # name keyspec subject extensions
  openssl req -new -newkey "$2" -nodes -keyout "$1.key" -out "$1.csr" -subj "$3" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
    -extfile ext.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}
issue signer rsa:2048 "/C=CZ/O=Ext2 Test/CN=Ext2 Signer" ee_ext
openssl ecparam -name prime256v1 -out ec.param
issue ecsigner ec:ec.param "/C=CZ/O=Ext2 Test/CN=Ext2 EC Signer" ee_ext
issue tsa rsa:2048 "/C=CZ/O=Ext2 Test/CN=Ext2 TSA" tsa_ext
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 3650 -sha256 \
  -subj "/CN=Ext2 Other" 2>/dev/null
echo 01 > tsaserial
cat > tsa.cnf <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = $PWD
serial = \$dir/tsaserial
crypto_device = builtin
signer_cert = \$dir/tsa.pem
certs = \$dir/ca.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
other_policies = 1.3.6.1.4.1.99999.2
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
)";
  const std::string scriptPath = d + "/make.sh";
  std::ofstream(scriptPath) << script;
  int status = -1;
  mrvtest::RunCommand("bash " + scriptPath + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("test PKI generation failed");
  return d;
}

// Removes the folder when the test process ends.
struct PkiFolder {
  std::string path = MakePki();
  ~PkiFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& PkiDir() {
  static const PkiFolder folder;
  return folder.path;
}

std::string PkiPath(const std::string& name) { return PkiDir() + "/" + name; }

X509Ptr LoadCert(const std::string& name) {
  BioPtr bio(BIO_new_file(PkiPath(name + ".pem").c_str(), "r"));
  if (!bio) throw std::runtime_error("no certificate " + name);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr LoadKey(const std::string& name) {
  BioPtr bio(BIO_new_file(PkiPath(name + ".key").c_str(), "r"));
  if (!bio) throw std::runtime_error("no key " + name);
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

X509StackPtr CertStack(std::initializer_list<std::string> names) {
  X509StackPtr stack(sk_X509_new_null());
  for (const auto& name : names) sk_X509_push(stack.get(), LoadCert(name).release());
  return stack;
}

StorePtr TrustStore(std::initializer_list<std::string> names) {
  StorePtr store(X509_STORE_new());
  for (const auto& name : names) X509_STORE_add_cert(store.get(), LoadCert(name).get());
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
  return PkiPath(stem + "-" + std::to_string(++counter));
}

Bytes BioBytes(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return Bytes(data, data + (length > 0 ? length : 0));
}

BioPtr MemBio(const Bytes& bytes) {
  BioPtr bio(BIO_new(BIO_s_mem()));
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
  std::string log = Shell("openssl x509 -req -in " + PkiPath("signer.csr") + " -CA " + PkiPath("ca.pem") +
                              " -CAkey " + PkiPath("ca.key") + " -CAserial " + PkiPath("ca.srl") +
                              " -days 30 -extfile " + cnf + " -extensions ext -out " + out + " 2>&1",
                          &status);
  if (status != 0) throw std::runtime_error("openssl x509 failed: " + log);
  BioPtr bio(BIO_new_file(out.c_str(), "r"));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void RegisterExtensions() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QOR_Obj_AddAll() != 0 || QOR_X509Ext_AddAll() != 0) throw std::runtime_error("registration failed");
  });
}

std::string PrintExtension(X509_EXTENSION* extension, int indent) {
  BioPtr bio(BIO_new(BIO_s_mem()));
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

}  // namespace ext2test
