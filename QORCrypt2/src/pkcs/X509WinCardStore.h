#pragma once

#include <string>

#include "QORCrypt2/src/pkcs/X509Store.h"
#include "QORCrypt2/src/x509/CryptHash.h"
#include "certmgr/Card.h"

namespace QORCrypt2Lib {

// The certificates and keys of one inserted smart card. The card is chosen as on
// Windows (known providers, preferred card types); its certificates and keys are then
// reached through the PKCS#11 module that the card registry configures for the card
// type, loaded into the PKCS#11 manager. Opening the "provider" means finding the
// module's slot for the card's reader.
class X509WinCardStore : public X509Store {
 public:
  X509WinCardStore();
  ~X509WinCardStore() override;

  bool FindPrivateKey(X509Certificate& certificate, bool attach) override;
  qorstd::QORVector<X509Certificate> GetCertificates() override;
  void Release() override;

  // CryptException 126 without readers, 127 without a card in the considered readers.
  virtual bool Open(const std::wstring& readerName);
  virtual void Close();

  void AttachPrivateKey(X509Certificate& certificate);
  bool HasPrivateKey(const X509Certificate& certificate);
  bool IsHashAlgorithmSupported(CryptHash::HashAlgorithm algorithm);

  static bool IsKnownProvider(const std::wstring& name);
  // A provider of that name and type (0: any) whose PKCS#11 module file exists.
  static bool IsProviderInstalled(const std::wstring& name, unsigned long type);
  bool OpenProvider(const std::wstring& providerName, unsigned long type, const std::wstring& readerName);

  bool HasProvider() const { return hasProvider_; }
  const std::wstring& GetProviderName() const { return providerName_; }
  unsigned long GetProviderType() const { return providerType_; }
  const std::wstring& GetReaderName() const { return readerName_; }

 private:
  // A card with an open session on the opened slot; an empty card when none opens.
  QORCertMgrc::Card OpenCard();

  bool hasProvider_ = false;
  std::wstring providerName_;
  unsigned long providerType_ = 0;
  std::wstring readerName_;
  CK_SLOT_ID slotId_ = 0;
};

}  // namespace QORCrypt2Lib
