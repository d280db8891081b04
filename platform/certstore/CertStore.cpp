/*
 * Keeps certificate stores as folders, with one DER file per certificate, a sidecar file for its
 * properties and separate files for private keys. Open turns a store name and scope into a folder;
 * after that nothing is cached, and Enumerate reads the folder afresh for each search. The Find
 * methods pass a test to FindFirst, and the writing methods locate their certificate by thumbprint
 * before touching files. Thumbprints come from file contents, so a certificate is found whatever
 * its file is called. A read-only store refuses writes.
 */
#include "platform/certstore/CertStore.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/common/Files.h"
#include "platform/common/KeyFileNames.h"
#include "platform/common/OsslPtr.h"
#include "platform/common/SecretBytes.h"

namespace platform::certstore {
namespace {

// Upper case, because Open compares them with the folder name from StoreFolderName.
constexpr std::string_view kStandardStores[] = {
    "MY", "ROOT", "CA", "REQUEST", "ADDRESSBOOK", "TRUST", "DISALLOWED", "TRUSTEDPEOPLE", "TRUSTEDPUBLISHER"};

// Both endings have four characters, which SidecarPath relies on when it cuts the name. A file
// named just ".der" is left out.
bool IsCertificateFile(const std::string& name) {
  return name.size() > 4 && (name.ends_with(".der") || name.ends_with(".cer"));
}

std::filesystem::path SidecarPath(const std::filesystem::path& folder, std::string_view certFileName) {
  std::string stem(certFileName.substr(0, certFileName.size() - 4));
  return folder / (stem + std::string(kSidecarSuffix));
}

X509Ptr ParseCertificate(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > CertStore::kMaxCertificateSize) return nullptr;
  ERR_set_mark();  // damaged files are skipped, not reported
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_pop_to_mark();
  // d2i_X509 moves p past what it read, so a certificate followed by extra bytes is rejected too.
  if (!cert || p != der.data() + der.size()) return nullptr;
  return cert;
}

template <typename Encoder, typename Object>
std::vector<std::uint8_t> Encode(Encoder encode, Object* object) {
  // Must start as null: the OpenSSL encoder then allocates the buffer itself, and owner frees it
  // even if building the vector throws.
  unsigned char* out = nullptr;
  int len = encode(object, &out);
  if (len <= 0) return {};
  OsslBuffer<unsigned char> owner(out);
  return std::vector<std::uint8_t>(out, out + len);
}

// Joins the values without their attribute types, in encoded order: C=DE, CN=Test gives "DE,
// Test". Values that cannot be turned into UTF-8 are skipped.
std::string SubjectText(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  std::string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (len < 0) continue;
    OsslBuffer<unsigned char> owner(utf8);
    if (!text.empty()) text += ", ";
    text.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
  }
  return text;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
    // The casts matter because tolower is undefined for negative char values. Bytes are folded
    // singly, so letters outside ASCII in UTF-8 text generally have to match in case.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != haystack.end();
}

int NoPassword(char*, int, int, void*) { return -1; }  // never prompt on a terminal

}  // namespace

// Two lower-case digits a byte, so 0xA5 becomes "a5". Add names files with this, so changing the
// form would change the names of new files.
std::string ThumbprintHex(const Thumbprint& thumbprint) {
  std::string hex;
  for (std::uint8_t b : thumbprint) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// SHA-1 over the whole DER encoding; if hashing fails, the result is all zeros.
Thumbprint ComputeThumbprint(std::span<const std::uint8_t> der) {
  Thumbprint out{};
  unsigned int len = 0;
  if (!EVP_Digest(der.data(), der.size(), out.data(), &len, EVP_sha1(), nullptr) || len != out.size()) {
    out.fill(0);
  }
  return out;
}

// The three bits are read independently and others are ignored: 0x28000 gives a read-only
// LocalMachine store without existingOnly.
OpenOptions OpenOptions::FromSystemStoreFlags(std::uint32_t flags) {
  OpenOptions options;
  options.scope = (flags & 0x20000u) != 0 ? Scope::LocalMachine : Scope::CurrentUser;
  options.readOnly = (flags & 0x8000u) != 0;
  options.existingOnly = (flags & 0x4000u) != 0;
  return options;
}

// The result is a single folder name below the stores root: separators, control characters and dot
// names are refused. Upper-casing makes "my" and "MY" the same store.
std::optional<std::string> StoreFolderName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return std::nullopt;
  std::string folder;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    folder += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folder;
}

std::unique_ptr<CertStore> CertStore::Open(std::string_view name, const OpenOptions& options) {
  auto folderName = StoreFolderName(name);
  if (!folderName) return nullptr;
  std::filesystem::path root = StoresRoot(options.scope);
  if (root.empty()) return nullptr;
  std::filesystem::path folder = root / *folderName;
  std::error_code ec;
  bool exists = std::filesystem::is_directory(folder, ec);
  bool standard = std::find(std::begin(kStandardStores), std::end(kStandardStores), *folderName) !=
                  std::end(kStandardStores);
  // Standard stores count as existing even before their folder is made, so existingOnly fails just
  // for other names.
  if (!exists && options.existingOnly && !standard) return nullptr;
  auto store = std::make_unique<CertStore>(PassKey{}, *folderName, folder, options.scope, options.readOnly);
  // A writable store is made at once; a read-only one that is not there yet is empty.
  if (!exists && !options.readOnly && !store->EnsureFolder()) return nullptr;
  return store;
}

bool CertStore::EnsureFolder() const { return CreatePrivateFolders(folder_); }

// Returns files in name order without parsing them, so damaged certificates are listed too and the
// searches that need a parsed one must check for themselves. Unreadable and empty files are left
// out.
std::vector<StoredCertificate> CertStore::Enumerate() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string fileName = it->path().filename().string();
    if (IsCertificateFile(fileName) && it->is_regular_file(ec)) names.push_back(std::move(fileName));
    if (names.size() >= kMaxCertificates) break;
  }
  // Directory order is unspecified; sorting makes FindFirst choose the same certificate each time
  // when several match.
  std::sort(names.begin(), names.end());
  std::vector<StoredCertificate> result;
  for (const std::string& fileName : names) {
    auto der = ReadFileBounded(folder_ / fileName, kMaxCertificateSize);
    if (!der || der->empty()) continue;
    StoredCertificate entry;
    entry.fileName = fileName;
    // Hashed before der is moved into the entry.
    entry.thumbprint = ComputeThumbprint(*der);
    entry.der = std::move(*der);
    if (auto props = ReadSidecar(SidecarPath(folder_, fileName))) entry.properties = std::move(*props);
    result.push_back(std::move(entry));
  }
  return result;
}

std::optional<StoredCertificate> CertStore::FindFirst(
    const std::function<bool(const StoredCertificate&)>& match) const {
  // The whole folder is read before the first test, so a search costs the same wherever the match
  // is. The loop keeps the temporary list alive, which allows the match to be moved out.
  for (StoredCertificate& entry : Enumerate()) {
    if (match(entry)) return std::move(entry);
  }
  return std::nullopt;
}

std::optional<StoredCertificate> CertStore::FindByThumbprint(const Thumbprint& thumbprint) const {
  return FindFirst([&](const StoredCertificate& e) { return e.thumbprint == thumbprint; });
}

// Compares encoded bytes, so the same name written with another string type does not match.
std::optional<StoredCertificate> CertStore::FindBySubjectName(
    std::span<const std::uint8_t> subjectDer) const {
  return FindFirst([&](const StoredCertificate& e) {
    X509Ptr cert = ParseCertificate(e.der);
    if (!cert) return false;
    auto encoded = Encode(i2d_X509_NAME, X509_get_subject_name(cert.get()));
    return !encoded.empty() && std::ranges::equal(encoded, subjectDer);
  });
}

std::optional<StoredCertificate> CertStore::FindBySubjectText(std::string_view text) const {
  return FindFirst([&](const StoredCertificate& e) {
    X509Ptr cert = ParseCertificate(e.der);
    return cert && ContainsIgnoringCase(SubjectText(cert.get()), text);
  });
}

// An empty name finds nothing, since entries without a friendly name are passed over.
std::optional<StoredCertificate> CertStore::FindByFriendlyName(std::string_view name) const {
  return FindFirst([&](const StoredCertificate& e) {
    return !e.properties.friendlyName.empty() && e.properties.friendlyName == name;
  });
}

std::optional<StoredCertificate> CertStore::FindByPublicKey(std::span<const std::uint8_t> spkiDer) const {
  return FindFirst([&](const StoredCertificate& e) {
    X509Ptr cert = ParseCertificate(e.der);
    if (!cert) return false;
    // The encoding includes the algorithm identifier, so spkiDer must be the full
    // SubjectPublicKeyInfo and not the bare key bits.
    auto encoded = Encode(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(cert.get()));
    return !encoded.empty() && std::ranges::equal(encoded, spkiDer);
  });
}

std::optional<StoredCertificate> CertStore::FindIssuer(std::span<const std::uint8_t> certDer) const {
  X509Ptr subject = ParseCertificate(certDer);
  if (!subject) return std::nullopt;
  return FindFirst([&](const StoredCertificate& e) {
    X509Ptr issuer = ParseCertificate(e.der);
    // Compares names and related extensions without verifying the signature. A self-signed
    // certificate in the store can be returned as its own issuer.
    return issuer && X509_check_issued(issuer.get(), subject.get()) == X509_V_OK;
  });
}

// Adding a certificate that is already there succeeds without writing. The thumbprint is handed
// out before the file is written, so it may be set although the call returns false.
bool CertStore::Add(std::span<const std::uint8_t> der, Thumbprint* thumbprint) {
  if (readOnly_ || !ParseCertificate(der)) return false;
  Thumbprint tp = ComputeThumbprint(der);
  if (thumbprint) *thumbprint = tp;
  if (FindByThumbprint(tp)) return true;
  // The folder may have gone since Open, or may never have been there.
  if (!EnsureFolder()) return false;
  return WriteFileAtomic(folder_ / (ThumbprintHex(tp) + ".der"), der, 0600);
}

bool CertStore::Delete(const Thumbprint& thumbprint) {
  if (readOnly_) return false;
  auto entry = FindByThumbprint(thumbprint);
  if (!entry) return false;
  std::error_code ec;
  // The sidecar goes first and its result is ignored, as there may be none. If the second removal
  // fails, a certificate without properties remains, not a sidecar without a certificate.
  std::filesystem::remove(SidecarPath(folder_, entry->fileName), ec);
  return std::filesystem::remove(folder_ / entry->fileName, ec);
}

// Replaces the stored properties as a whole. To change one, start from those of the found entry,
// as ImportPrivateKey does.
bool CertStore::SetProperties(const Thumbprint& thumbprint, const CertificateProperties& properties) {
  if (readOnly_) return false;
  auto entry = FindByThumbprint(thumbprint);
  if (!entry) return false;
  return WriteSidecar(SidecarPath(folder_, entry->fileName), properties);
}

// Stores a key only if it belongs to the certificate, then links the two through the sidecar.
// Input is checked before anything is written, and a key that needs a password is refused because
// NoPassword supplies none.
bool CertStore::ImportPrivateKey(const Thumbprint& thumbprint, std::string_view keyPem,
                                 const KeyProvInfo& info) {
  if (readOnly_) return false;
  auto fileName = KeyFileNameForContainer(info.container);
  auto entry = FindByThumbprint(thumbprint);
  if (!fileName || !entry) return false;
  X509Ptr cert = ParseCertificate(entry->der);
  // The size limit also keeps the cast to int below in range.
  if (!cert || keyPem.size() > kMaxCertificateSize) return false;
  BioPtr in(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  if (!in) return false;
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, NoPassword, nullptr));
  // EVP_PKEY_eq returns 0 or a negative value when keys differ or cannot be compared, so the test
  // is for exactly 1.
  if (!key || EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert.get())) != 1) return false;

  // Uses OpenSSL's secure heap, where one is set up, and rewrites the key as PKCS#8 whatever PEM
  // form it came in. No cipher is passed, so the output is unencrypted and the file is written
  // with mode 0600.
  BioPtr out(BIO_new(BIO_s_secmem()));
  if (!out || !PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
    return false;
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(out.get(), &data);
  if (len <= 0) return false;
  // data still belongs to the BIO, so the bytes are copied out before use.
  SecretBytes pem(data, data + len);
  // The key is written before the sidecar names it: a failure in between leaves an unreferenced
  // key file, not a reference to a missing key.
  if (!WriteFileAtomic(folder_ / *fileName, pem, 0600)) return false;
  // Starts from the stored properties so that the friendly name and the rest survive.
  CertificateProperties props = entry->properties;
  props.keyProvInfo = info;
  return WriteSidecar(SidecarPath(folder_, entry->fileName), props);
}

}  // namespace platform::certstore
