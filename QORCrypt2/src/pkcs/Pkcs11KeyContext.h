#pragma once

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <memory>

#include "QORCrypt2/src/cms/ExceptionHolder.h"
#include "certmgr/Objects.h"

namespace QORCrypt2Lib {

// What the key callbacks need of a token key: its key object and the holder of the
// last callback failure. Shared by every key object over the same token key (clones
// included) and by the OpenSSL key's ex data, so a callback never reaches freed memory
// whichever of them goes first.
struct Pkcs11KeyContext {
  std::unique_ptr<QORCertMgrc::KeyObject> keyObject;
  ExceptionHolder holder;
};

// The ex-data slots are obtained from OpenSSL once per process; each slot holds a
// counted reference that OpenSSL releases with the RSA or EC_KEY (and copies with it).
bool AttachContext(RSA* rsa, const std::shared_ptr<Pkcs11KeyContext>& context);
bool AttachContext(EC_KEY* key, const std::shared_ptr<Pkcs11KeyContext>& context);
std::shared_ptr<Pkcs11KeyContext> ContextOf(const RSA* rsa);
std::shared_ptr<Pkcs11KeyContext> ContextOf(const EC_KEY* key);

}  // namespace QORCrypt2Lib
