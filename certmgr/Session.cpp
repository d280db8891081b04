/*
 * Runs one Cryptoki session: opening, login, object search and the start of sign and decrypt
 * operations. Open sets reader_ and handle_ together, Forget clears them together, and Functions
 * refuses to go on unless both are there. Check drops the session on a removed-token code before
 * the error is thrown. Searches collect all handles first and load the objects afterwards.
 * BeginSign and BeginDecrypt return operations that hold a pointer to this session, so it must
 * stay alive and in place while they run.
 */
#include "certmgr/Session.h"

#include "certmgr/AttributeArray.h"
#include "certmgr/CarvelloModule.h"
#include "certmgr/CheckRv.h"
#include "certmgr/Exceptions.h"
#include "certmgr/Objects.h"
#include "certmgr/Operations.h"
#include "certmgr/PKCS11Module.h"
#include "certmgr/Reader.h"
#include "foundation/qorstd/Convert.h"

namespace QORCertMgrc {

using Exceptions::InternalError;
using Exceptions::InvalidArgument;
using Extensions::Starcos::CarvelloModule;

bool IsRemovedTokenCode(CK_RV result) {
  return result == CKR_DEVICE_REMOVED || result == CKR_SESSION_CLOSED ||
         result == CKR_SESSION_HANDLE_INVALID || result == CKR_TOKEN_NOT_PRESENT;
}

// The source gives up the handle, so its destructor has nothing left to close.
Session::Session(Session&& other) noexcept : reader_(other.reader_), handle_(other.handle_) {
  other.Forget();
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    try {
      Close();
    } catch (...) {
      // The session being replaced is dropped either way.
    }
    reader_ = other.reader_;
    handle_ = other.handle_;
    other.Forget();
  }
  return *this;
}

Session::~Session() {
  try {
    Close();
  } catch (...) {
    // Destruction never throws.
  }
}

CK_FUNCTION_LIST* Session::Functions() const {
  if (reader_ == nullptr || handle_ == 0) throw Exceptions::InvalidOperation(L"Session is not open");
  return reader_->GetModule()->GetFunctionList();
}

PKCS11Module* Session::Module() const {
  if (reader_ == nullptr) throw Exceptions::InvalidOperation(L"Session is not open");
  return reader_->GetModule();
}

// Forgets before mapping, because the mapping may throw. No C_CloseSession is sent: the handle is
// gone with the token, and a later Close finds no reader and returns.
CK_RV Session::CheckRv(CK_RV result, int flag) {
  if (IsRemovedTokenCode(result)) Forget();
  return QORCertMgrc::CheckRv(result, flag);
}

void Session::Check(CK_RV result, const wchar_t* message) {
  if (result == CKR_OK) return;
  CK_RV rest = CheckRv(result, 1);
  if (rest != CKR_OK) throw InternalError(static_cast<std::int32_t>(rest), message);
}

void Session::Open(Reader* reader, bool readWrite) {
  if (reader == nullptr) throw InvalidArgument(0, L"reader == NULL", L"reader");
  // Cryptoki requires CKF_SERIAL_SESSION on every open, read-only or not.
  CK_FLAGS flags = readWrite ? (CKF_SERIAL_SESSION | CKF_RW_SESSION) : CKF_SERIAL_SESSION;
  CK_SESSION_HANDLE handle = 0;
  CK_RV rv = reader->GetModule()->GetFunctionList()->C_OpenSession(reader->GetSlotId(), flags, nullptr,
                                                                   nullptr, &handle);
  // A failing open leaves this session as it was.
  CheckRvOrThrow(rv, 1, L"Unhandled return value of C_OpenSession");
  reader_ = reader;
  handle_ = handle;
}

void Session::Close() {
  if (reader_ == nullptr) {
    Forget();
    return;
  }
  CK_RV rv = reader_->GetModule()->GetFunctionList()->C_CloseSession(handle_);
  // A removed token has already ended the session, so this counts as closed. Any other failure
  // keeps reader_ and handle_, and Close can be tried again.
  if (rv == CKR_OK || IsRemovedTokenCode(rv)) {
    Forget();
    return;
  }
  CK_RV rest = QORCertMgrc::CheckRv(rv, 1);
  throw InternalError(static_cast<std::int32_t>(rest), L"Unhandled return value of C_CloseSession");
}

// Gets a result code in one of three ways, clears the UTF-8 PIN, then maps the code. A PIN that
// cannot be converted becomes CKR_PIN_INVALID, so it is reported through the same mapping as a
// token's answer while no login call is made.
void Session::Login(CK_USER_TYPE userType, std::wstring_view pin) {
  CK_FUNCTION_LIST* functions = Functions();
  qorstd::WipedText utf8;
  bool pinIsText = true;
  try {
    utf8 = qorstd::FromWideWiped(pin, "UTF-8");
  } catch (const qorstd::TextConversionError&) {
    pinIsText = false;
  }
  PKCS11Module* module = Module();

  CK_RV rv;
  // Stays null for every user type but CKU_USER, so a security officer login goes through C_Login
  // even on a reader with a PIN pad.
  CarvelloModule* carvello = userType == CKU_USER ? module->GetExtension<CarvelloModule>() : nullptr;
  if (!pinIsText) {
    rv = CKR_PIN_INVALID;  // never logged in with a PIN other than the one given
  } else if (carvello != nullptr &&
             (reader_->GetTokenInfo().flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
    // Only the handle is passed on; pin plays no part on this path.
    rv = carvello->PINPadPseudoLogin(handle_);
  } else {
    auto* bytes = reinterpret_cast<CK_UTF8CHAR_PTR>(utf8.data());
    rv = functions->C_Login(handle_, userType, utf8.empty() ? nullptr : bytes, utf8.size());
  }
  // Cleared ahead of the mapping below, which may throw.
  utf8.clear();

  // For a security officer login on this vendor's module, this answer is reported as a wrong PIN.
  if (userType == CKU_SO && rv == CKR_USER_NOT_LOGGED_IN && module->IsGemaltoModule()) {
    rv = CKR_PIN_INCORRECT;
  } else if (IsRemovedTokenCode(rv)) {
    Forget();
  }
  // The flag is the user type here, 0 for CKU_SO and 1 for CKU_USER; the other checks in this
  // class pass 1.
  CK_RV rest = QORCertMgrc::CheckRv(rv, static_cast<int>(userType));
  if (rest != CKR_OK)
    throw InternalError(static_cast<std::int32_t>(rest), L"Unhandled return value of C_Login");
}

void Session::Logout() { Check(Functions()->C_Logout(handle_), L"Unhandled return value of C_Logout"); }

SessionInfo Session::GetSessionInfo() {
  CK_SESSION_INFO info{};
  Check(Functions()->C_GetSessionInfo(handle_, &info), L"Unhandled return value of C_GetSessionInfo");
  return SessionInfo{info.slotID, info.state, info.flags, info.ulDeviceError};
}

// Appends to handles without clearing it, which lets FindObjects gather several classes in one
// list. An empty template matches every object the session can see.
void Session::FindObjectHandles(const std::vector<AttributeBase*>& attributeTemplate,
                                std::vector<CK_OBJECT_HANDLE>& handles) {
  CK_FUNCTION_LIST* functions = Functions();
  {
    // Released right after the call, whatever its result.
    AttributeArray array(attributeTemplate);
    Check(functions->C_FindObjectsInit(handle_, array.Data(), array.Count()),
          L"Unhandled return value of C_FindObjectsInit");
  }
  constexpr CK_ULONG kBatch = 10;
  const wchar_t* findMessage = L"Unhandled return value of C_FindObjects";
  std::size_t collected = 0;
  for (;;) {
    // With 23 matches and full batches the rounds bring 10, 10, 3 and then 0, which ends the loop.
    CK_OBJECT_HANDLE batch[kBatch] = {};
    CK_ULONG found = 0;
    Check(functions->C_FindObjects(handle_, batch, kBatch, &found), findMessage);
    if (found == 0) break;
    // A token that reports more than it was asked for, or never stops, is faulty.
    if (found > kBatch || (collected += found) > kMaxFoundObjects) {
      // Ended before the throw, since a session runs one search at a time and the next
      // C_FindObjectsInit would be refused. Throwing here also keeps the insert below from reading
      // past batch.
      functions->C_FindObjectsFinal(handle_);
      throw InternalError(0, findMessage);
    }
    handles.insert(handles.end(), batch, batch + found);
  }
  Check(functions->C_FindObjectsFinal(handle_), L"Unhandled return value of C_FindObjectsFinal");
}

// Keeps the order of handles. If one load throws, the objects loaded so far are destroyed and the
// caller gets no partial list.
std::vector<std::unique_ptr<Object>> Session::LoadAll(const std::vector<CK_OBJECT_HANDLE>& handles) {
  std::vector<std::unique_ptr<Object>> objects;
  objects.reserve(handles.size());
  for (CK_OBJECT_HANDLE handle : handles) objects.push_back(ObjectLoader::Load(handle, this));
  return objects;
}

std::vector<std::unique_ptr<Object>> Session::FindObjects(
    const std::vector<AttributeBase*>& attributeTemplate) {
  std::vector<CK_OBJECT_HANDLE> handles;
  FindObjectHandles(attributeTemplate, handles);
  return LoadAll(handles);
}

// Flags 0x0A run two searches, certificates and then private keys, in table order. findAllObjects
// overrides the rest: 0x22 is one unrestricted search, so certificates are not listed twice. With
// 0 no search runs and the list is empty.
std::vector<std::unique_ptr<Object>> Session::FindObjects(unsigned int classFlags) {
  std::vector<CK_OBJECT_HANDLE> handles;
  if ((classFlags & findAllObjects) != 0) {
    FindObjectHandles({}, handles);
    return LoadAll(handles);
  }
  static constexpr struct {
    unsigned int flag;
    ObjectClass::Class objectClass;
  } kClasses[] = {{findDataObjects, ObjectClass::Data},
                  {findCertificates, ObjectClass::Certificate},
                  {findPublicKeys, ObjectClass::PublicKey},
                  {findPrivateKeys, ObjectClass::PrivateKey},
                  {findSecretKeys, ObjectClass::SecretKey}};
  EnumAttribute<ObjectClass::Class> classAttribute(CKA_CLASS);
  for (const auto& entry : kClasses) {
    if ((classFlags & entry.flag) == 0) continue;
    // One attribute serves all rounds, because FindObjectHandles builds its array anew on each
    // call.
    classAttribute.SetValue(entry.objectClass);
    FindObjectHandles({&classAttribute}, handles);
  }
  return LoadAll(handles);
}

// Key, mechanism and parameter are checked before the session is touched, so a bad argument never
// reaches the token.
SignOperation Session::BeginSign(CK_MECHANISM_TYPE mechanism, PrivateKey* key,
                                 MechanismParameter* parameter) {
  if (key == nullptr) throw InvalidArgument(0, L"key == NULL", L"key");
  const MechanismParameter* used = nullptr;
  switch (mechanism) {
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_ECDSA:
    case CKM_ECDSA_SHA1:
      // used stays null, so a parameter passed with one of these mechanisms is ignored.
      break;
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS:
      if (parameter == nullptr) {
        throw InvalidArgument(0, L"mechanismParam == NULL for mechanism with parameter", L"mechanismParam");
      }
      used = parameter;
      break;
    default:
      throw Exceptions::NotImplemented(L"Session::Sign mechanism");
  }
  CK_FUNCTION_LIST* functions = Functions();
  // Must live until C_SignInit has returned, because the mechanism owns the parameter block that
  // call reads.
  Mechanism built(mechanism, used);
  Check(functions->C_SignInit(handle_, built.Get(), key->GetHandle()),
        L"Unhandled return value of C_SignInit");
  // Reached only after a successful start, so a failed one leaves no operation to end.
  return SignOperation(this);
}

// Follows the order of BeginSign with two mechanisms. The OAEP block points at the source bytes
// inside parameter, so parameter must live until C_DecryptInit has returned.
DecryptOperation Session::BeginDecrypt(CK_MECHANISM_TYPE mechanism, PrivateKey* key,
                                       MechanismParameter* parameter) {
  if (key == nullptr) throw InvalidArgument(0, L"key must not be null", L"key");
  const MechanismParameter* used = nullptr;
  switch (mechanism) {
    case CKM_RSA_PKCS:
      break;
    case CKM_RSA_PKCS_OAEP:
      if (parameter == nullptr)
        throw InvalidArgument(0, L"RSA OAEP requires a mechanism param", L"mechParam");
      used = parameter;
      break;
    default:
      throw Exceptions::NotImplemented(L"En/Decryption mechanism");
  }
  CK_FUNCTION_LIST* functions = Functions();
  Mechanism built(mechanism, used);
  Check(functions->C_DecryptInit(handle_, built.Get(), key->GetHandle()),
        L"Unhandled return value of C_DecryptInit");
  return DecryptOperation(this);
}

}  // namespace QORCertMgrc
