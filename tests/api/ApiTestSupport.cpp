/*
 * Supplies the API tests with a started library, fixture data in the forms the exported functions
 * take, and owners for what those functions return. Result buffers are copied and released in one
 * step, while handles go into unique_ptr types that close them. Signatures, certificates and key
 * stores are checked or made with OpenSSL, partly by running its program on files in scratch
 * folders. TlsClientStores and TsaPeerTest change state of the whole process, namely the stores
 * root, the proxy variables and the time-stamp client, so their set-up and clean-up have to stay
 * paired.
 */
#include "tests/api/ApiTestSupport.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "api/LibraryContext.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/DataFolders.h"
#include "platform/common/OsslPtr.h"
#include "tests/peers/PeerProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScratchDir.h"

namespace apitest {
namespace {

// The library is started once in each test process.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(MrvInitializeLibrary(nullptr), MRV_OK); }
  // A host finalises what it started (the engines the start-up made go with it).
  void TearDown() override { EXPECT_EQ(MrvFinalizeLibrary(), MRV_OK); }
};

// Initialising this constant registers the environment before main runs, early enough for gtest to
// call its SetUp ahead of the first test. gtest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment());

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string Base64Of(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  // Every started group of three bytes gives four characters, and EVP_EncodeBlock adds a closing
  // zero byte, hence the + 1. Five bytes need 4 * 2 + 1 = 9; the resize below then drops the zero
  // and leaves 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::vector<std::uint8_t> FromBase64(const std::string& text) {
  std::vector<std::uint8_t> bytes(3 * (text.size() / 4) + 3);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // Text that can't be decoded gives an empty vector, the same result as empty text.
  if (length < 0) return {};
  std::size_t size = static_cast<std::size_t>(length);
  // EVP_DecodeBlock counts padding as data, so one byte is taken off for each "=" at the end:
  // "TWE=" decodes to a length of 3 and leaves 2 bytes.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  bytes.resize(size);
  return bytes;
}

std::string Base64OfFile(const std::string& fixtureName) {
  return Base64Of(mrvtest::ReadFile(mrvtest::FixturePath(fixtureName)));
}

std::string FixtureText(const std::string& fixtureName) {
  return mrvtest::ReadText(mrvtest::FixturePath(fixtureName));
}

std::string ScratchFolder(const std::string& name) {
  // One folder per call, so threads of one test never share one; all of them go with the
  // process's scratch folder when the process ends.
  static const mrvtest::ScratchDir scratch("mrv-api");
  static std::atomic<unsigned> calls{0};
  // The number makes the folder unique even when the name repeats, as in "0-verify" and
  // "1-verify". The counter is atomic, so two threads can't draw the same number.
  const std::string folder = scratch.Path(std::to_string(calls++) + "-" + name);
  std::filesystem::create_directories(folder);
  return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The unnamed stream closes at the end of the statement, so a program started afterwards finds
  // the whole file.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TakeText(char* text) {
  // The text is copied before its buffer is released; a null buffer gives empty text.
  std::string result = text != nullptr ? text : "";
  MrvFreeBuffer(text);
  return result;
}

std::wstring TakeWideText(wchar_t* text) {
  std::wstring result = text != nullptr ? text : L"";
  MrvFreeBuffer(text);
  return result;
}

std::vector<std::uint8_t> TakeBytes(char* bytes, std::int32_t length) {
  std::vector<std::uint8_t> result;
  // The length is passed in because binary data may hold zero bytes, so it can't be measured like
  // text.
  if (bytes != nullptr) result.assign(bytes, bytes + length);
  MrvFreeBuffer(bytes);
  return result;
}

Store OpenPkcs12(const std::string& fixtureName) {
  MrvStoreHandle* store = nullptr;
  const std::string pkcs12 = Base64OfFile(fixtureName);
  // A failed open is recorded without ending the test. The Store returned is then whatever handle
  // was set, and unique_ptr doesn't call its closer for null.
  EXPECT_EQ(MrvOpenMemCertStore(pkcs12.c_str(), L"test1234", &store), MRV_OK) << fixtureName;
  return Store(store);
}

Certificate LoadPem(const std::string& fixtureName) {
  MrvCertificateHandle* certificate = nullptr;
  EXPECT_EQ(MrvLoadCertificatePem(FixtureText(fixtureName).c_str(), &certificate), MRV_OK) << fixtureName;
  return Certificate(certificate);
}

std::string OpensslVerifyCms(const std::string& signatureBase64, const std::vector<std::uint8_t>& content,
                             bool detached, int* signers, const std::string& extraOptions) {
  const std::string folder = ScratchFolder("verify");
  const std::vector<std::uint8_t> der = FromBase64(signatureBase64);
  WriteFile(folder + "/signature.der", std::string(der.begin(), der.end()));
  WriteFile(folder + "/content.bin", std::string(content.begin(), content.end()));
  // An empty configuration keeps the machine's own openssl settings out of the result, and -binary
  // stops openssl from translating line ends in the content.
  std::string command = "OPENSSL_CONF=/dev/null openssl cms -verify -binary -inform DER -in " + folder +
                        "/signature.der -CAfile " + mrvtest::FixturePath("chain.pem") + " -signer " + folder +
                        "/signers.pem -out " + folder + "/out.bin " + extraOptions;
  // A detached signature doesn't carry its content, so openssl needs the file; otherwise it takes
  // the content out of the signature.
  if (detached) command += " -content " + folder + "/content.bin";
  int status = -1;
  const std::string output = mrvtest::RunCommand(command + " 2>&1", &status);
  // Empty text means success to the caller, so a failure without output needs words of its own.
  if (status != 0) return output.empty() ? "openssl failed" : output;
  // In both forms openssl writes the content it verified to out.bin, so this one comparison covers
  // attached and detached signatures.
  if (ReadWhole(folder + "/out.bin") != std::string(content.begin(), content.end())) return "content differs";
  // signers is written only after verification and comparison have succeeded; on an error return
  // the caller's number stays as it was.
  if (signers != nullptr) {
    const std::string pem = ReadWhole(folder + "/signers.pem");
    *signers = 0;
    for (std::size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = pem.find("BEGIN CERTIFICATE", at + 1))
      ++*signers;
  }
  return {};
}

}  // namespace apitest

namespace apitest {

// Builds the certificate field by field and signs it with the intermediate's key from the
// fixtures. The signature covers all other fields, so anything added here has to be set before
// X509_sign. Failures to build an extension or to sign are thrown as runtime_error.
mrvtest::TestX509 IssueByIntermediate(EVP_PKEY* key, const std::string& commonName,
                                      const std::string& notAfter, const mrvtest::NameValues& extensions,
                                      long serial) {
  const mrvtest::TestX509 issuer = mrvtest::ReadPemCertificate(mrvtest::FixturePath("int.pem"));
  const mrvtest::TestKey issuerKey = mrvtest::ReadPemKey(mrvtest::FixturePath("int.key"));
  mrvtest::TestX509 certificate(X509_new());
  // Extensions exist only in version 3 certificates.
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CZ"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
  ASN1_TIME_set_string(X509_getm_notBefore(certificate.get()), "20240101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(certificate.get()), notAfter.c_str());
  X509_set_pubkey(certificate.get(), key);
  X509V3_CTX context;
  // Extensions such as key identifiers are computed from the issuer and subject given here, so the
  // public key has to be set before the loop runs.
  X509V3_set_ctx(&context, issuer.get(), certificate.get(), nullptr, nullptr, 0);
  mrvtest::NameValues all = {{"basicConstraints", "critical,CA:false"},
                             {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
  // The caller's extensions are added after the two defaults. X509_add_ext appends without looking
  // for duplicates, so naming keyUsage again would add a second one, not replace the first.
  all.insert(all.end(), extensions.begin(), extensions.end());
  for (const auto& [extensionName, value] : all) {
    X509_EXTENSION* extension = X509V3_EXT_conf(nullptr, &context, extensionName.c_str(), value.c_str());
    if (extension == nullptr) throw std::runtime_error("bad extension " + extensionName);
    X509_add_ext(certificate.get(), extension, -1);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) <= 0)
    throw std::runtime_error("X509_sign failed");
  return certificate;
}

std::string PemOf(const X509* certificate) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  // data points into the BIO's own memory, so the string has to be built before bio is destroyed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string DerOf(const X509* certificate) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it has to be released with
  // OPENSSL_free after the copy.
  const int length = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string KeyPemOf(EVP_PKEY* key) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace apitest

namespace apitest {

TlsClientStores::TlsClientStores() : root_(ScratchFolder("tls-stores")) {
  // The root has to be switched before the stores are opened, so that they are made in the scratch
  // folder. The setting holds for the whole process, so two of these objects must not live at the
  // same time.
  platform::SetStoresRoot(platform::Scope::CurrentUser, root_);
  for (const auto& [name, file] : {std::pair{"ROOT", "root.der"}, std::pair{"MY", "tls-client.der"}}) {
    auto store = platform::certstore::CertStore::Open(name, {});
    // Add runs only if the store opened; either failure is reported with the store's name.
    EXPECT_TRUE(store && store->Add(mrvtest::ReadFile(mrvtest::FixturePath(file)))) << name;
  }
}

TlsClientStores::~TlsClientStores() {
  // The root is switched away before the folder is deleted, so later store calls don't point into
  // a removed folder.
  platform::SetStoresRoot(platform::Scope::CurrentUser, {});
  std::error_code ignored;
  // The error_code form doesn't throw on a file system error; an exception leaving a destructor
  // would end the process.
  std::filesystem::remove_all(root_, ignored);
}

Store TlsClientStores::OpenSigningStore() const {
  // The file lies under root_, so the destructor removes it along with the stores.
  const std::string p12 = root_ + "/tls-client.p12";
  int status = -1;
  mrvtest::RunCommand("OPENSSL_CONF=/dev/null openssl pkcs12 -export -in " +
                          mrvtest::FixturePath("tls-client.pem") + " -inkey " +
                          mrvtest::FixturePath("tls-client.key") + " -certfile " +
                          mrvtest::FixturePath("chain.pem") + " -passout pass:test1234 -out " + p12,
                      &status);
  EXPECT_EQ(status, 0);
  MrvStoreHandle* store = nullptr;
  EXPECT_EQ(MrvOpenMemCertStore(Base64Of(mrvtest::ReadFile(p12)).c_str(), L"test1234", &store), MRV_OK);
  return Store(store);
}

std::vector<std::string> TlsClientStores::AuthorityOptions() {
  return {"--tsa-config", mrvtest::FixturePath("tsa.cnf"),
          "--cert",       mrvtest::FixturePath("tls-server-chain.pem"),
          "--key",        mrvtest::FixturePath("tls-server.key"),
          "--client-ca",  mrvtest::FixturePath("chain.pem")};
}

}  // namespace apitest

namespace apitest {

// Classes derived from TsaPeerTest share this pointer. gtest runs suites one after another, so
// each suite starts its own peer and deletes it before the next begins.
mrvtest::HttpPeer* TsaPeerTest::tsa_ = nullptr;

void TsaPeerTest::SetUpTestSuite() {
  tsa_ = new mrvtest::HttpPeer({"--tsa-config", mrvtest::FixturePath("tsa.cnf")});
}

void TsaPeerTest::TearDownTestSuite() {
  delete tsa_;
  tsa_ = nullptr;
}

void TsaPeerTest::SetUp() {
  // libcurl reads these variables and could send the requests for the local peer through a proxy.
  // They are removed for the rest of the process.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  // options_.url points into url_, so the text is kept in a member and must not be changed while
  // the options are in use.
  url_ = Wide(tsa_->Url("/tsa"));
  options_.transportKind = MRV_TRANSPORT_CURL;
  options_.url = url_.c_str();
  options_.hashAlgorithm = MRV_HASH_SHA256;
  ASSERT_EQ(MrvSetTimeStampOptions(&options_), MRV_OK);
}

// Dropping the client keeps the next test from reaching this suite's peer through leftover
// options.
void TsaPeerTest::TearDown() { MrvApi::MrvLibraryContext::Instance().ResetTimeStampClient(); }

}  // namespace apitest
