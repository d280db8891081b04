#pragma once

#include "certmgr/Extensions.h"
#include "certmgr/Infos.h"
#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

class Card;
class PKCS11Module;

// One slot of a module.
class Reader : public Extensions::Factory<Reader> {
 public:
  Reader(CK_SLOT_ID slotId, PKCS11Module* module) : slotId_(slotId), module_(module) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() override = default;

  CK_SLOT_ID GetSlotId() const { return slotId_; }
  PKCS11Module* GetModule() const { return module_; }
  SlotInfo GetSlotInfo() const;
  TokenInfo GetTokenInfo() const;
  // A card on this reader with an open session and no dialogs.
  Card CreateCard(bool readWrite);

 private:
  CK_SLOT_ID slotId_;
  PKCS11Module* module_;
};

}  // namespace QORCertMgrc
