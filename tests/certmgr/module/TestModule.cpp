// A PKCS#11 module for tests: forwards every call to a real module (SoftHSM2),
// records the calls it sees, and on request answers differently: another
// library identity, a PIN-pad token, a PIN that locks, injected results. It
// also offers the vendor middleware's extra entries (C_GetSlotListEx,
// C_PINPadPseudoLogin, C_SetCorePINPadDialog) unless built without them.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "certmgr/Pkcs11.h"
#include "certmgr/SPEDlgImpl.h"

// C linkage keeps the exported names unmangled, so they can be looked up by their plain names with
// dlsym.
#define MRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Injected as a result: the call succeeds with an empty slot list.
constexpr CK_RV kNoSlots = 0xFFFF0000;

// One scripted answer. It matches a function by exact name, lets skip calls through, then answers
// once and is removed.
struct Injection {
  std::string function;
  int skip;
  CK_RV rv;
};

// Shared by the PKCS#11 entries and the test controls of this library. The backend handle, its
// table and the forwarding table last as long as the process, while mrvtest_reset restores the
// test settings.
struct State {
  std::recursive_mutex lock;
  void* backendHandle = nullptr;
  CK_FUNCTION_LIST* backend = nullptr;
  // The table handed to callers: a copy of the backend's table with the recording functions put
  // in.
  CK_FUNCTION_LIST list{};
  std::vector<std::string> calls;
  // Keeps the text returned by mrvtest_calls alive after that function returns.
  std::string callText;
  std::vector<Injection> injections;
  int identity = 0;
  bool protectedPath = false;
  std::string padPin;
  int pinTriesLeft = -1;  // -1: the PIN never locks
  bool pinLocked = false;
  std::vector<CK_ATTRIBUTE_TYPE> hiddenAttributes;
  int alwaysAuthenticate = -1;  // -1: as the backend says
  std::string serial;           // empty: as the backend says
  // Borrowed from the caller, so it must be cleared before the dialog is destroyed.
  Carvello::Core::SPEDlgImpl* coreDialog = nullptr;
};

// A function-local static is built on first use, so exports can reach it without depending on
// initialisation order.
State& S() {
  static State state;
  return state;
}

std::string Hex(const void* data, CK_ULONG length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  auto bytes = static_cast<const unsigned char*>(data);
  // The high half of a byte comes first, so 0x3a becomes "3a". Null data gives an empty string
  // whatever the length, which covers template entries without a value.
  for (CK_ULONG i = 0; bytes && i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void Record(const std::string& line) { S().calls.push_back(line); }

// Answers an injected result for this call of the function, or 0 to forward.
CK_RV Injected(const char* function) {
  auto& injections = S().injections;
  // Only the first entry for the function is considered on each call, so several entries take
  // effect in the order they were added. With (skip 1, A) followed by (skip 0, B), the first call
  // is forwarded, the second answers A and the third answers B.
  for (auto it = injections.begin(); it != injections.end(); ++it) {
    if (it->function != function) continue;
    if (it->skip > 0) {
      --it->skip;
      return CKR_OK;
    }
    // The result is copied out first because erase invalidates the iterator.
    CK_RV rv = it->rv;
    injections.erase(it);
    return rv;
  }
  return CKR_OK;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no terminator.
// "Gemalto" in the 32-byte manufacturer field is 7 characters and 25 blanks; text longer than the
// field is cut, and empty text leaves it blank.
void PadText(unsigned char* field, size_t width, const char* text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

CK_RV Initialize(void* args) {
  Record("C_Initialize");
  // CKR_OK is 0, so only an injected error ends the call here. Recording comes first so that calls
  // answered by an injection still appear in the log.
  if (CK_RV rv = Injected("C_Initialize")) return rv;
  return S().backend->C_Initialize(args);
}

CK_RV Finalize(void* reserved) {
  Record("C_Finalize");
  if (CK_RV rv = Injected("C_Finalize")) return rv;
  return S().backend->C_Finalize(reserved);
}

CK_RV GetInfo(CK_INFO* info) {
  Record("C_GetInfo");
  if (CK_RV rv = Injected("C_GetInfo")) return rv;
  CK_RV rv = S().backend->C_GetInfo(info);
  if (rv != CKR_OK || !info) return rv;
  // The backend has filled the structure by now, so fields not replaced keep its values. Cases 2
  // and 4 replace the manufacturer alone and keep the backend's library description.
  switch (S().identity) {
    case 1:
      PadText(info->manufacturerID, sizeof info->manufacturerID, "Q. OR");
      PadText(info->libraryDescription, sizeof info->libraryDescription, "Q.OR Carvello PKCS#11 Library");
      break;
    case 2:
      PadText(info->manufacturerID, sizeof info->manufacturerID, "Gemalto");
      break;
    case 3:
      PadText(info->manufacturerID, sizeof info->manufacturerID, "Q. OR");
      PadText(info->libraryDescription, sizeof info->libraryDescription, "Q.OR Other Library");
      break;
    case 4:
      PadText(info->manufacturerID, sizeof info->manufacturerID, "");
      break;
    default:
      break;
  }
  return rv;
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID* slots, CK_ULONG* count) {
  Record(std::string("C_GetSlotList present=") + std::to_string(present) + (slots ? " list" : " null"));
  CK_RV injected = Injected("C_GetSlotList");
  // The marker is translated into a successful empty answer, so the caller sees CKR_OK and a count
  // of 0.
  if (injected == kNoSlots && count) {
    *count = 0;
    return CKR_OK;
  }
  if (injected == CKR_BUFFER_TOO_SMALL && count) {
    // A slot "appears" between the count query and the fetch.
    CK_ULONG real = 0;
    // Asking the backend directly keeps this extra query out of the log. With 3 real slots the
    // caller is told 4 and CKR_BUFFER_TOO_SMALL, as if its buffer had just become too short.
    S().backend->C_GetSlotList(present, nullptr, &real);
    *count = real + 1;
    return injected;
  }
  if (injected) return injected;
  return S().backend->C_GetSlotList(present, slots, count);
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
  Record("C_GetSlotInfo");
  if (CK_RV rv = Injected("C_GetSlotInfo")) return rv;
  return S().backend->C_GetSlotInfo(slot, info);
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  Record("C_GetTokenInfo");
  if (CK_RV rv = Injected("C_GetTokenInfo")) return rv;
  CK_RV rv = S().backend->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK || !info) return rv;
  // Flags are added to those of the backend and none is taken away, so a token that really is
  // locked still shows it.
  if (S().protectedPath) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  if (S().pinLocked) info->flags |= CKF_USER_PIN_LOCKED;
  if (!S().serial.empty()) PadText(info->serialNumber, sizeof info->serialNumber, S().serial.c_str());
  return rv;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
  // Flags are written in decimal: a read-write serial session (2 and 4) gives flags=6. The
  // callback mark appears if either the application pointer or the notify function is set.
  Record("C_OpenSession flags=" + std::to_string(flags) + (app || notify ? " callback" : ""));
  if (CK_RV rv = Injected("C_OpenSession")) return rv;
  return S().backend->C_OpenSession(slot, flags, app, notify, session);
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
  Record("C_CloseSession");
  CK_RV injected = Injected("C_CloseSession");
  // The backend closes the session even when an error is injected. A session left open would keep
  // the token's login state alive for whatever runs next.
  CK_RV rv = S().backend->C_CloseSession(session);
  return injected ? injected : rv;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
  Record("C_GetSessionInfo");
  if (CK_RV rv = Injected("C_GetSessionInfo")) return rv;
  return S().backend->C_GetSessionInfo(session, info);
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char* pin, CK_ULONG length) {
  Record("C_Login user=" + std::to_string(user) + (pin ? " pin=" + Hex(pin, length) : " pin=null") +
         " len=" + std::to_string(length));
  if (CK_RV rv = Injected("C_Login")) return rv;
  // The simulated lock applies to the normal user only and answers without reaching the backend,
  // whose own PIN state stays as it was.
  if (user == CKU_USER && S().pinLocked) return CKR_PIN_LOCKED;
  CK_RV rv;
  // A null PIN stands for entry at the reader. It is replaced only when the protected path is on
  // and a pad PIN is set; otherwise the null goes to the backend unchanged.
  if (!pin && S().protectedPath && !S().padPin.empty()) {
    // The reader's keypad "collects" the PIN.
    rv = S().backend->C_Login(session, user, reinterpret_cast<unsigned char*>(S().padPin.data()),
                              S().padPin.size());
  } else {
    rv = S().backend->C_Login(session, user, pin, length);
  }
  // A negative counter switches the counting off, and logins of other user types do not count.
  if (user == CKU_USER && S().pinTriesLeft >= 0) {
    // With 3 tries, the third wrong PIN brings the counter to 0 and sets the lock, yet that call
    // still answers CKR_PIN_INCORRECT. CKR_PIN_LOCKED comes from the next login on. A correct PIN
    // does not restore the counter.
    if (rv == CKR_PIN_INCORRECT && --S().pinTriesLeft == 0) {
      S().pinLocked = true;
    }
  }
  return rv;
}

CK_RV Logout(CK_SESSION_HANDLE session) {
  Record("C_Logout");
  if (CK_RV rv = Injected("C_Logout")) return rv;
  return S().backend->C_Logout(session);
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                        CK_ULONG count) {
  // Only the first template entry is logged, and the guard on count avoids reading an empty
  // template.
  Record("C_GetAttributeValue type=" + std::to_string(count ? templ[0].type : 0) +
         (count && templ[0].pValue ? " value" : " null"));
  if (CK_RV rv = Injected("C_GetAttributeValue")) return rv;
  // Hiding works for queries of a single attribute. A template with several entries goes to the
  // backend unchanged, even if it names a hidden type.
  if (count == 1) {
    for (CK_ATTRIBUTE_TYPE hidden : S().hiddenAttributes) {
      if (templ[0].type == hidden) {
        // PKCS#11 marks an attribute that cannot be given by this length as well as by the error
        // code, so callers checking either one see it as absent.
        templ[0].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
      }
    }
  }
  CK_RV rv = S().backend->C_GetAttributeValue(session, object, templ, count);
  // The override needs a successful fetch with a value buffer. A size query passes unchanged, and
  // so does an error from a backend that lacks the attribute.
  if (rv == CKR_OK && count == 1 && templ[0].type == CKA_ALWAYS_AUTHENTICATE && templ[0].pValue &&
      S().alwaysAuthenticate >= 0) {
    *static_cast<CK_BBOOL*>(templ[0].pValue) = S().alwaysAuthenticate ? CK_TRUE : CK_FALSE;
  }
  return rv;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count) {
  std::string line = "C_FindObjectsInit count=" + std::to_string(count);
  // Each search criterion is added as type=value, so a search for CKA_ID 01 is logged as 258=01.
  for (CK_ULONG i = 0; i < count; ++i) {
    line += " " + std::to_string(templ[i].type) + "=" + Hex(templ[i].pValue, templ[i].ulValueLen);
  }
  Record(line);
  if (CK_RV rv = Injected("C_FindObjectsInit")) return rv;
  return S().backend->C_FindObjectsInit(session, templ, count);
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* found) {
  CK_RV injected = Injected("C_FindObjects");
  // An injected error leaves the output handles and the count untouched.
  CK_RV rv = injected ? injected : S().backend->C_FindObjects(session, objects, max, found);
  // Recorded after the call, unlike in most of the wrappers, because the number found is known
  // only then. A failed call is logged as found=0.
  Record("C_FindObjects max=" + std::to_string(max) +
         " found=" + std::to_string(rv == CKR_OK && found ? *found : 0));
  return rv;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
  Record("C_FindObjectsFinal");
  if (CK_RV rv = Injected("C_FindObjectsFinal")) return rv;
  return S().backend->C_FindObjectsFinal(session);
}

// CKM_RSA_PKCS without a parameter gives "1 param= paramlen=0". The length is written separately
// because a null parameter gives empty hex text even when its length is not 0.
std::string MechanismText(const CK_MECHANISM* mechanism) {
  if (!mechanism) return "null";
  return std::to_string(mechanism->mechanism) +
         " param=" + Hex(mechanism->pParameter, mechanism->ulParameterLen) +
         " paramlen=" + std::to_string(mechanism->ulParameterLen);
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  Record("C_SignInit mech=" + MechanismText(mechanism));
  if (CK_RV rv = Injected("C_SignInit")) return rv;
  return S().backend->C_SignInit(session, mechanism, key);
}

CK_RV Sign(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG length, unsigned char* signature,
           CK_ULONG* signatureLength) {
  // A null signature pointer is the PKCS#11 way to ask for the length, so the last word tells a
  // size query from the signing itself.
  Record(std::string("C_Sign datalen=") + std::to_string(length) + (signature ? " buffer" : " null"));
  if (CK_RV rv = Injected("C_Sign")) return rv;
  return S().backend->C_Sign(session, data, length, signature, signatureLength);
}

CK_RV SignFinal(CK_SESSION_HANDLE session, unsigned char* signature, CK_ULONG* length) {
  // The line includes the result, so it can be written only once the result is known, whether
  // injected or from the backend.
  if (CK_RV rv = Injected("C_SignFinal")) {
    Record(std::string("C_SignFinal") + (signature ? " buffer" : " null") + " rv=" + std::to_string(rv));
    return rv;
  }
  CK_RV rv = S().backend->C_SignFinal(session, signature, length);
  Record(std::string("C_SignFinal") + (signature ? " buffer" : " null") + " rv=" + std::to_string(rv));
  return rv;
}

CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  std::string line = "C_DecryptInit mech=" + MechanismText(mechanism);
  if (mechanism && mechanism->mechanism == CKM_RSA_PKCS_OAEP && mechanism->pParameter) {
    // The raw bytes of this structure include a pointer that can differ between runs. The separate
    // fields give tests stable text to compare.
    auto params = static_cast<CK_RSA_PKCS_OAEP_PARAMS*>(mechanism->pParameter);
    line += " hash=" + std::to_string(params->hashAlg) + " mgf=" + std::to_string(params->mgf) +
            " source=" + std::to_string(params->source) + (params->pSourceData ? " data" : " nodata") +
            " datalen=" + std::to_string(params->ulSourceDataLen);
  }
  Record(line);
  if (CK_RV rv = Injected("C_DecryptInit")) return rv;
  return S().backend->C_DecryptInit(session, mechanism, key);
}

CK_RV Decrypt(CK_SESSION_HANDLE session, unsigned char* data, CK_ULONG length, unsigned char* out,
              CK_ULONG* outLength) {
  Record(std::string("C_Decrypt datalen=") + std::to_string(length) + (out ? " buffer" : " null"));
  if (CK_RV rv = Injected("C_Decrypt")) return rv;
  return S().backend->C_Decrypt(session, data, length, out, outLength);
}

CK_RV DecryptFinal(CK_SESSION_HANDLE session, unsigned char* out, CK_ULONG* length) {
  // The length is read before the backend overwrites it, so the log shows the buffer size the
  // caller offered.
  Record("C_DecryptFinal len=" + std::to_string(length ? *length : 0));
  if (CK_RV rv = Injected("C_DecryptFinal")) return rv;
  return S().backend->C_DecryptFinal(session, out, length);
}

// Loads the real module and builds the forwarding table. The wrappers use the backend pointer
// without checking it, so this must have succeeded before any of them runs.
bool LoadBackend() {
  State& s = S();
  if (s.backend) return true;
  const char* path = std::getenv("MRV_TEST_BACKEND_MODULE");
  // An empty variable counts as unset and falls back to the path given at build time.
  if (!path || !*path) path = MRV_TEST_BACKEND_DEFAULT;
  // RTLD_LOCAL keeps the backend's PKCS#11 names out of the global symbol scope, and RTLD_NOW
  // makes unresolved functions fail here rather than in a later call.
  s.backendHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!s.backendHandle) return false;
  auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(dlsym(s.backendHandle, "C_GetFunctionList"));
  if (!get || get(&s.backend) != CKR_OK || !s.backend) return false;
  // The copy must come before the replacements, or it would overwrite them. The backend's own
  // table stays unchanged, since wrappers call through it and would otherwise call themselves.
  // Entries not replaced below, such as C_SignUpdate, go straight to the backend and are not
  // recorded.
  s.list = *s.backend;
  s.list.C_Initialize = Initialize;
  s.list.C_Finalize = Finalize;
  s.list.C_GetInfo = GetInfo;
  s.list.C_GetSlotList = GetSlotList;
  s.list.C_GetSlotInfo = GetSlotInfo;
  s.list.C_GetTokenInfo = GetTokenInfo;
  s.list.C_OpenSession = OpenSession;
  s.list.C_CloseSession = CloseSession;
  s.list.C_GetSessionInfo = GetSessionInfo;
  s.list.C_Login = Login;
  s.list.C_Logout = Logout;
  s.list.C_GetAttributeValue = GetAttributeValue;
  s.list.C_FindObjectsInit = FindObjectsInit;
  s.list.C_FindObjects = FindObjects;
  s.list.C_FindObjectsFinal = FindObjectsFinal;
  s.list.C_SignInit = SignInit;
  s.list.C_Sign = Sign;
  s.list.C_SignFinal = SignFinal;
  s.list.C_DecryptInit = DecryptInit;
  s.list.C_Decrypt = Decrypt;
  s.list.C_DecryptFinal = DecryptFinal;
  return true;
}

}  // namespace

MRV_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  // Guards the first load, so that two callers cannot both build the table.
  std::lock_guard<std::recursive_mutex> guard(S().lock);
  if (!list) return CKR_ARGUMENTS_BAD;
  if (!LoadBackend()) return CKR_GENERAL_ERROR;
  *list = &S().list;
  return CKR_OK;
}

MRV_EXPORT CK_RV C_GetSlotListEx(CK_BBOOL present, CK_SLOT_ID* slots, CK_ULONG* count,
                                 unsigned int extended) {
  // The extended flag is only recorded; the backend gives the same list either way.
  Record(std::string("C_GetSlotListEx present=") + std::to_string(present) + (slots ? " list" : " null") +
         " extended=" + std::to_string(extended));
  CK_RV injected = Injected("C_GetSlotListEx");
  if (injected == kNoSlots && count) {
    *count = 0;
    return CKR_OK;
  }
  // Other injected results go back with the count untouched, unlike CKR_BUFFER_TOO_SMALL in
  // C_GetSlotList.
  if (injected) return injected;
  // Calling the backend rather than the wrapper keeps a C_GetSlotList line out of the log and
  // leaves that function's injections unused.
  return S().backend->C_GetSlotList(present, slots, count);
}

#ifndef MRV_TEST_NO_PSEUDO_LOGIN
MRV_EXPORT CK_RV C_PINPadPseudoLogin(CK_SESSION_HANDLE session) {
  Record("C_PINPadPseudoLogin");
  if (CK_RV rv = Injected("C_PINPadPseudoLogin")) return rv;
  // The stored pad PIN is used whether or not the protected path is on. Going directly to the
  // backend adds no C_Login line and bypasses the simulated tries and lock.
  return S().backend->C_Login(session, CKU_USER, reinterpret_cast<unsigned char*>(S().padPin.data()),
                              S().padPin.size());
}
#endif

#ifndef MRV_TEST_NO_CORE_DIALOG
MRV_EXPORT void C_SetCorePINPadDialog(Carvello::Core::SPEDlgImpl* dialog) {
  Record(std::string("C_SetCorePINPadDialog ") + (dialog ? "set" : "null"));
  S().coreDialog = dialog;
}
#endif

// Test controls.
MRV_EXPORT void mrvtest_reset() {
  // The backend and the forwarding table are left alone, so function lists already handed out stay
  // usable. Open sessions and logins in the backend are not touched either.
  State& s = S();
  s.calls.clear();
  s.injections.clear();
  s.identity = 0;
  s.protectedPath = false;
  s.padPin.clear();
  s.pinTriesLeft = -1;
  s.pinLocked = false;
  s.hiddenAttributes.clear();
  s.alwaysAuthenticate = -1;
  s.coreDialog = nullptr;
  s.serial.clear();
}

// Null and empty text both bring back the backend's serial number.
MRV_EXPORT void mrvtest_set_serial(const char* serial) { S().serial = serial ? serial : ""; }

MRV_EXPORT void mrvtest_clear_calls() { S().calls.clear(); }

MRV_EXPORT const char* mrvtest_calls() {
  State& s = S();
  // The text is rebuilt here, so a returned pointer is good only until the next call of this
  // function. Clearing the calls does not affect it.
  s.callText.clear();
  for (const auto& line : s.calls) s.callText += line + "\n";
  return s.callText.c_str();
}

// The function's call after `skip` forwarded calls answers rv without reaching the backend
// (C_CloseSession still closes the real session).
MRV_EXPORT void mrvtest_inject(const char* function, int skip, CK_RV rv) {
  S().injections.push_back({function, skip, rv});
}

// 0 pass-through, 1 Carvello, 2 Gemalto, 3 "Q. OR" with another description, 4 blank manufacturer.
MRV_EXPORT void mrvtest_set_identity(int identity) { S().identity = identity; }

MRV_EXPORT void mrvtest_set_pin_pad(int on, const char* padPin) {
  // Turning the pad on without a PIN still sets the token flag, but a null-PIN login then reaches
  // the backend as null.
  S().protectedPath = on != 0;
  S().padPin = padPin ? padPin : "";
}

MRV_EXPORT void mrvtest_set_pin_tries(int tries) {
  // Setting the tries also lifts an earlier simulated lock, and -1 turns the counting off.
  S().pinTriesLeft = tries;
  S().pinLocked = false;
}

// Hidden types add up until the next reset.
MRV_EXPORT void mrvtest_hide_attribute(CK_ATTRIBUTE_TYPE type) { S().hiddenAttributes.push_back(type); }

// A negative value restores the backend's answer, 0 forces false and a positive value forces true.
MRV_EXPORT void mrvtest_set_always_authenticate(int value) { S().alwaysAuthenticate = value; }

MRV_EXPORT int mrvtest_core_dialog_show(int kind) {
  // The -1 shows that no dialog is registered; otherwise the dialog's own result is passed on.
  if (!S().coreDialog) return -1;
  return S().coreDialog->Show(kind, nullptr, nullptr);
}

MRV_EXPORT int mrvtest_core_dialog_hide() {
  if (!S().coreDialog) return -1;
  S().coreDialog->Hide();
  // Zero says only that a dialog was registered and its Hide was called.
  return 0;
}
