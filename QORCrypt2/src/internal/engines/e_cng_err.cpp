// Error texts and error records of the "cng" engine. OpenSSL 3.0 keeps no function codes
// in its error values, so the function's text goes into the record's function field.

#include <openssl/err.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "QORCrypt2/src/internal/engines/e_cng_local.h"

namespace QORCrypt2Lib::CngEngine {
namespace {

// Gives the engine its own OpenSSL error library number, the texts for its reason codes and the
// functions that queue its errors. The number is taken once by mrv_cng_error_library and reused
// for loading, unloading and raising, so records and texts match. Bind loads the texts and Destroy
// unloads them with the last engine; errors raised while they are not loaded still carry their
// codes. g_library is 0 until the number is taken.
std::atomic<int> g_library{0};
bool g_stringsLoaded = false;

// LoadErrorStrings fills in the first entry's code, because the library number is known only at
// run time.
ERR_STRING_DATA g_libraryName[] = {{0, "cng engine"}, {0, nullptr}};

// Not const: the entries are packed with library 0, and ERR_load_strings writes the real number
// into them.
ERR_STRING_DATA g_reasons[] = {
    {ERR_PACK(0, 0, kRBindFailed), "bind failed"},
    {ERR_PACK(0, 0, kRCantFindCngContext), "cant find cng context"},
    {ERR_PACK(0, 0, kRDecodeError), "decode error"},
    {ERR_PACK(0, 0, kRErrorGettingPssSaltLength), "error getting pss salt length"},
    {ERR_PACK(0, 0, kRUnsupportedPssSaltLength), "unsupported pss salt length"},
    {ERR_PACK(0, 0, kRErrorSigningHash), "error signing hash"},
    {ERR_PACK(0, 0, kRDecryptError), "decrypt error"},
    {ERR_PACK(0, 0, kREngineNotInitialized), "engine not initialized"},
    {ERR_PACK(0, 0, kRMultiByteToWideCharError), "multibytetowidechar error"},
    {ERR_PACK(0, 0, kRWideCharToMultiByteError), "widechartomultibyte error"},
    {ERR_PACK(0, 0, kRErrorGettingPadding), "error getting padding"},
    {ERR_PACK(0, 0, kRErrorGettingFriendlyName), "error getting friendly name"},
    {ERR_PACK(0, 0, kRErrorGettingKeyProviderInfo), "error getting key provider info"},
    {ERR_PACK(0, 0, kRErrorOpeningStore), "error opening store"},
    {ERR_PACK(0, 0, kRExportKeyError), "ncryptexportkey error"},
    {ERR_PACK(0, 0, kROpenKeyError), "ncryptopenkey error"},
    {ERR_PACK(0, 0, kROpenStorageProviderError), "ncryptopenstorageprovider error"},
    {ERR_PACK(0, 0, kRTemporarilyUnsupportedKeyType), "temporarily unsupported key type"},
    {ERR_PACK(0, 0, kRUnsupportedKeyType), "unsupported key type"},
    {ERR_PACK(0, 0, kRUnsupportedAlgorithmNid), "unsupported algorithm nid"},
    {ERR_PACK(0, 0, kRUnsupportedPadding), "unsupported padding"},
    {ERR_PACK(0, 0, kRInvalidLookupMethod), "invalid lookup method"},
    {ERR_PACK(0, 0, kRUnknownCommand), "unknown command"},
    {ERR_PACK(0, 0, kRErrorGettingDigest), "error getting digest"},
    {ERR_PACK(0, 0, kRInvalidDigestLength), "invalid digest length"},
    {ERR_PACK(0, 0, kRDigestTooBigForRsaKey), "digest too big for rsa key"},
    {ERR_PACK(0, 0, kRUnknownAlgorithmType), "unknown algorithm type"},
    {ERR_PACK(0, 0, kRAsn1ObjectNotKnownForMd), "the asn1 object identifier is not known for this md"},
    {0, nullptr}};

const char* FunctionText(int function) {
  switch (function) {
    case kFnCtrl:
      return "cng_ctrl";
    case kFnCtxNew:
      return "cng_ctx_new";
    case kFnCtxSetProvname:
      return "cng_ctx_set_provname";
    case kFnGetKey:
      return "cng_get_key";
    case kFnGetPkey:
      return "cng_get_pkey";
    case kFnGetProvInfo:
      return "cng_get_prov_info";
    case kFnInit:
      return "cng_init";
    case kFnBind:
      return "bind_cng";
    case kFnLoadPrivkey:
      return "cng_load_privkey";
    case kFnOpenStore:
      return "cng_open_store";
    case kFnRsaPrivDec:
      return "cng_rsa_priv_dec";
    case kFnRsaPrivEnc:
      return "cng_rsa_priv_enc";
    case kFnCertGetFname:
      return "cng_cert_get_fname";
    case kFnToAsc:
      return "to_asc";
    case kFnToWide:
      return "to_wide";
    case kFnRsaSign:
      return "rsa_sign";
    case kFnPkeyRsaSign:
    case kFnEncodeDigestInfo:
      return "pkey_rsa_sign";
    default:
      // The two ECDSA codes end here, so their records carry no function name.
      return nullptr;
  }
}

}  // namespace

void RaiseErrorData(int function, int reason, const char* file, int line, const char* format, ...) {
  // ERR_new opens the record that the later calls fill in, so it has to come first. The arguments
  // must match the format exactly, which is why callers cast a status to unsigned long for %lX.
  ERR_new();
  ERR_set_debug(file, line, FunctionText(function));
  va_list args;
  va_start(args, format);
  ERR_vset_error(mrv_cng_error_library(), reason, format, args);
  va_end(args);
}

void RaiseError(int function, int reason, const char* file, int line) {
  ERR_new();
  ERR_set_debug(file, line, FunctionText(function));
  // A null format leaves the record without extra data.
  ERR_set_error(mrv_cng_error_library(), reason, nullptr);
}

void LoadErrorStrings() {
  if (g_stringsLoaded) return;
  const int lib = mrv_cng_error_library();
  ERR_load_strings(lib, g_reasons);
  // A code of 0 marks the end of a table, so this entry needs its packed number before loading, or
  // nothing would be loaded from it.
  g_libraryName[0].error = ERR_PACK(lib, 0, 0);
  ERR_load_strings(lib, g_libraryName);
  g_stringsLoaded = true;
}

void UnloadErrorStrings() {
  if (!g_stringsLoaded) return;
  const int lib = mrv_cng_error_library();
  // Entries are found by the codes written into the tables at loading, so this relies on
  // LoadErrorStrings having run.
  ERR_unload_strings(lib, g_reasons);
  ERR_unload_strings(lib, g_libraryName);
  g_stringsLoaded = false;
}

}  // namespace QORCrypt2Lib::CngEngine

int mrv_cng_error_library() {
  using QORCrypt2Lib::CngEngine::g_library;
  int lib = g_library.load();
  if (lib == 0) {
    int fresh = ERR_get_next_error_library();
    // If two threads arrive together, one stores its number and the other's exchange fails, which
    // writes the stored number into lib. With 128 stored first and 129 as the second fresh number,
    // both return 128 and 129 stays unused.
    if (g_library.compare_exchange_strong(lib, fresh)) lib = fresh;
  }
  return lib;
}
