/*
 * Ties a token key's context to its OpenSSL RSA or EC_KEY, so that code handed only the OpenSSL
 * key can find it again. Attach stores a heap-allocated shared_ptr in the key's ex-data slot and
 * ContextOf returns a counted copy of it. OpenSSL calls FreeSlot and DuplicateSlot when a key is
 * freed or copied.
 */
#include "QORCrypt2/src/pkcs/Pkcs11KeyContext.h"

namespace QORCrypt2Lib {
namespace {

using SharedContext = std::shared_ptr<Pkcs11KeyContext>;

void FreeSlot(void*, void* slot, CRYPTO_EX_DATA*, int, long, void*) {
  std::unique_ptr<SharedContext> owned(static_cast<SharedContext*>(slot));
}

int DuplicateSlot(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** slot, int, long, void*) {
  // On entry *slot still holds the source key's pointer; without a fresh copy both keys would
  // delete the same shared_ptr.
  if (slot == nullptr || *slot == nullptr) return 1;
  *slot = std::make_unique<SharedContext>(*static_cast<SharedContext*>(*slot)).release();
  return 1;
}

int RsaIndex() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, DuplicateSlot, FreeSlot);
  return index;
}

int EcIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, DuplicateSlot, FreeSlot);
  return index;
}

template <typename Object, typename Get, typename Set>
bool Attach(Object* object, int index, const SharedContext& context, Get get, Set set) {
  if (object == nullptr || index < 0) return false;
  auto slot = std::make_unique<SharedContext>(context);
  // Attaching again replaces the old reference: a context the caller alone holds goes from count 1
  // to 2, then to 3 with the second slot and back to 2 when previous is destroyed.
  std::unique_ptr<SharedContext> previous(static_cast<SharedContext*>(get(object, index)));
  if (set(object, index, slot.get()) != 1) {
    previous.release();  // still owned by the object
    return false;
  }
  slot.release();
  return true;
}

}  // namespace

bool AttachContext(RSA* rsa, const SharedContext& context) {
  return Attach(rsa, RsaIndex(), context, RSA_get_ex_data, RSA_set_ex_data);
}

bool AttachContext(EC_KEY* key, const SharedContext& context) {
  return Attach(key, EcIndex(), context, EC_KEY_get_ex_data, EC_KEY_set_ex_data);
}

SharedContext ContextOf(const RSA* rsa) {
  if (rsa == nullptr || RsaIndex() < 0) return nullptr;
  auto* slot = static_cast<SharedContext*>(RSA_get_ex_data(rsa, RsaIndex()));
  return slot != nullptr ? *slot : nullptr;
}

SharedContext ContextOf(const EC_KEY* key) {
  if (key == nullptr || EcIndex() < 0) return nullptr;
  auto* slot = static_cast<SharedContext*>(EC_KEY_get_ex_data(key, EcIndex()));
  return slot != nullptr ? *slot : nullptr;
}

}  // namespace QORCrypt2Lib
