/*
 * Turns the fixed-layout structs Cryptoki fills for a module, slot and token into value types
 * whose strings own their text. Each From starts with a default struct, copies numbers and flags
 * as they are and passes the character arrays with their sizes to the FixedField helpers. The
 * token is not called here, so the result is a snapshot of the struct passed in.
 */
#include "certmgr/Infos.h"

#include "certmgr/TextConversion.h"

namespace QORCertMgrc {

ModuleInfo ModuleInfo::From(const CK_INFO& info) {
  ModuleInfo out;
  out.cryptokiVersionMajor = info.cryptokiVersion.major;
  out.cryptokiVersionMinor = info.cryptokiVersion.minor;
  // Cryptoki text fields are blank-padded arrays without a terminating null, so the length has to
  // go along. sizeof yields the 32 bytes only because the member is an array.
  out.manufacturer = FixedFieldToWide(info.manufacturerID, sizeof info.manufacturerID);
  out.libraryDescription = FixedFieldToWide(info.libraryDescription, sizeof info.libraryDescription);
  out.libraryVersionMajor = info.libraryVersion.major;
  out.libraryVersionMinor = info.libraryVersion.minor;
  return out;
}

SlotInfo SlotInfo::From(const CK_SLOT_INFO& info) {
  SlotInfo out;
  out.description = FixedFieldToWide(info.slotDescription, sizeof info.slotDescription);
  out.manufacturer = FixedFieldToWide(info.manufacturerID, sizeof info.manufacturerID);
  out.flags = info.flags;
  out.hardwareVersionMajor = info.hardwareVersion.major;
  out.hardwareVersionMinor = info.hardwareVersion.minor;
  out.firmwareVersionMajor = info.firmwareVersion.major;
  out.firmwareVersionMinor = info.firmwareVersion.minor;
  return out;
}

TokenInfo TokenInfo::From(const CK_TOKEN_INFO& info) {
  TokenInfo out;
  out.label = FixedFieldToWide(info.label, sizeof info.label);
  out.manufacturer = FixedFieldToWide(info.manufacturerID, sizeof info.manufacturerID);
  out.model = FixedFieldToWide(info.model, sizeof info.model);
  out.serialNumber = FixedFieldToNarrow(info.serialNumber, sizeof info.serialNumber);
  out.flags = info.flags;
  // Counters and limits are copied raw, so the special answers CK_UNAVAILABLE_INFORMATION and, for
  // session maxima, CK_EFFECTIVELY_INFINITE reach the caller, who has to test for them.
  out.maxSessionCount = info.ulMaxSessionCount;
  out.sessionCount = info.ulSessionCount;
  out.maxRwSessionCount = info.ulMaxRwSessionCount;
  out.rwSessionCount = info.ulRwSessionCount;
  out.maxPinLength = info.ulMaxPinLen;
  out.minPinLength = info.ulMinPinLen;
  out.totalPublicMemory = info.ulTotalPublicMemory;
  out.freePublicMemory = info.ulFreePublicMemory;
  out.totalPrivateMemory = info.ulTotalPrivateMemory;
  out.freePrivateMemory = info.ulFreePrivateMemory;
  out.hardwareVersionMajor = info.hardwareVersion.major;
  out.hardwareVersionMinor = info.hardwareVersion.minor;
  out.firmwareVersionMajor = info.firmwareVersion.major;
  out.firmwareVersionMinor = info.firmwareVersion.minor;
  out.utcTime = FixedFieldToNarrow(info.utcTime, sizeof info.utcTime);
  return out;
}

}  // namespace QORCertMgrc
