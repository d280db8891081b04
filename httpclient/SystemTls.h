#pragma once

// The TLS side of the back ends that stand in for the Windows system libraries: trust
// the system CA bundle plus the user's "ROOT" store, answer a server's request for a
// client certificate from the user's "MY" store, and optionally let the client judge the
// server's certificate once OpenSSL has accepted its path.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/logging/CallbackLogger.h"
#include "httpclient/CurlTransfer.h"
#include "httpclient/X509Certificate.h"
#include "platform/keystorage/StorageKey.h"

namespace QORHttpClientLib {

class SystemTls : public TlsContextHook {
 public:
  // Returns true to accept the server's end-entity certificate (DER).
  using ServerCheck = std::function<bool(const std::vector<std::uint8_t>& certificate)>;

  SystemTls(const CallbackLogger& log, const X509Certificate* authCertificate, std::uint32_t storeFlags,
            ServerCheck serverCheck)
      : log_(log),
        authCertificate_(authCertificate),
        storeFlags_(storeFlags),
        serverCheck_(std::move(serverCheck)) {}

  bool InitSslContext(SSL_CTX* context) override;

  bool ClientCertificateMissing() const { return clientCertificateMissing_; }
  bool ServerCertificateRejected() const { return serverCertificateRejected_; }

 private:
  static int OnClientCertificate(SSL* ssl, X509** certificate, EVP_PKEY** key);
  static int OnVerify(int preverify, X509_STORE_CTX* store);
  bool AnswerClientCertificate(X509** certificate, EVP_PKEY** key);

  const CallbackLogger& log_;
  const X509Certificate* authCertificate_;
  std::uint32_t storeFlags_;
  ServerCheck serverCheck_;
  std::unique_ptr<platform::keystorage::StorageKey> storageKey_;  // signs for the "MY" certificate
  bool clientCertificateMissing_ = false;
  bool serverCertificateRejected_ = false;
};

}  // namespace QORHttpClientLib
