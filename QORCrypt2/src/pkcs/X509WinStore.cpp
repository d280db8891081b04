/*
 * Serves certificates from a named system certificate store and loads their private keys through
 * an OpenSSL engine. Open must succeed before anything can be found. The lookups encode their
 * argument, let store_ search and import the encoding it finds into out, instead of walking a list
 * as the base class does. For a key, FindPrivateKey locates the stored entry by thumbprint and
 * LoadPrivateKey configures the engine from the key provider data kept with that entry.
 */
#include "QORCrypt2/src/pkcs/X509WinStore.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/TextConversion.h"
#include "QORCrypt2/src/internal/engines/EngineSetup.h"
#include "QORCrypt2/src/x509/CryptKeyEC.h"
#include "QORCrypt2/src/x509/CryptKeyRSA.h"
#include "foundation/QORLog/QORLog.h"
#include "foundation/qorstd/Convert.h"
#include "platform/keystorage/KeyStorageProvider.h"

namespace QORCrypt2Lib {
namespace {

namespace certstore = platform::certstore;

constexpr const char* kSource = "QORCrypt2/src/pkcs/X509WinStore";
constexpr const char* kBaseSmartCardProvider = "Microsoft Base Smart Card Crypto Provider";

// ENGINE_free returns an int; the wrapper drops it to give the guard a plain void deleter.
void FreeEngine(ENGINE* engine) { ENGINE_free(engine); }
using EngineOwner = OpenSslGuard<ENGINE, FreeEngine>;

// The engine choice is process-wide: configuring it and loading the key is one step.
std::mutex& KeyLoadingMutex() {
  // A function-local static is initialised on first use, and the language makes that
  // initialisation thread-safe.
  static std::mutex mutex;
  return mutex;
}

[[noreturn]] void Fail(const char* record, int code, const wchar_t* detail) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

std::span<const std::uint8_t> Bytes(const qorstd::QORByteArray& data) { return {data.data(), data.size()}; }

// out is loaded from the found certificate's encoding (Import empties it first).
bool ImportFound(const certstore::StoredCertificate* found, X509Certificate& out) {
  // Null means that the search found nothing; out then stays as it was.
  if (found == nullptr) return false;
  if (found->der.size() > static_cast<std::size_t>(INT_MAX)) return false;
  out.Import(found->der.data(), static_cast<int>(found->der.size()));
  return true;
}

// The SubjectPublicKeyInfo encoding of an RSA or EC public key.
template <typename Key, typename Encode>
qorstd::QORByteArray EncodePublicKey(Key* key, Encode encode, const char* encodeRecord,
                                     const wchar_t* encodeDetail) {
  // With a null output the encoder only reports the length. For a 2048-bit RSA key with exponent
  // 65537 that is 294, so der gets 294 bytes and the second call must return 294 again.
  const int length = encode(key, nullptr);
  if (length <= 0) Fail(encodeRecord, 101, encodeDetail);
  qorstd::QORByteArray der(static_cast<std::size_t>(length));
  // The encoder advances the pointer it is given, so it gets a separate variable.
  unsigned char* cursor = der.data();
  if (encode(key, &cursor) != length) Fail(encodeRecord, 101, encodeDetail);
  return der;
}

// Accepts only the two public key types; a key object of another type, private ones included, ends
// in CryptException 180.
qorstd::QORByteArray PublicKeyInfo(const CryptKey& key) {
  switch (key.GetKeyType()) {
    case CryptKey::cptKeyRsaPublic: {
      // The reported key type alone does not prove the class, so the cast is checked before the
      // OpenSSL key is fetched.
      const auto* rsaKey = dynamic_cast<const CryptKeyRSA*>(&key);
      RSA* rsa = rsaKey != nullptr ? rsaKey->GetRSA() : nullptr;
      if (rsa == nullptr)
        Fail("FindCertificate: publicKey.GetRSA() failed.", 101, L"publicKey.GetRSA() failed");
      return EncodePublicKey(rsa, i2d_RSA_PUBKEY, "FindCertificate: i2d_RSA_PUBKEY() failed.",
                             L"i2d_RSA_PUBKEY() failed");
    }
    case CryptKey::cptKeyEcPublic: {
      const auto* ecKey = dynamic_cast<const CryptKeyEC*>(&key);
      EC_KEY* ec = ecKey != nullptr ? ecKey->GetKeyEC() : nullptr;
      if (ec == nullptr)
        Fail("FindCertificate: publicKey.GetKeyEC() failed.", 101, L"publicKey.GetKeyEC() failed");
      return EncodePublicKey(ec, i2d_EC_PUBKEY, "FindCertificate: i2d_EC_PUBKEY() failed.",
                             L"i2d_EC_PUBKEY() failed");
    }
    default:
      Fail("FindCertificate: Public key is only supported for RSA and ECC.", 180,
           L"Public key is only supported for RSA and ECC");
  }
}

// Empty when there is no certificate or the digest has an unexpected length. The length check must
// precede the copy, which writes into a fixed-size array.
std::optional<certstore::Thumbprint> ThumbprintOf(const X509Certificate& certificate) {
  if (certificate.GetX509() == nullptr) return std::nullopt;
  const qorstd::QORByteArray digest = certificate.GetThumbprint();
  certstore::Thumbprint thumbprint{};
  if (digest.size() != thumbprint.size()) return std::nullopt;
  std::copy(digest.begin(), digest.end(), thumbprint.begin());
  return thumbprint;
}

}  // namespace

// A null provider name becomes an empty string, which turns off the fallback to a default provider
// in LoadPrivateKey.
X509WinStore::X509WinStore(const wchar_t* defaultProviderName, int defaultProviderType)
    : defaultProviderName_(defaultProviderName != nullptr ? defaultProviderName : L""),
      defaultProviderType_(defaultProviderType) {}

X509WinStore::~X509WinStore() {
  X509Store::Release();
  Close();
}

void X509WinStore::Release() {
  X509Store::Release();
  Close();
}

bool X509WinStore::Open(const wchar_t* storeName, std::uint32_t flags) {
  auto scope =
      QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::Open", QORLog::LogLevel::Debug);
  // The former store is closed first, so a failed Open leaves no store open rather than the old
  // one.
  Close();
  std::string name;
  try {
    name = WideToCharset(storeName, "UTF-8");
  } catch (const qorstd::TextConversionError&) {
    // A name that cannot be converted to UTF-8 is reported like a store that does not open.
    return false;
  }
  if (name.empty()) return false;
  store_ = certstore::CertStore::Open(name, certstore::OpenOptions::FromSystemStoreFlags(flags));
  return store_ != nullptr;
}

void X509WinStore::Close() { store_.reset(); }

bool X509WinStore::FindCertificate(const X509Name& subject, X509Certificate& out) {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::FindCertificate",
                                       QORLog::LogLevel::Debug);
  if (!store_) return false;
  // The store searches by the encoded name, so a subject that exports to nothing cannot be looked
  // up.
  const qorstd::QORByteArray der = subject.Export();
  if (der.empty()) return false;
  const auto found = store_->FindBySubjectName(Bytes(der));
  return ImportFound(found ? &*found : nullptr, out);
}

bool X509WinStore::FindCertificate(const CryptKey& key, X509Certificate& out) {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::FindCertificate",
                                       QORLog::LogLevel::Debug);
  // Encoding comes before the store check, so an unsupported key throws even while no store is
  // open.
  const qorstd::QORByteArray spki = PublicKeyInfo(key);
  if (!store_) return false;
  const auto found = store_->FindByPublicKey(Bytes(spki));
  return ImportFound(found ? &*found : nullptr, out);
}

bool X509WinStore::FindIssuer(const X509Certificate& certificate, X509Certificate& out) {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::FindIssuer",
                                       QORLog::LogLevel::Debug);
  if (!store_ || certificate.GetX509() == nullptr) return false;
  const qorstd::QORByteArray der = certificate.Export();
  if (der.empty()) return false;
  // The whole encoded certificate is passed, not just its issuer name.
  const auto found = store_->FindIssuer(Bytes(der));
  return ImportFound(found ? &*found : nullptr, out);
}

qorstd::QORVector<X509Certificate> X509WinStore::GetCertificates() {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::GetCertificates",
                                       QORLog::LogLevel::Debug);
  qorstd::QORVector<X509Certificate> certificates;
  if (!store_) return certificates;
  for (const certstore::StoredCertificate& stored : store_->Enumerate()) {
    X509Certificate certificate;
    // An entry too large for Import is left out and the listing goes on.
    if (ImportFound(&stored, certificate)) certificates.push_back(std::move(certificate));
  }
  return certificates;
}

bool X509WinStore::FindPrivateKey(X509Certificate& certificate, bool attach) {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::FindPrivateKey",
                                       QORLog::LogLevel::Debug);
  if (!store_) return false;
  const auto thumbprint = ThumbprintOf(certificate);
  if (!thumbprint) return false;
  const auto found = store_->FindByThumbprint(*thumbprint);
  if (!found) return false;
  // Without attach, a true result says only that the certificate is in the store, not that a key
  // belongs to it.
  if (!attach) return true;
  EvpPkeyOwner key = LoadPrivateKey(&*found);
  // A stored certificate without key provider data yields a null key. The result is still true and
  // the certificate's key is left as it was, whereas a key that fails to load raises an exception.
  if (key) {
    std::unique_ptr<CryptKey> wrapper = CryptKey::CreateFromPKey(key.get());
    if (wrapper) certificate.SetPrivateKey(wrapper.get());
  }
  return true;
}

EvpPkeyOwner X509WinStore::LoadPrivateKey(const certstore::StoredCertificate* certificate) const {
  auto scope = QORLog::CreateFuncScope(kSource, __LINE__, "QORCrypt2Lib::X509WinStore::LoadPrivateKey",
                                       QORLog::LogLevel::Debug);
  if (certificate == nullptr) Fail("LoadPrivateKey: pCert=NULL.", 102, L"pCert=NULL");
  const auto& info = certificate->properties.keyProvInfo;
  // A missing container name means there is no key to load, which is a null result and not an
  // error.
  if (!info || info->container.empty()) return nullptr;

  // A key whose own provider lacks SHA-256 is opened through the default provider, by
  // its container name.
  std::wstring provider = qorstd::ConvertStringToWide(info->provider, "UTF-8");
  std::uint32_t providerType = info->providerType;
  // For example, an entry of provider type 24 whose provider is not the smart-card base provider
  // fails the SHA-256 test, so the default name and type replace its own. Container and key
  // specification still come from the entry.
  if (!defaultProviderName_.empty() && !ProviderSupportsHash(*certificate, CryptHash::cptHashSha256)) {
    provider = defaultProviderName_;
    providerType = static_cast<std::uint32_t>(defaultProviderType_);
  }

  // Held until return, so no other thread can reconfigure the engine between its setup and the
  // loading and binding of this key.
  std::lock_guard<std::mutex> lock(KeyLoadingMutex());
  if (!ConfigureKeyEngine(provider.c_str(), providerType, info->keySpec))
    Fail("LoadPrivateKey: Cannot set up engine.", 101, L"Cannot set up engine.");
  // The guard drops this engine reference on every way out, exceptions included; a successful
  // EVP_PKEY_set1_engine gives the key a reference of its own.
  EngineOwner engine(GetKeyEngine());
  if (!engine) Fail("LoadPrivateKey: Cannot get engine.", 101, L"Cannot get engine.");
  EvpPkeyOwner key(ENGINE_load_private_key(engine.get(), info->container.c_str(), nullptr, nullptr));
  if (!key) Fail("LoadPrivateKey: ENGINE_load_private_key() failed.", 107, L"");
  // Binding makes OpenSSL take the signing contexts from the engine's key methods. The
  // engine has them for RSA and RSASSA-PSS only; EC keys sign through their engine EC_KEY
  // method.
  if (EVP_PKEY_set1_engine(key.get(), engine.get()) != 1) {
    // For RSA keys a failed binding is fatal. For other types it is expected, and the error queue
    // is cleared so that a later check does not take it for a new failure.
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS)
      Fail("LoadPrivateKey: EVP_PKEY_set1_engine() failed.", 107, L"");
    ERR_clear_error();
  }
  return key;
}

// Decides by provider type: a nonzero type is judged by the provider's name alone, while type 0
// must open as a key storage provider and list the hash. Without key provider data the answer is
// false.
bool X509WinStore::ProviderSupportsHash(const certstore::StoredCertificate& certificate,
                                        CryptHash::HashAlgorithm algorithm) {
  const auto& info = certificate.properties.keyProvInfo;
  if (!info) return false;
  if (info->providerType != 0) {
    // Legacy providers do not exist here; only the smart-card base provider's name is
    // known to support every hash.
    return info->provider == kBaseSmartCardProvider;
  }
  platform::keystorage::Status status = 0;
  if (!platform::keystorage::KeyStorageProvider::Open(info->provider, status)) return false;
  const std::string name = CryptHash::GetHashAlgName(algorithm);
  const auto& names = platform::keystorage::KeyStorageProvider::HashAlgorithms();
  // An empty name means the algorithm is unknown to CryptHash, which counts as unsupported.
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

bool X509WinStore::IsHashAlgorithmSupported(CryptHash::HashAlgorithm algorithm,
                                            const X509Certificate& certificate) {
  auto scope = QORLog::CreateFuncScope(
      kSource, __LINE__, "QORCrypt2Lib::X509WinStore::IsHashAlgorithmSupported", QORLog::LogLevel::Debug);
  if (!store_) return false;
  const auto thumbprint = ThumbprintOf(certificate);
  // A certificate without a usable thumbprint is treated like one the store does not hold, and
  // both raise 139. Only a store that is not open gives a plain false.
  const auto found = thumbprint ? store_->FindByThumbprint(*thumbprint) : std::nullopt;
  if (!found) Fail("IsHashAlgorithmSupported: the certificate is not in the store.", 139, L"");
  return ProviderSupportsHash(*found, algorithm);
}

}  // namespace QORCrypt2Lib
