/*
 * Hooks into OpenSSL's handshake through static callbacks that find their SystemTls object again
 * from the SSL handle. InitSslContext adds the "ROOT" certificates and installs the callbacks;
 * during the handshake OnClientCertificate hands over a certificate and key, and OnVerify passes
 * the server's certificate to serverCheck_. Both record failures in flags the owner reads after
 * the transfer. The object must stay alive until the connection is finished with it, since the
 * callbacks and a storage-backed key use its members.
 */
#include "httpclient/SystemTls.h"

#include <openssl/x509_vfy.h>

#include "httpclient/HttpOwners.h"
#include "httpclient/StorageKeyBridge.h"
#include "platform/certstore/CertStore.h"
#include "platform/keystorage/KeyStorageProvider.h"

namespace QORHttpClientLib {
namespace {

SystemTls* HookOfSsl(SSL* ssl) {
  // The dynamic_cast gives null when the context's hook is of another type, and the callbacks
  // treat that as having no owner.
  return ssl != nullptr ? dynamic_cast<SystemTls*>(TlsHookOf(SSL_get_SSL_CTX(ssl))) : nullptr;
}

// Additions to the trust store are best effort: a store that does not open, an entry that does not
// parse or a certificate that cannot be added is passed over. X509_STORE_add_cert takes its own
// reference, so the local owner still frees the parsed copy.
void AddRootStore(X509_STORE* store) {
  platform::certstore::OpenOptions options;
  options.readOnly = true;
  auto roots = platform::certstore::CertStore::Open("ROOT", options);
  if (!roots) return;
  for (const auto& stored : roots->Enumerate()) {
    const unsigned char* cursor = stored.der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(stored.der.size())));
    if (certificate) X509_STORE_add_cert(store, certificate.get());
  }
}

}  // namespace

bool SystemTls::InitSslContext(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store == nullptr) return false;
  AddRootStore(store);
  SSL_CTX_set_client_cert_cb(context, OnClientCertificate);
  // OnVerify calls serverCheck_ without testing it for empty, so it is installed only when there
  // is a check. Otherwise the context's verify settings stay as they were.
  if (serverCheck_) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, OnVerify);
  return true;
}

int SystemTls::OnClientCertificate(SSL* ssl, X509** certificate, EVP_PKEY** key) {
  SystemTls* self = HookOfSsl(ssl);
  if (self == nullptr) return 0;
  // No exception may travel through OpenSSL's C frames. Returning 0 lets the handshake go on
  // without a client certificate, so the flag is what tells the caller why the server may then
  // refuse.
  try {
    return self->AnswerClientCertificate(certificate, key) ? 1 : 0;
  } catch (...) {
    self->clientCertificateMissing_ = true;
    return 0;
  }
}

// The certificate must be the configured one and lie in the user's "MY" store; its key
// is the one attached to it, else the store's key through the key storage layer.
bool SystemTls::AnswerClientCertificate(X509** certificate, EVP_PKEY** key) {
  // Set first and cleared only at the end, so any early return or exception counts as a missing
  // certificate.
  clientCertificateMissing_ = true;
  if (authCertificate_ == nullptr || authCertificate_->GetX509() == nullptr) {
    log_.LogError(L"Client certificate requested, none configured");
    return false;
  }
  const std::vector<std::uint8_t> der = authCertificate_->Export();
  const auto options = platform::certstore::OpenOptions::FromSystemStoreFlags(storeFlags_);
  auto mine = platform::certstore::CertStore::Open("MY", options);
  const auto stored =
      mine ? mine->FindByThumbprint(platform::certstore::ComputeThumbprint(der)) : std::nullopt;
  // The thumbprint only finds the candidate; comparing the whole encoding settles that it is the
  // same certificate.
  if (!stored || stored->der != der) {
    log_.LogError(L"Client certificate requested, not found in the MY store");
    return false;
  }
  EvpPkeyPtr keyRef;
  const HttpClientKey* heldKey = authCertificate_->GetPrivateKey();
  if (heldKey != nullptr && heldKey->GetPKey() != nullptr && authCertificate_->HasPrivateKey()) {
    // The certificate object keeps its own reference to the key, so one more is taken here for
    // OpenSSL to own.
    if (EVP_PKEY_up_ref(heldKey->GetPKey()) != 1) return false;
    keyRef.reset(heldKey->GetPKey());
  } else if (stored->properties.keyProvInfo) {
    platform::keystorage::Status status = platform::keystorage::kStatusOk;
    auto provider = platform::keystorage::KeyStorageProvider::Open("", status);
    const std::uint32_t flags =
        options.scope == platform::Scope::LocalMachine ? platform::keystorage::kFlagMachineKey : 0;
    // The opened key goes into a member because signing happens later in the handshake, after this
    // method has returned, and the bridged key must not outlive it.
    if (provider)
      storageKey_ = provider->OpenKey(stored->properties.keyProvInfo->container,
                                      stored->properties.keyProvInfo->keySpec, flags, status);
    if (storageKey_) keyRef = MakeStorageBackedKey(*storageKey_, authCertificate_->GetX509());
  }
  if (!keyRef) {
    log_.LogError(L"Client certificate requested, its private key is not available");
    return false;
  }
  // OpenSSL frees both results, hence the extra reference. This is the last step that can fail, so
  // the output pointers are written together or not at all.
  if (X509_up_ref(authCertificate_->GetX509()) != 1) return false;
  *certificate = authCertificate_->GetX509();
  *key = keyRef.release();
  clientCertificateMissing_ = false;
  return true;
}

// After OpenSSL's own checks, at the server's certificate only.
int SystemTls::OnVerify(int preverify, X509_STORE_CTX* store) {
  // A certificate OpenSSL has already refused stays refused: the check can only narrow what is
  // accepted.
  if (preverify == 0 || store == nullptr) return preverify;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return preverify;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SystemTls* self = HookOfSsl(ssl);
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  bool accept = false;
  if (self != nullptr && certificate != nullptr) {
    // The first i2d_X509 call only measures; the second writes and moves the cursor, so der.data()
    // itself must not be passed.
    const int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
      std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
      unsigned char* cursor = der.data();
      try {
        accept = i2d_X509(certificate, &cursor) == length && self->serverCheck_(der);
      } catch (...) {
        accept = false;
      }
    }
  }
  // accept is still false when there is no owner, no certificate or no encoding, so those cases
  // are rejected too. Returning 0 ends the handshake.
  if (accept) return 1;
  if (self != nullptr) self->serverCertificateRejected_ = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace QORHttpClientLib
