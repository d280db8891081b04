/*
 * Value types for what Cryptoki reports about a module, slot, token and session. The numeric
 * members start at zero and the strings empty, so a default-made struct can be read before it is
 * filled. From, where a type has it, builds a filled copy that no longer depends on the Cryptoki
 * struct.
 */
#pragma once

#include <string>

#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

// CK_INFO without its flags.
struct ModuleInfo {
  unsigned char cryptokiVersionMajor = 0;
  unsigned char cryptokiVersionMinor = 0;
  std::wstring manufacturer;
  std::wstring libraryDescription;
  unsigned char libraryVersionMajor = 0;
  unsigned char libraryVersionMinor = 0;

  static ModuleInfo From(const CK_INFO& info);
};

struct SlotInfo {
  std::wstring description;
  std::wstring manufacturer;
  CK_FLAGS flags = 0;
  unsigned char hardwareVersionMajor = 0;
  unsigned char hardwareVersionMinor = 0;
  unsigned char firmwareVersionMajor = 0;
  unsigned char firmwareVersionMinor = 0;

  // Tests the flags copied by From, so it tells the state at that moment and does not notice a
  // token inserted or pulled later. CKF_TOKEN_PRESENT is bit 0: flags 5 gives true, flags 6 gives
  // false.
  bool IsTokenPresent() const { return (flags & CKF_TOKEN_PRESENT) != 0; }
  static SlotInfo From(const CK_SLOT_INFO& info);
};

struct TokenInfo {
  std::wstring label;
  std::wstring manufacturer;
  std::wstring model;
  std::string serialNumber;  // the 16 bytes as delivered, blanks included
  CK_FLAGS flags = 0;
  CK_ULONG maxSessionCount = 0;
  CK_ULONG sessionCount = 0;
  CK_ULONG maxRwSessionCount = 0;
  CK_ULONG rwSessionCount = 0;
  CK_ULONG maxPinLength = 0;
  CK_ULONG minPinLength = 0;
  CK_ULONG totalPublicMemory = 0;
  CK_ULONG freePublicMemory = 0;
  CK_ULONG totalPrivateMemory = 0;
  CK_ULONG freePrivateMemory = 0;
  unsigned char hardwareVersionMajor = 0;
  unsigned char hardwareVersionMinor = 0;
  unsigned char firmwareVersionMajor = 0;
  unsigned char firmwareVersionMinor = 0;
  std::string utcTime;  // the 16 bytes as delivered

  static TokenInfo From(const CK_TOKEN_INFO& info);
};

// CK_SESSION_INFO, copied unchanged.
struct SessionInfo {
  CK_SLOT_ID slotId = 0;
  CK_STATE state = 0;
  CK_FLAGS flags = 0;
  CK_ULONG deviceError = 0;
};

}  // namespace QORCertMgrc
