#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "platform/certstore/CertStore.h"

namespace QORCrypt2Lib {

// Names of system stores.
inline constexpr const wchar_t* kStoreAddressBook = L"AddressBook";
inline constexpr const wchar_t* kStoreMy = L"MY";

// A system certificate store opened by name (a folder of the file stores). A private key
// is loaded through the key engine from the provider named in the certificate's
// key-provider property; it stays in its key file, and OpenSSL calls the engine for
// every private-key operation.
class X509WinStore : public X509Store {
 public:
  // The default provider opens keys whose own provider lacks SHA-256. A null name is
  // taken as empty (always the key's own provider).
  X509WinStore(const wchar_t* defaultProviderName, int defaultProviderType);
  ~X509WinStore() override;

  bool FindCertificate(const X509Name& subject, X509Certificate& out) override;
  // CryptException 180 for keys other than RSA or EC public keys.
  bool FindCertificate(const CryptKey& key, X509Certificate& out) override;
  // Found by SHA-1 thumbprint; with attach the key named by the key-provider property is
  // attached (none when there is no property). CryptException when the key cannot load.
  bool FindPrivateKey(X509Certificate& certificate, bool attach) override;
  bool FindIssuer(const X509Certificate& certificate, X509Certificate& out) override;
  qorstd::QORVector<X509Certificate> GetCertificates() override;
  void Release() override;

  // Closes the store if open, then opens the named store with the system-store open
  // flags (0x10000 current user, 0x20000 local machine, 0x4000 existing store only).
  virtual bool Open(const wchar_t* storeName, std::uint32_t flags);
  virtual void Close();

  bool IsOpen() const { return store_ != nullptr; }

  // Whether the provider of the certificate's key supports the hash algorithm. False for
  // a closed store; CryptException 139 when the certificate is not in the store.
  bool IsHashAlgorithmSupported(CryptHash::HashAlgorithm algorithm, const X509Certificate& certificate);

 protected:
  // The private key of a stored certificate, bound to the key engine; null when the
  // certificate has no key-provider property.
  EvpPkeyOwner LoadPrivateKey(const platform::certstore::StoredCertificate* certificate) const;
  // Does the provider of the certificate's key support the hash algorithm. A provider
  // that cannot be opened supports none.
  static bool ProviderSupportsHash(const platform::certstore::StoredCertificate& certificate,
                                   CryptHash::HashAlgorithm algorithm);

 private:
  std::unique_ptr<platform::certstore::CertStore> store_;
  std::wstring defaultProviderName_;
  int defaultProviderType_;
};

}  // namespace QORCrypt2Lib
