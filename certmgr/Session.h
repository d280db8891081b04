#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "certmgr/Attribute.h"
#include "certmgr/Infos.h"
#include "certmgr/Pkcs11.h"

namespace QORCertMgrc {

class DecryptOperation;
class MechanismParameter;
class Object;
class PKCS11Module;
class PrivateKey;
class Reader;
class SignOperation;

// Class flags of Session::FindObjects.
enum ObjectClassFlags : unsigned int {
  findDataObjects = 0x01,
  findCertificates = 0x02,
  findPublicKeys = 0x04,
  findPrivateKeys = 0x08,
  findSecretKeys = 0x10,
  findAllObjects = 0x20,
};

// One PKCS#11 session on a reader. A call that answers a removed-token code closes
// the session before the answer is mapped to an exception. Every operation except
// Close, IsOpen and destruction needs an open session (InvalidOperation otherwise).
class Session {
 public:
  Session() = default;
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes an open session; never throws.
  ~Session();

  void Open(Reader* reader, bool readWrite);
  void Close();
  bool IsOpen() const { return handle_ != 0; }

  // An empty PIN goes to Cryptoki as no PIN (the reader or middleware collects it).
  void Login(CK_USER_TYPE userType, std::wstring_view pin);
  void Logout();
  SessionInfo GetSessionInfo();

  void FindObjectHandles(const std::vector<AttributeBase*>& attributeTemplate,
                         std::vector<CK_OBJECT_HANDLE>& handles);
  std::vector<std::unique_ptr<Object>> FindObjects(const std::vector<AttributeBase*>& attributeTemplate);
  std::vector<std::unique_ptr<Object>> FindObjects(unsigned int classFlags);

  SignOperation BeginSign(CK_MECHANISM_TYPE mechanism, PrivateKey* key, MechanismParameter* parameter);
  DecryptOperation BeginDecrypt(CK_MECHANISM_TYPE mechanism, PrivateKey* key, MechanismParameter* parameter);

  Reader* GetReader() const { return reader_; }
  CK_SESSION_HANDLE GetHandle() const { return handle_; }
  // The module's function list; InvalidOperation when the session is closed.
  CK_FUNCTION_LIST* Functions() const;
  PKCS11Module* Module() const;

  // Removed-token handling, then the result mapping of CheckRv.
  CK_RV CheckRv(CK_RV result, int flag);
  // CheckRv, then InternalError(result, message) for any other non-zero result.
  void Check(CK_RV result, const wchar_t* message);

  // Upper bound of the handles one search collects.
  static constexpr std::size_t kMaxFoundObjects = 100000;

 private:
  void Forget() {
    reader_ = nullptr;
    handle_ = 0;
  }
  void FindInto(std::vector<AttributeBase*> attributeTemplate, std::vector<CK_OBJECT_HANDLE>& handles);
  std::vector<std::unique_ptr<Object>> LoadAll(const std::vector<CK_OBJECT_HANDLE>& handles);

  Reader* reader_ = nullptr;
  CK_SESSION_HANDLE handle_ = 0;
};

// The answers after which a token is gone and the session with it.
bool IsRemovedTokenCode(CK_RV result);

}  // namespace QORCertMgrc
