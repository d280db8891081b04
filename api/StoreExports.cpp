// Certificate store exports: open, close, list, search and hash-algorithm test.

#include <memory>

#include "MorvaneExt.h"
#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/X509MemoryStore.h"
#include "QORCrypt2/src/pkcs/X509Pkcs11Store.h"
#include "QORCrypt2/src/pkcs/X509WinCardStore.h"
#include "QORCrypt2/src/pkcs/X509WinStore.h"
#include "api/Base64Data.h"
#include "api/CertificateLoad.h"
#include "api/ExceptionMapper.h"
#include "api/ResultBuffers.h"
#include "api/ResultCodes.h"
#include "api/StoreHandle.h"
#include "foundation/qorstd/Convert.h"

using namespace MrvApi;

namespace {

// The provider name and type go together into the X509WinStore constructor, and
// MrvOpenWinCertStore is their one user.
constexpr const wchar_t* kSystemStoreProvider = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr int kSystemStoreProviderType = 24;
// Both flag sets carry the bit 0x4000 and differ in the upper part, 0x10000 against 0x20000.
// MrvOpenWinCertStore hands exactly one of them to Open().
constexpr std::uint32_t kCurrentUserExisting = 0x14000;
constexpr std::uint32_t kLocalMachineExisting = 0x24000;
// Thrown when a store object's Open() returns false, so that a refusal reaches Guarded as an
// exception, just as a failure inside a constructor does.
constexpr std::int32_t kOpenRefused = 100;

// Registers the record built by make and stores the handle; nothing is stored on failure.
template <typename Make>
std::int32_t OpenStore(MrvStoreHandle** out, const ExceptionMap& map, Make&& make) {
  return Guarded(map, [&] {
    // The record is built first, registered next and written to the caller's variable last. An
    // exception from either earlier step therefore leaves that variable as it was.
    std::shared_ptr<StoreRecord> record = make();
    *out = RegisterHandle<MrvStoreHandle>(std::move(record));
    return kOk;
  });
}

// Shared body of the two search exports, with pem choosing the parser. For PEM the length is not
// used: the caller passes 0, which gets past the length check, and the text has to end with its
// own terminator.
std::int32_t FindIn(MrvStoreHandle* store, const void* data, std::int32_t length, bool pem, std::int32_t mode,
                    std::int32_t startIndex, std::int32_t** index) {
  // The handle is judged before the other arguments, so a dead handle together with null data
  // gives kInvalidHandle, not kInvalidParameter. The lock is held until the function returns, and
  // the references Find works on stay valid that long.
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (data == nullptr || length < 0) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] {
    const QORCrypt2Lib::X509Certificate certificate =
        pem ? LoadCertificatePem(static_cast<const char*>(data)) : LoadCertificateDer(data, length);
    // The mode is passed on unchecked; Find answers kNotFound for one it does not know.
    const StoreRecord::FindResult found = handle->Find(certificate, mode, startIndex);
    switch (found.outcome) {
      case StoreRecord::FindResult::kFound:
        // A null index turns the search into a plain presence test: kOk says there is a match, and
        // no position is given out.
        return index != nullptr ? ReturnIndex(found.index, index) : kOk;
      // Success without a position. The caller's pointer is set to null here, so it must be tested
      // before it is followed, even after kOk.
      case StoreRecord::FindResult::kPresentWithoutIndex:
        if (index != nullptr) *index = nullptr;
        return kOk;
      default:
        // The index variable is not written on this path, so after kNotFound it still holds
        // whatever the caller had in it.
        return kNotFound;
    }
  });
}

}  // namespace

MRV_API int32_t MrvOpenMemCertStore(const char* pkcs12, const wchar_t* password, MrvStoreHandle** store) {
  // The null tests stand before IsUnicodeText, so that it is not handed a null password. A
  // container without a password needs an empty string here, because null is refused.
  if (pkcs12 == nullptr || password == nullptr || store == nullptr || !qorstd::IsUnicodeText(password))
    return kInvalidParameter;
  return OpenStore(store, kStoreOpen, [&] {
    // The decoded data lives only while the store is built, and is wiped then.
    const platform::SecretBytes data = DecodeBase64Secret(pkcs12);
    auto memory =
        std::make_unique<QORCrypt2Lib::X509MemoryStore>(data.data(), static_cast<int>(data.size()), password);
    return std::make_shared<StoreRecord>(kStoreMemory, std::move(memory));
  });
}

MRV_API int32_t MrvOpenMemCertStorePem(const char* pem, MrvStoreHandle** store) {
  if (pem == nullptr || store == nullptr) return kInvalidParameter;
  return OpenStore(store, kStoreOpen, [&] {
    return std::make_shared<StoreRecord>(kStoreMemory, std::make_unique<QORCrypt2Lib::X509MemoryStore>(pem));
  });
}

MRV_API int32_t MrvOpenWinCertStore(const wchar_t* storeName, int32_t localMachine, MrvStoreHandle** store) {
  if (storeName == nullptr || store == nullptr || !qorstd::IsUnicodeText(storeName)) return kInvalidParameter;
  return OpenStore(store, kStoreOpen, [&] {
    auto system =
        std::make_unique<QORCrypt2Lib::X509WinStore>(kSystemStoreProvider, kSystemStoreProviderType);
    // Any non-zero localMachine selects the machine-wide flags, not just 1.
    if (!system->Open(storeName, localMachine == 0 ? kCurrentUserExisting : kLocalMachineExisting))
      QORCrypt2Lib::ThrowCryptException(kOpenRefused, L"X509WinStore::Open() failed.");
    // The name is kept in the record because the constructor filters by it: under L"REQUEST"
    // self-signed certificates stay in the list, under other names they are dropped.
    return std::make_shared<StoreRecord>(kStoreSystem, std::move(system), storeName, localMachine);
  });
}

MRV_API int32_t MrvOpenWinCardCertStore(MrvStoreHandle** store) {
  if (store == nullptr) return kInvalidParameter;
  return OpenStore(store, kStoreOpen, [] {
    auto cards = std::make_unique<QORCrypt2Lib::X509WinCardStore>();
    if (!cards->Open(L""))
      QORCrypt2Lib::ThrowCryptException(kOpenRefused, L"X509WinCardStore::Open() failed.");
    return std::make_shared<StoreRecord>(kStoreCards, std::move(cards));
  });
}

MRV_API int32_t MrvOpenPkcs11CertStore(MrvStoreHandle** store) {
  if (store == nullptr) return kInvalidParameter;
  return OpenStore(store, kPkcs11StoreOpen, [] {
    auto tokens = std::make_unique<QORCrypt2Lib::X509Pkcs11Store>();
    if (!tokens->Open()) QORCrypt2Lib::ThrowCryptException(kOpenRefused, L"X509Pkcs11Store::Open() failed.");
    return std::make_shared<StoreRecord>(kStorePkcs11, std::move(tokens));
  });
}

MRV_API int32_t MrvCloseCertStore(MrvStoreHandle* store) {
  // The record goes when the last call still using it ends.
  return HandleRegistry::Instance().Remove(store, HandleKind::kStore) ? kOk : kInvalidHandle;
}

// Counts the filtered list, not the whole store, so valid indexes for the other exports run from 0
// to count - 1. The list is fixed at opening, which keeps the count good until the store is
// closed.
MRV_API int32_t MrvGetCountCertificates(MrvStoreHandle* store, uint32_t* count) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (count == nullptr) return kInvalidParameter;
  *count = static_cast<uint32_t>(handle->GetCertificates().size());
  return kOk;
}

MRV_API int32_t MrvGetCertificateDer(MrvStoreHandle* store, int32_t index, char** der, int32_t* length) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (der == nullptr || length == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] {
    // At() throws for an index outside the list, so the call has to stay inside the guarded body,
    // where the exception becomes a result code.
    const qorstd::QORByteArray bytes = handle->At(index).Export();
    return ReturnBytes(bytes.GetData(), bytes.size(), der, length);
  });
}

MRV_API int32_t MrvGetCertificatePem(MrvStoreHandle* store, int32_t index, char** pem) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (pem == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] { return ReturnText(handle->At(index).ExportPEM(), pem); });
}

// The new handle has its own registry entry and its own certificate. It stays usable after the
// store is closed and has to be released separately.
MRV_API int32_t MrvGetCertificate(MrvStoreHandle* store, int32_t index, MrvCertificateHandle** certificate) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  if (certificate == nullptr) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] {
    // A copy of its own, decoded again from the DER (no key travels with it).
    const qorstd::QORByteArray der = handle->At(index).Export();
    auto record =
        std::make_shared<CertificateRecord>(LoadCertificateDer(der.GetData(), static_cast<int>(der.size())));
    *certificate = RegisterHandle<MrvCertificateHandle>(std::move(record));
    return kOk;
  });
}

// To walk through several exact or twin matches, call again with the last position plus one. With
// matches at 2 and 5, start 0 gives 2, start 3 gives 5 and start 6 gives kNotFound.
MRV_API int32_t MrvFindCertificateDer(MrvStoreHandle* store, const char* der, int32_t length, int32_t mode,
                                      int32_t startIndex, int32_t** index) {
  return FindIn(store, der, length, false, mode, startIndex, index);
}

MRV_API int32_t MrvFindCertificatePem(MrvStoreHandle* store, const char* pem, int32_t mode,
                                      int32_t startIndex, int32_t** index) {
  return FindIn(store, pem, 0, true, mode, startIndex, index);
}

MRV_API int32_t MrvIsHashAlgorithmSupported(MrvStoreHandle* store, int32_t index, int32_t hashAlgorithm,
                                            int32_t* supported) {
  LockedHandle<StoreRecord> handle = LockHandle<StoreRecord>(store);
  if (!handle) return kInvalidHandle;
  // The sign of the index is tested here because the record looks at the index for system stores
  // only. For the other kinds an index past the end is not noticed and the answer is about the
  // store as a whole.
  if (supported == nullptr || index < 0) return kInvalidParameter;
  return Guarded(kCryptOnly, [&] {
    *supported = handle->IsHashAlgorithmSupported(index, hashAlgorithm) ? 1 : 0;
    return kOk;
  });
}
