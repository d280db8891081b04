#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QORCrypt2/src/pkcs/Pkcs11KeyContext.h"
#include "certmgr/Objects.h"
#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// The common part of a token key: its key object and the holder of the last failure
// of its OpenSSL callbacks, both in a context shared with the clones and with the
// OpenSSL key's ex data.
class Pkcs11Key {
 public:
  virtual ~Pkcs11Key();
  Pkcs11Key(const Pkcs11Key&) = delete;
  Pkcs11Key& operator=(const Pkcs11Key&) = delete;

  // A copy of a key object (see CopyKeyObject); null for null or another kind of object.
  virtual std::unique_ptr<QORCertMgrc::KeyObject> CloneKeyObject(const QORCertMgrc::Object* object) const;
  // Throws a copy of the exception the last failed callback left, if any.
  void RethrowIfSet() const;

  ExceptionHolder& GetExceptionHolder() const { return context_->holder; }
  const QORCertMgrc::KeyObject* GetKeyObject() const { return context_->keyObject.get(); }
  const std::shared_ptr<Pkcs11KeyContext>& GetContext() const { return context_; }

 protected:
  explicit Pkcs11Key(const QORCertMgrc::KeyObject* object);
  explicit Pkcs11Key(std::shared_ptr<Pkcs11KeyContext> context) : context_(std::move(context)) {}

  std::shared_ptr<Pkcs11KeyContext> context_;
};

// One login-operation-logout sequence on the PKCS#11 manager's selected card with the
// private-key object that belongs to keyObject. A failing logout is logged and
// neither hides the result nor the operation's exception.
qorstd::QORArray<unsigned char> TokenSignRsa(const QORCertMgrc::KeyObject* keyObject,
                                             const std::string& hashName,
                                             const std::vector<unsigned char>& digest, int padding);
// A raw RSA operation (CKM_RSA_X_509) on a block OpenSSL has already padded (PSS).
qorstd::QORArray<unsigned char> TokenSignRsaRaw(const QORCertMgrc::KeyObject* keyObject,
                                                const std::vector<unsigned char>& block);
qorstd::QORArray<unsigned char> TokenDecryptRsa(const QORCertMgrc::KeyObject* keyObject,
                                                const std::vector<unsigned char>& input, int padding);
qorstd::QORArray<unsigned char> TokenSignEc(const QORCertMgrc::KeyObject* keyObject,
                                            const std::vector<unsigned char>& digest);

// The DER DigestInfo prefix of a hash ("SHA1", "SHA224", "SHA256", "SHA384", "SHA512",
// "MD4", "MD5"; RFC 8017, 9.2 note 1); empty for other names.
std::vector<unsigned char> DigestInfoPrefix(const std::string& hashName);

}  // namespace QORCrypt2Lib
