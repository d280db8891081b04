/*
 * Forwards certificate store, signing, time stamp, cipher and digest operations to the Mrv exports
 * and turns their buffers, out-parameters and handles into C++ strings, numbers and lists. Where
 * an export answers with a text or an int32, the call usually goes in a lambda to TextResult or
 * FlagResult, which keep the release and write-on-success rules in one place. The shared state is
 * the pair mainStore_ and requestStore_, guarded by storesMutex_: opening a store closes the
 * earlier pair, ChooseStore reads the pair for each signature and private decryption, and Finalize
 * empties it. Without an opened store those exports are handed a null store.
 */
#include "extapi/MorvaneLib.h"

#include <cmath>
#include <limits>

#include "QORCrypt2/src/internal/CryptStartup.h"
#include "extapi/ResultCodes.h"
#include "extapi/TextHelpers.h"

namespace MrvxApi {
namespace {

// Calls a first-family export that returns a text through its last argument and copies the
// text (if any) into out, a string or a wiped one; the buffer goes back to the first family
// at once.
template <typename Text, typename Call>
std::int32_t TextResult(Text& out, Call&& call) {
  // Starts as null so that a call which sets no text, whatever its code, can be told from one that
  // does.
  typename Text::value_type* text = nullptr;
  const std::int32_t rc = call(&text);
  if (rc == kOk && text != nullptr) out.assign(text);
  // Released whatever rc says, so a text that comes along with an error code is not leaked. The
  // copy above must come first, since text is gone after this.
  if (text != nullptr) MorvaneLib::Instance().FreeBuffer(text);
  return rc;
}

// The same into a TextOut: the buffer may be taken over as it stands.
template <typename Call>
std::int32_t TextResult(TextOut out, Call&& call) {
  // A buffer that was set goes either to Take or to FreeBuffer, never to both: after Take it is no
  // longer this function's to release, and freeing it here as well would free it twice. On an
  // error out is left alone.
  char* text = nullptr;
  const std::int32_t rc = call(&text);
  if (rc == kOk && text != nullptr)
    out.Take(text);
  else if (text != nullptr)
    MorvaneLib::Instance().FreeBuffer(text);
  return rc;
}

// Calls a first-family export that answers through an int32 out-parameter; out is
// written only on success.
template <typename Call>
std::int32_t FlagResult(std::int32_t& out, Call&& call) {
  std::int32_t value = 0;
  const std::int32_t rc = call(&value);
  if (rc == kOk) out = value;
  return rc;
}

}  // namespace

// The language sets up the local static once, even when several threads make the first call
// together.
MorvaneLib& MorvaneLib::Instance() {
  // Never destroyed: store handles are closed by Finalize, not at unload.
  static auto* instance = new MorvaneLib;
  return *instance;
}

// Loads the library first and then registers the font for PDF signatures. The font path is plain
// concatenation, so homeFolder has to end in a separator: L"C:\\app\\" gives
// L"C:\\app\\FreeSans.ttf", while L"C:\\app" would give L"C:\\appFreeSans.ttf". A font error
// becomes the result of the whole call, although the library itself is initialized by then.
std::int32_t MorvaneLib::Initialize(const InitializePaths& paths) {
  const std::int32_t rc = MrvInitializeLibrary(paths.homeFolder.c_str());
  if (rc != kOk) return rc;
  return SetPadesFont(paths.homeFolder + L"FreeSans.ttf");
}

// Takes things down in the reverse order of their use: store handles first, while the library that
// made them still runs, then PKCS#11, then the library. An error from the PKCS#11 step is returned
// at once and the last step is not reached.
std::int32_t MorvaneLib::Finalize() {
  CloseStores();
  const std::int32_t rc = MrvFinalizePkcs11();
  if (rc != kOk) return rc;
  return MrvFinalizeLibrary();
}

std::int32_t MorvaneLib::InitializeLogging(const LogCallbackTable* table) {
  return MrvInitializeLogging(table);
}

// Null is accepted and does nothing, so callers can pass an out-parameter that was never set
// without testing it.
std::int32_t MorvaneLib::FreeBuffer(void* buffer) {
  if (buffer != nullptr) MrvFreeBuffer(buffer);
  return kOk;
}

std::int32_t MorvaneLib::GetVersion(std::wstring& version) {
  return TextResult(version, [](wchar_t** text) { return MrvGetVersionLibrary(text); });
}

// Takes storesMutex_ itself, and std::mutex is not recursive, so a caller must not hold the lock
// already. Setting each handle to null makes a second call harmless and keeps a closed handle from
// being handed out by ChooseStore.
void MorvaneLib::CloseStores() {
  std::lock_guard lock(storesMutex_);
  for (MrvStoreHandle** store : {&mainStore_, &requestStore_}) {
    if (*store != nullptr) MrvCloseCertStore(*store);
    *store = nullptr;
  }
}

// Opens either the card store alone or "MY" together with "REQUEST". Only the main store is listed
// into pems; "REQUEST" is kept just for ChooseStore. With the card store requestStore_ stays null,
// so ChooseStore then gives the main store without a search.
std::int32_t MorvaneLib::OpenWinCertStore(bool cardStore, PemList& pems) {
  CloseStores();
  MrvStoreHandle* store = nullptr;
  std::int32_t rc = cardStore ? MrvOpenWinCardCertStore(&store) : MrvOpenWinCertStore(L"MY", 0, &store);
  if (rc != kOk) return rc;
  {
    // Recorded before "REQUEST" is tried: if that fails and the method returns early, the main
    // handle is still owned by the object and the next CloseStores releases it.
    std::lock_guard lock(storesMutex_);
    mainStore_ = store;
  }
  if (!cardStore) {
    MrvStoreHandle* request = nullptr;
    rc = MrvOpenWinCertStore(L"REQUEST", 0, &request);
    if (rc != kOk) return rc;
    std::lock_guard lock(storesMutex_);
    requestStore_ = request;
  }
  return ListCertificates(store, pems);
}

// The old stores are closed before PKCS#11 is initialized, so after a failure here no store is
// open, not even the one used before.
std::int32_t MorvaneLib::OpenPkcs11CertStore(PemList& pems) {
  CloseStores();
  std::int32_t rc = MrvInitializePkcs11();
  if (rc != kOk) return rc;
  MrvStoreHandle* store = nullptr;
  rc = MrvOpenPkcs11CertStore(&store);
  if (rc != kOk) return rc;
  {
    std::lock_guard lock(storesMutex_);
    mainStore_ = store;
  }
  return ListCertificates(store, pems);
}

std::int32_t MorvaneLib::OpenMemCertStore(const std::string& pkcs12, const qorstd::WipedWideText& password,
                                          PemList& pems) {
  CloseStores();
  // An empty password goes as L"" (the first family refuses null).
  MrvStoreHandle* store = nullptr;
  const std::int32_t rc = MrvOpenMemCertStore(pkcs12.c_str(), password.c_str(), &store);
  if (rc != kOk) return rc;
  {
    std::lock_guard lock(storesMutex_);
    mainStore_ = store;
  }
  return ListCertificates(store, pems);
}

// Adds to pems without clearing it. The index is stored with each PEM because skipped entries
// leave gaps: if the second of three certificates cannot be read, the list holds the indexes 0 and
// 2, which still fit the store.
std::int32_t MorvaneLib::ListCertificates(MrvStoreHandle* store, PemList& pems) {
  std::uint32_t count = 0;
  const std::int32_t rc = MrvGetCountCertificates(store, &count);
  if (rc != kOk) return rc;
  // The count is unsigned but the export takes a signed index, so the loop stops at the int32
  // maximum and the cast below cannot turn negative.
  const std::uint32_t last = std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max());
  for (std::uint32_t i = 0; i < last; ++i) {
    std::string pem;
    const auto index = static_cast<std::int32_t>(i);
    // One unreadable certificate does not fail the listing; the method still ends with kOk.
    if (TextResult(pem, [&](char** text) { return MrvGetCertificatePem(store, index, text); }) != kOk)
      continue;
    pems.push_back({index, std::move(pem)});
  }
  return kOk;
}

// Takes the lock only to copy the two handles, so the search in the store does not hold up other
// users of the mutex. The method must not be called with storesMutex_ held. Any result other than
// kOk from the exact search in the main store, an error included, leads to the request store.
MrvStoreHandle* MorvaneLib::ChooseStore(const std::string& pem) {
  MrvStoreHandle* main = nullptr;
  MrvStoreHandle* request = nullptr;
  {
    std::lock_guard lock(storesMutex_);
    main = mainStore_;
    request = requestStore_;
  }
  if (request == nullptr) return main;
  return MrvFindCertificatePem(main, pem.c_str(), MRV_FIND_EXACT, 0, nullptr) == kOk ? main : request;
}

std::int32_t MorvaneLib::LoadCertificatePem(const std::string& pem, MrvCertificateHandle** handle) {
  return MrvLoadCertificatePem(pem.c_str(), handle);
}

std::int32_t MorvaneLib::FreeCertificate(MrvCertificateHandle* handle) {
  if (handle != nullptr) MrvFreeCertificate(handle);
  return kOk;
}

std::int32_t MorvaneLib::VerifyCertificateTimeValidity(MrvCertificateHandle* handle) {
  return MrvVerifyCertificateTimeValidity(handle);
}

std::int32_t MorvaneLib::GetSerialNumDec(MrvCertificateHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetCertificateSerialNumDec(handle, text); });
}

std::int32_t MorvaneLib::GetSerialNumHex(MrvCertificateHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetCertificateSerialNumHex(handle, text); });
}

std::int32_t MorvaneLib::GetSubjectName(MrvCertificateHandle* handle, std::uint32_t attribute,
                                        std::wstring& out) {
  return TextResult(out,
                    [&](wchar_t** text) { return MrvGetCertificateSubjectName(handle, attribute, text); });
}

// Appends names and stops at the first error; names read before it stay in the list. An invalid
// parameter code from reading an entry means the end of the texts and counts as success, while the
// same code from the count call is returned as it is.
std::int32_t MorvaneLib::GetSubjectAltNames(MrvCertificateHandle* handle, std::uint32_t type,
                                            std::vector<std::wstring>& names) {
  std::uint32_t count = 0;
  std::int32_t rc = MrvGetCertificateSubjectAltNameCount(handle, type, &count);
  for (std::uint32_t i = 0; rc == kOk && i < count && i <= std::numeric_limits<std::int32_t>::max(); ++i) {
    wchar_t* text = nullptr;
    rc = MrvGetCertificateSubjectAltName(handle, type, static_cast<std::int32_t>(i), &text);
    if (rc == kOk && text != nullptr) names.emplace_back(text);
    // Comes before the return below so that the buffer is released on each path; FreeBuffer copes
    // with null.
    FreeBuffer(text);
    // The count may include entries without a text (an INTEGER otherName): the list ends
    // where the texts do.
    if (rc == kNteInvalidParameter) return kOk;
  }
  return rc;
}

std::int32_t MorvaneLib::GetSubjectStrX500(MrvCertificateHandle* handle, std::wstring& out) {
  return TextResult(out, [&](wchar_t** text) { return MrvGetCertificateSubjectStrX500(handle, text); });
}

std::int32_t MorvaneLib::GetIssuerStrX500(MrvCertificateHandle* handle, std::wstring& out) {
  return TextResult(out, [&](wchar_t** text) { return MrvGetCertificateIssuerStrX500(handle, text); });
}

std::int32_t MorvaneLib::GetKeyUsage(MrvCertificateHandle* handle, std::int32_t& bits) {
  return FlagResult(bits, [&](std::int32_t* value) { return MrvGetCertificateKeyUsage(handle, value); });
}

// The export gives the date as a number and the text is made here from the caller's format. out is
// unchanged when the date cannot be read.
std::int32_t MorvaneLib::GetNotBefore(MrvCertificateHandle* handle, const char* format, std::wstring& out) {
  std::int64_t time = 0;
  const std::int32_t rc = MrvGetCertificateNotBefore(handle, &time);
  if (rc == kOk) out = QORCrypt2Lib::FormatTime(format, &time, false);
  return rc;
}

std::int32_t MorvaneLib::GetNotAfter(MrvCertificateHandle* handle, const char* format, std::wstring& out) {
  std::int64_t time = 0;
  const std::int32_t rc = MrvGetCertificateNotAfter(handle, &time);
  if (rc == kOk) out = QORCrypt2Lib::FormatTime(format, &time, false);
  return rc;
}

// Gives whole days as decimal text, cut toward zero: 129600 seconds are 1.5 days and give "1",
// while -43200 seconds are -0.5 days and give "0". A certificate that expired less than a day ago
// therefore reads the same as one with less than a day left.
std::int32_t MorvaneLib::GetDaysToExpiration(MrvCertificateHandle* handle, std::string& out) {
  double seconds = 0;
  const std::int32_t rc = MrvGetCertificateTimeToExpiration(handle, &seconds);
  if (rc != kOk) return rc;
  double days = std::trunc(seconds / 86400.0);
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also ends
  // up at the minimum. Both limits are applied before the cast because converting an out-of-range
  // double to int32 is undefined.
  if (!(days >= std::numeric_limits<std::int32_t>::min())) days = std::numeric_limits<std::int32_t>::min();
  if (days > std::numeric_limits<std::int32_t>::max()) days = std::numeric_limits<std::int32_t>::max();
  out = std::to_string(static_cast<std::int32_t>(days));
  return kOk;
}

std::int32_t MorvaneLib::IsQualifiedCertificate(MrvCertificateHandle* handle, std::int32_t& flag) {
  return FlagResult(flag, [&](std::int32_t* value) { return MrvIsQualifiedCertificate(handle, value); });
}

std::int32_t MorvaneLib::IsQualifiedCertificateOnQscd(MrvCertificateHandle* handle, std::int32_t& flag) {
  return FlagResult(flag,
                    [&](std::int32_t* value) { return MrvIsQualifiedCertificateOnQscd(handle, value); });
}

std::int32_t MorvaneLib::IsQorTwinsCertificate(MrvCertificateHandle* handle, std::int32_t& flag) {
  return FlagResult(flag, [&](std::int32_t* value) { return MrvIsQorTwinsCertificate(handle, value); });
}

// index counts within the main store, the numbering that ListCertificates reports; the request
// store is not consulted. The question is put for SHA-256 only.
std::int32_t MorvaneLib::IsHashAlgorithmSupported(std::int32_t index, std::int32_t& flag) {
  MrvStoreHandle* main = nullptr;
  {
    std::lock_guard lock(storesMutex_);
    main = mainStore_;
  }
  return FlagResult(flag, [&](std::int32_t* value) {
    return MrvIsHashAlgorithmSupported(main, index, MRV_HASH_SHA256, value);
  });
}

std::int32_t MorvaneLib::CompareCertificate(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                            std::int32_t& equal) {
  return FlagResult(equal, [&](std::int32_t* value) { return MrvCompareCertificate(a, b, value); });
}

std::int32_t MorvaneLib::CompareCertificateSubject(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                   std::int32_t& equal) {
  return FlagResult(equal, [&](std::int32_t* value) { return MrvCompareCertificateSubject(a, b, value); });
}

std::int32_t MorvaneLib::CompareCertificateIssuer(MrvCertificateHandle* a, MrvCertificateHandle* b,
                                                  std::int32_t& equal) {
  return FlagResult(equal, [&](std::int32_t* value) { return MrvCompareCertificateIssuer(a, b, value); });
}

// seconds is written only when both dates could be read. It is positive when a expires later: 1000
// for a and 400 for b give 600.
std::int32_t MorvaneLib::CompareNotAfter(MrvCertificateHandle* a, MrvCertificateHandle* b, double& seconds) {
  std::int64_t first = 0, second = 0;
  std::int32_t rc = MrvGetCertificateNotAfter(a, &first);
  if (rc == kOk) rc = MrvGetCertificateNotAfter(b, &second);
  // Each side is converted before the subtraction, since a difference of two extreme int64 values
  // could overflow.
  if (rc == kOk) seconds = static_cast<double>(first) - static_cast<double>(second);
  return rc;
}

// Works in two steps with different rules: ChooseStore picks the store by an exact match, then
// that store alone is searched for the same public key. A certificate that is not in the main
// store is thus looked up in the request store whenever that is open.
std::int32_t MorvaneLib::FindCertificate(const std::string& pem) {
  return MrvFindCertificatePem(ChooseStore(pem), pem.c_str(), MRV_FIND_SAME_PUBLIC_KEY, 0, nullptr);
}

// Walks over each signature and each of its time stamps; rc in both loop conditions ends the walk
// at the first error. Stamps collected before an error remain in the list, so the caller has to
// free them even when the result is not kOk.
std::int32_t MorvaneLib::GetCadesTimeStamps(TextArg signedData, std::vector<MrvTimeStampHandle*>& stamps) {
  MrvCadesHandle* cades = nullptr;
  std::int32_t rc = MrvOpenCades(signedData.c_str(), &cades);
  if (rc != kOk) return rc;
  std::int32_t signatures = 0;
  rc = MrvGetCadesCountSignatures(cades, &signatures);
  for (std::int32_t s = 0; rc == kOk && s < signatures; ++s) {
    std::int32_t count = 0;
    rc = MrvGetCadesSignatureCountTimeStamps(cades, s, &count);
    for (std::int32_t t = 0; rc == kOk && t < count; ++t) {
      MrvTimeStampHandle* stamp = nullptr;  // the export leaves it untouched when there is none
      rc = MrvGetCadesSignatureTimeStamp(cades, s, t, &stamp);
      if (rc == kOk && stamp != nullptr) stamps.push_back(stamp);
    }
  }
  // Reached after errors in the loops too, so an opened handle is closed on each path.
  MrvCloseCades(cades);
  return rc;
}

std::int32_t MorvaneLib::FreeTimeStamp(MrvTimeStampHandle* handle) {
  if (handle != nullptr) MrvFreeTimeStamp(handle);
  return kOk;
}

std::int32_t MorvaneLib::GetTimeStampSerialNumHex(MrvTimeStampHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetTimeStampSerialNumHex(handle, text); });
}

std::int32_t MorvaneLib::GetTimeStampNonceHex(MrvTimeStampHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetTimeStampNonceHex(handle, text); });
}

std::int32_t MorvaneLib::GetTimeStampPolicyOid(MrvTimeStampHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetTimeStampPolicyOid(handle, text); });
}

std::int32_t MorvaneLib::GetTimeStampGeneralizedTime(MrvTimeStampHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvGetTimeStampGeneralizedTime(handle, text); });
}

std::int32_t MorvaneLib::SetTimeStampOptions(const MrvTimeStampOptions* options) {
  return MrvSetTimeStampOptions(options);
}

// The store is chosen inside the call from the signer's PEM, as in the other signing methods, so
// it follows whichever stores are open at that moment.
std::int32_t MorvaneLib::SignCms(const std::string& pem, TextArg content, TextOut out) {
  return TextResult(
      out, [&](char** text) { return MrvSignCms(ChooseStore(pem), pem.c_str(), content.c_str(), text); });
}

std::int32_t MorvaneLib::SignCmsDetached(const std::string& pem, TextArg content, TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvSignCmsDetached(ChooseStore(pem), pem.c_str(), content.c_str(), text);
  });
}

// pem is the certificate of the signer being added, and it alone decides the store; the signers
// already in signedData play no part.
std::int32_t MorvaneLib::CoSignCms(const std::string& pem, TextArg signedData, TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvCoSignCms(ChooseStore(pem), pem.c_str(), signedData.c_str(), text);
  });
}

std::int32_t MorvaneLib::CoSignCmsDetached(const std::string& pem, TextArg signedData, TextArg content,
                                           TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvCoSignCmsDetached(ChooseStore(pem), pem.c_str(), signedData.c_str(), content.c_str(), text);
  });
}

std::int32_t MorvaneLib::SignCades(const std::string& pem, TextArg content, std::int32_t level, TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvSignCades(level, ChooseStore(pem), pem.c_str(), content.c_str(), text);
  });
}

std::int32_t MorvaneLib::SignCadesDetached(const std::string& pem, TextArg content, std::int32_t level,
                                           TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvSignCadesDetached(level, ChooseStore(pem), pem.c_str(), content.c_str(), text);
  });
}

std::int32_t MorvaneLib::CoSignCades(const std::string& pem, TextArg signedData, std::int32_t level,
                                     TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvCoSignCades(level, ChooseStore(pem), pem.c_str(), signedData.c_str(), text);
  });
}

std::int32_t MorvaneLib::CoSignCadesDetached(const std::string& pem, TextArg signedData, TextArg content,
                                             std::int32_t level, TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvCoSignCadesDetached(level, ChooseStore(pem), pem.c_str(), signedData.c_str(), content.c_str(),
                                  text);
  });
}

std::int32_t MorvaneLib::ComputeHash(TextArg data, std::int32_t hashNumber, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvComputeHash(data.c_str(), hashNumber, text); });
}

// The result may be binary, so it is copied by length and not up to a zero byte. On kOk with no
// data bytes keeps its old content, so callers that need to notice an empty result should pass an
// empty vector.
std::int32_t MorvaneLib::Base64Decode(const std::string& text, std::vector<std::uint8_t>& bytes) {
  char* data = nullptr;
  std::int32_t length = 0;
  const std::int32_t rc = MrvBase64Decode(text.c_str(), &data, &length);
  if (rc == kOk && data != nullptr && length > 0) bytes.assign(data, data + length);
  FreeBuffer(data);
  return rc;
}

// The size is checked before the cast because the export takes an int32 length: 2147483648 bytes
// would otherwise arrive as a negative number.
std::int32_t MorvaneLib::Base64Encode(const std::vector<std::uint8_t>& bytes, TextOut out) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return kNteInvalidParameter;
  return TextResult(out, [&](char** text) {
    return MrvBase64Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()), text);
  });
}

std::int32_t MorvaneLib::CreateCipher(std::int32_t algorithm, std::int32_t mode, MrvCipherHandle** handle) {
  return MrvCreateCipher(algorithm, mode, handle);
}

std::int32_t MorvaneLib::FreeCipher(MrvCipherHandle* handle) {
  if (handle != nullptr) MrvFreeCipher(handle);
  return kOk;
}

std::int32_t MorvaneLib::GenerateSecretKey(MrvCipherHandle* handle, qorstd::WipedText& out) {
  return TextResult(out, [&](char** text) { return MrvGenerateSecretKey(handle, text); });
}

// An empty key or iv is passed as null, unlike the password of OpenMemCertStore, which goes as an
// empty text.
std::int32_t MorvaneLib::EncryptInit(MrvCipherHandle* handle, const qorstd::WipedText& key,
                                     const qorstd::WipedText& iv, std::int32_t noPadding) {
  return MrvEncryptInit(handle, key.empty() ? nullptr : key.c_str(), iv.empty() ? nullptr : iv.c_str(),
                        noPadding);
}

// The export gets a pointer without a length, so data has to be text with no zero byte inside.
std::int32_t MorvaneLib::EncryptUpdate(MrvCipherHandle* handle, const std::string& data, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvEncryptUpdate(handle, data.c_str(), text); });
}

std::int32_t MorvaneLib::EncryptFinal(MrvCipherHandle* handle, std::string& out) {
  return TextResult(out, [&](char** text) { return MrvEncryptFinal(handle, text); });
}

// Needs the private key and so a store from ChooseStore; the opposite direction,
// CertificatePublicEncrypt, works from the PEM alone and needs no open store.
std::int32_t MorvaneLib::CertificatePrivateDecrypt(const std::string& pem, const std::string& data,
                                                   qorstd::WipedText& out) {
  return TextResult(out, [&](char** text) {
    return MrvCertificatePrivateDecrypt(ChooseStore(pem), pem.c_str(), data.c_str(), text);
  });
}

std::int32_t MorvaneLib::CertificatePublicEncrypt(const std::string& pem, const qorstd::WipedText& data,
                                                  std::string& out) {
  return TextResult(
      out, [&](char** text) { return MrvCertificatePublicEncrypt(pem.c_str(), data.c_str(), text); });
}

std::int32_t MorvaneLib::GetErrorMessage(std::int32_t code, std::int32_t language, std::wstring& out) {
  return TextResult(out, [&](wchar_t** text) { return MrvGetErrorMessage(code, language, text); });
}

std::int32_t MorvaneLib::SetPadesFont(const std::wstring& fontPath) {
  return MrvSetPadesFont(fontPath.c_str());
}

std::int32_t MorvaneLib::SignPades(const std::string& pem, TextArg pdf, const MrvPdfSignOptions* options,
                                   TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvSignPades(options, ChooseStore(pem), pem.c_str(), pdf.c_str(), text);
  });
}

// Same pattern as GetCadesTimeStamps, but a signature is asked for one stamp at most, so a single
// loop is enough. Here too, stamps found before an error stay in the list for the caller to free.
std::int32_t MorvaneLib::GetPadesTimeStamps(TextArg pdf, std::vector<MrvTimeStampHandle*>& stamps) {
  MrvPadesHandle* pades = nullptr;
  std::int32_t rc = MrvOpenPades(pdf.c_str(), &pades);
  if (rc != kOk) return rc;
  std::int32_t signatures = 0;
  rc = MrvGetPadesCountSignatures(pades, &signatures);
  for (std::int32_t s = 0; rc == kOk && s < signatures; ++s) {
    MrvTimeStampHandle* stamp = nullptr;  // the export leaves it untouched when there is none
    rc = MrvGetPadesSignatureTimeStamp(pades, s, &stamp);
    if (rc == kOk && stamp != nullptr) stamps.push_back(stamp);
  }
  MrvClosePades(pades);
  return rc;
}

std::int32_t MorvaneLib::SignXadesDetached(const std::string& pem, TextArg content,
                                           const std::wstring& contentUri, std::int32_t level, TextOut out) {
  return TextResult(out, [&](char** text) {
    return MrvSignXadesDetached(level, ChooseStore(pem), pem.c_str(), content.c_str(), contentUri.c_str(),
                                text);
  });
}

// For each signature, reads the hash name and digest of its data reference, hashes content with
// that algorithm and compares the two. The loop ends at the first signature that does not match or
// cannot be compared, so its code is the result and later signatures are not looked at. Only these
// digests are compared here.
std::int32_t MorvaneLib::VerifyXadesHashDetached(TextArg content, TextArg signedXml) {
  MrvXadesHandle* xades = nullptr;
  std::int32_t rc = MrvOpenXades(signedXml.c_str(), &xades);
  if (rc != kOk) return rc;
  std::uint32_t count = 0;
  rc = MrvGetXadesCountSignatures(xades, &count);
  // A document without signatures has no digest to compare: no match.
  if (rc == kOk && count == 0) rc = kInvalidState;
  for (std::uint32_t i = 0; rc == kOk && i < count && i <= std::numeric_limits<std::int32_t>::max(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    // Declared inside the loop so that they start empty for each signature. TextResult leaves its
    // output unchanged when there is no text, so strings kept across rounds could bring in the
    // digest of the signature before.
    std::string algorithm, computed, referenced;
    rc = TextResult(algorithm, [&](char** text) {
      return MrvGetXadesSignatureSignedDataHashAlgName(xades, index, text);
    });
    if (rc != kOk) break;
    // A signature without a data reference has nothing to compare.
    if (algorithm.empty()) {
      rc = kInvalidState;
      break;
    }
    // A name outside the known five gives hash number 0, and what ComputeHash returns for that
    // decides the outcome.
    rc = ComputeHash(content, HashNumberFromName(algorithm), computed);
    if (rc != kOk) break;
    // The code is not kept: on failure referenced stays empty, and the test below turns that into
    // kInvalidState.
    TextResult(referenced,
               [&](char** text) { return MrvGetXadesSignatureSignedDataHashValue(xades, index, text); });
    // Compared decoded: the same digest may be written with line breaks or other white space.
    std::vector<std::uint8_t> computedBytes, referencedBytes;
    // The order matters, as the byte vectors are filled by the two decode calls in this condition.
    // computedBytes is tested last because Base64Decode may return kOk without any bytes, and two
    // empty vectors would otherwise count as equal.
    if (computed.empty() || referenced.empty() || Base64Decode(computed, computedBytes) != kOk ||
        Base64Decode(referenced, referencedBytes) != kOk || computedBytes.empty())
      rc = kInvalidState;
    else if (computedBytes != referencedBytes)
      rc = kDigestMismatch;
  }
  MrvCloseXades(xades);
  return rc;
}

// The number is the position in the array plus one, so "sha256" at position 2 gives 3 and "SHA256"
// gives 0. The order of the names is part of the contract, and the loop bound has to change with
// the array.
std::int32_t HashNumberFromName(const std::string& name) {
  static const char* const kNames[] = {"sha1", "sha224", "sha256", "sha384", "sha512"};
  for (std::int32_t i = 0; i < 5; ++i)
    if (name == kNames[i]) return i + 1;
  return 0;
}

// The outputs are written only when the result is true. "AES/CBC/PKCS5PADDING" gives "AES", mode 2
// and noPadding 0; "AES/ECB" gives "AES", mode 1 and noPadding 1.
bool ParseCipherSpec(const std::string& spec, std::string& algorithm, std::int32_t& mode,
                     std::int32_t* noPadding) {
  const std::vector<std::string> parts = SplitString(spec, "/");
  if (parts.size() < 2 || parts[0] != "AES") return false;
  std::int32_t parsedMode = parts[1] == "ECB" ? 1 : parts[1] == "CBC" ? 2 : 0;
  if (parsedMode == 0) return false;
  if (noPadding != nullptr) {
    // The third part is checked only for callers that ask about padding; with a null noPadding,
    // "AES/CBC/X" is accepted. Parts after the third are ignored in both cases.
    if (parts.size() >= 3 && parts[2] != "PKCS5PADDING") return false;
    *noPadding = parts.size() == 2 ? 1 : 0;
  }
  algorithm = parts[0];
  mode = parsedMode;
  return true;
}

// The length is in bits: 256 gives 4, while the same key given as 32 bytes gives 0. The accepted
// name is the one ParseCipherSpec hands out.
std::int32_t AesAlgorithmFromKeyLength(const std::string& algorithm, std::int32_t keyBits) {
  if (algorithm != "AES") return 0;
  switch (keyBits) {
    case 128:
      return 2;
    case 192:
      return 3;
    case 256:
      return 4;
    default:
      return 0;
  }
}

}  // namespace MrvxApi
