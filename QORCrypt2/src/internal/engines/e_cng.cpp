// The "cng" engine: binding, initialisation, control commands and key loading.
// The method tables belong to the engine they were made for (its ex data), so a second
// engine of the same kind never frees the tables of the first.

#include <openssl/err.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "QORCrypt2/src/internal/engines/e_cng_local.h"

namespace QORCrypt2Lib::CngEngine {
namespace {

// Builds an OpenSSL engine whose private RSA and EC operations go to the key storage layer, while
// public RSA operations stay with OpenSSL. Bind fills one EngineTables, attaches it to the engine
// and hands over ownership; from then on FreeTables releases it with the engine's ex data. Init
// must run before Ctrl or LoadPrivkey, as both need the per-engine context it creates. Ctrl stores
// the lookup settings in that context, and LoadPrivkey passes them to FindKey and the found key to
// MakePkey. Finish drops the context, so the settings are lost and a later Init starts afresh.
struct EngineTables {
  RSA_METHOD* rsa = nullptr;
  EC_KEY_METHOD* ec = nullptr;
  EVP_PKEY_METHOD* rsaPkey = nullptr;
  EVP_PKEY_METHOD* rsaPssPkey = nullptr;  // keys of the layer restricted to RSASSA-PSS
  // Once the engine hands out its key methods, OpenSSL frees them with the engine.
  bool ownsPkeyMethod = true;

  ~EngineTables() {
    RSA_meth_free(rsa);
    EC_KEY_METHOD_free(ec);
    if (ownsPkeyMethod) {
      EVP_PKEY_meth_free(rsaPkey);
      EVP_PKEY_meth_free(rsaPssPkey);
    }
  }
};

// One ex-data index shared by all engines bound here; -1 until the first Bind reserves it.
int g_tablesIndex = -1;
std::atomic<int> g_boundEngines{0};

// OpenSSL looks commands up by number with a forward scan that stops at the first larger
// number, so the table is kept in ascending order.
const ENGINE_CMD_DEFN kCommands[] = {
    {kCmdStoreName, "store_name", "certificate store name, default \"MY\"", ENGINE_CMD_FLAG_STRING},
    {kCmdStoreFlags, "store_flags", "Certificate store flags: 1 = system store", ENGINE_CMD_FLAG_NUMERIC},
    {kCmdKeyType, "key_type", "Key type: 1=AT_KEYEXCHANGE (default), 2=AT_SIGNATURE",
     ENGINE_CMD_FLAG_NUMERIC},
    {kCmdLookupMethod, "lookup_method",
     "Set key lookup method (1=substring, 2=friendlyname, 3=container name)", ENGINE_CMD_FLAG_NUMERIC},
    {kCmdProviderName, "provider_name", "Set provider name, (default provider used if not specified)",
     ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0}};

const int kPkeyNids[] = {EVP_PKEY_RSA, EVP_PKEY_RSA_PSS};

EngineTables* GetTables(ENGINE* e) {
  return g_tablesIndex < 0 ? nullptr : static_cast<EngineTables*>(ENGINE_get_ex_data(e, g_tablesIndex));
}

// OpenSSL calls this in two ways: with a null pmeth it wants the list of key types and their
// count, here 2; otherwise it wants the method for nid. A type not in the list gets a null method
// and 0.
int PkeyMeths(ENGINE* e, EVP_PKEY_METHOD** pmeth, const int** nids, int nid) {
  if (pmeth == nullptr) {
    *nids = kPkeyNids;
    return static_cast<int>(std::size(kPkeyNids));
  }
  EngineTables* tables = GetTables(e);
  EVP_PKEY_METHOD* method = nullptr;
  if (tables != nullptr)
    method = nid == EVP_PKEY_RSA ? tables->rsaPkey : nid == EVP_PKEY_RSA_PSS ? tables->rsaPssPkey : nullptr;
  if (method != nullptr) {
    *pmeth = method;
    return 1;
  }
  *pmeth = nullptr;
  return 0;
}

bool FillMethods(EngineTables& t) {
  const RSA_METHOD* ossl = RSA_PKCS1_OpenSSL();
  if (!RSA_meth_set_pub_enc(t.rsa, RSA_meth_get_pub_enc(ossl)) ||
      !RSA_meth_set_pub_dec(t.rsa, RSA_meth_get_pub_dec(ossl)) ||
      !RSA_meth_set_mod_exp(t.rsa, RSA_meth_get_mod_exp(ossl)) ||
      !RSA_meth_set_bn_mod_exp(t.rsa, RSA_meth_get_bn_mod_exp(ossl)) ||
      !RSA_meth_set_priv_enc(t.rsa, RsaPrivEnc) || !RSA_meth_set_priv_dec(t.rsa, RsaPrivDec) ||
      !RSA_meth_set_finish(t.rsa, RsaFinish)) {
    return false;
  }
  const EC_KEY_METHOD* ecOssl = EC_KEY_OpenSSL();
  int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
              EC_KEY*) = nullptr;
  int (*signSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
  int (*verify)(int, const unsigned char*, int, const unsigned char*, int, EC_KEY*) = nullptr;
  EC_KEY_METHOD_get_sign(ecOssl, &sign, &signSetup, nullptr);
  EC_KEY_METHOD_get_verify(ecOssl, &verify, nullptr);
  EC_KEY_METHOD_set_init(t.ec, nullptr, EcFinish, nullptr, nullptr, nullptr, nullptr);
  // The default sign entry stays: it makes the DER encoding and calls the key's sign_sig entry,
  // which is how a plain ECDSA_sign reaches EcdsaSignSig. The verify entry below works the same
  // way.
  EC_KEY_METHOD_set_sign(t.ec, sign, signSetup, EcdsaSignSig);
  EC_KEY_METHOD_set_verify(t.ec, verify, EcdsaVerifySig);
  EVP_PKEY_meth_set_sign(t.rsaPkey, nullptr, PkeyRsaSign);
  EVP_PKEY_meth_set_sign(t.rsaPssPkey, PkeyRsaPssSignInit, PkeyRsaSign);
  return true;
}

// OpenSSL also runs this for engines that have no tables; ptr is then null and nothing is deleted.
void FreeTables(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  std::unique_ptr<EngineTables> owned(static_cast<EngineTables*>(ptr));
}

int Init(ENGINE* e) {
  ExIndexes& idx = Indexes();
  // The three indexes are reserved once per process and kept together: if one fails, all are reset
  // and the next Init tries again.
  if (idx.engine < 0) {
    idx.engine = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    idx.rsa = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    idx.ec = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (idx.engine < 0 || idx.rsa < 0 || idx.ec < 0) {
      idx = ExIndexes{};
      CNG_ERR(kFnInit, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  auto ctx = std::make_unique<CngContext>();
  // A context left by an earlier Init is freed on return, but only once the slot holds the new
  // one. If the set fails, the slot still points to the old context, so previous has to let go of
  // it.
  std::unique_ptr<CngContext> previous(GetContext(e));
  if (!ENGINE_set_ex_data(e, idx.engine, ctx.get())) {
    previous.release();
    CNG_ERR(kFnInit, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  ctx.release();
  return 1;
}

int Finish(ENGINE* e) {
  std::unique_ptr<CngContext> ctx(GetContext(e));
  // The index has no free callback, so the context is deleted here, and the slot is cleared to
  // keep GetContext from returning a dangling pointer.
  if (ctx) ENGINE_set_ex_data(e, Indexes().engine, nullptr);
  return 1;
}

int Destroy(ENGINE* e) {
  // The tables go with the engine's ex data (FreeTables); the error texts stay while
  // another engine of this kind is bound.
  (void)e;
  // fetch_sub returns the count before the subtraction: with two engines bound it gives 2 and the
  // texts stay, then 1 and they are unloaded.
  if (g_boundEngines.fetch_sub(1) == 1) UnloadErrorStrings();
  return 1;
}

bool SetProviderName(CngContext& ctx, const char* name) {
  if (name == nullptr) {
    CNG_ERR(kFnCtxSetProvname, kROpenStorageProviderError);
    return false;
  }
  platform::keystorage::Status status = 0;
  // Opened only to test the name; the result is dropped at once and GetKey opens the provider
  // again. A name that fails leaves the earlier providerName in place.
  if (!platform::keystorage::KeyStorageProvider::Open(name, status)) {
    CNG_ERR_DATA(kFnCtxSetProvname, kROpenStorageProviderError, "Error code=0x%lX",
                 static_cast<unsigned long>(status));
    return false;
  }
  ctx.providerName = name;
  return true;
}

int Ctrl(ENGINE* e, int cmd, long number, void* pointer, void (*)(void)) {
  CngContext* ctx = Indexes().engine < 0 ? nullptr : GetContext(e);
  if (ctx == nullptr) {
    CNG_ERR(kFnCtrl, kREngineNotInitialized);
    return 0;
  }
  switch (cmd) {
    case kCmdStoreName:
      if (pointer == nullptr) {
        ctx->storeName.reset();
      } else {
        ctx->storeName = static_cast<const char*>(pointer);
      }
      return 1;
    case kCmdStoreFlags:
      // The two bits exclude each other, so one is cleared as the other is set. With number 1,
      // flags of 0x10000 become 0x20000, the bit GetKey tests to ask for a machine key.
      if (number & 1) {
        ctx->storeFlags = (ctx->storeFlags & ~0x10000u) | 0x20000u;
      } else {
        ctx->storeFlags = (ctx->storeFlags & ~0x20000u) | 0x10000u;
      }
      return 1;
    case kCmdKeyType:
      // Used only by lookup method 3; certificate lookups take the key spec from the certificate.
      ctx->keyType = static_cast<std::uint32_t>(number);
      return 1;
    case kCmdLookupMethod:
      if (number < 1 || number > 3) {
        CNG_ERR(kFnCtrl, kRInvalidLookupMethod);
        return 0;
      }
      ctx->lookupMethod = static_cast<std::uint32_t>(number);
      return 1;
    case kCmdProviderName:
      return SetProviderName(*ctx, static_cast<const char*>(pointer)) ? 1 : 0;
    default:
      CNG_ERR(kFnCtrl, kRUnknownCommand);
      return 0;
  }
}

EVP_PKEY* LoadPrivkey(ENGINE* e, const char* keyId, UI_METHOD*, void*) {
  CngContext* ctx = Indexes().engine < 0 ? nullptr : GetContext(e);
  if (ctx == nullptr) {
    CNG_ERR(kFnLoadPrivkey, kRCantFindCngContext);
    return nullptr;
  }
  if (keyId == nullptr) return nullptr;
  std::unique_ptr<CngKey> key = FindKey(*ctx, keyId);
  if (!key) return nullptr;
  return MakePkey(e, key);  // on failure `key` still owns the record and frees it
}

int Bind(ENGINE* e) {
  if (g_tablesIndex < 0) {
    g_tablesIndex = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeTables);
  }
  auto tables = std::make_unique<EngineTables>();
  if (g_tablesIndex >= 0) {
    tables->rsa = RSA_meth_new(kRsaMethodName, 0);
    tables->ec = EC_KEY_METHOD_new(EC_KEY_get_default_method());
    tables->rsaPkey = EVP_PKEY_meth_new(EVP_PKEY_RSA, EVP_PKEY_FLAG_AUTOARGLEN);
    tables->rsaPssPkey = EVP_PKEY_meth_new(EVP_PKEY_RSA_PSS, EVP_PKEY_FLAG_AUTOARGLEN);
  }
  const EVP_PKEY_METHOD* rsaDefault = EVP_PKEY_meth_find(EVP_PKEY_RSA);
  const EVP_PKEY_METHOD* rsaPssDefault = EVP_PKEY_meth_find(EVP_PKEY_RSA_PSS);
  bool ok = tables->rsa && tables->ec && tables->rsaPkey && tables->rsaPssPkey && rsaDefault && rsaPssDefault;
  if (ok) {
    EVP_PKEY_meth_copy(tables->rsaPkey, rsaDefault);
    EVP_PKEY_meth_copy(tables->rsaPssPkey, rsaPssDefault);
    ok = FillMethods(*tables);
  }
  // The flag keeps ENGINE_register_all_complete from registering this engine. Setting the ex data
  // comes last in the chain, so on any failure the unique_ptr is still the only owner of the
  // tables.
  ok = ok && ENGINE_set_id(e, kEngineId) && ENGINE_set_name(e, kEngineName) &&
       ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL) && ENGINE_set_init_function(e, Init) &&
       ENGINE_set_finish_function(e, Finish) && ENGINE_set_destroy_function(e, Destroy) &&
       ENGINE_set_RSA(e, tables->rsa) && ENGINE_set_EC(e, tables->ec) &&
       ENGINE_set_load_privkey_function(e, LoadPrivkey) && ENGINE_set_cmd_defns(e, kCommands) &&
       ENGINE_set_ctrl_function(e, Ctrl) && ENGINE_set_pkey_meths(e, PkeyMeths) &&
       ENGINE_set_ex_data(e, g_tablesIndex, tables.get());
  if (!ok) {
    CNG_ERR(kFnBind, kRBindFailed);
    // The tables are freed on return, so the engine must not keep pointers to them. The destroy
    // function goes too, since Destroy would lower a count this engine never raised.
    ENGINE_set_RSA(e, nullptr);
    ENGINE_set_EC(e, nullptr);
    ENGINE_set_pkey_meths(e, nullptr);
    ENGINE_set_destroy_function(e, nullptr);
    return 0;
  }
  tables->ownsPkeyMethod = false;
  tables.release();  // freed with the engine's ex data
  g_boundEngines.fetch_add(1);
  LoadErrorStrings();
  return 1;
}

}  // namespace

ExIndexes& Indexes() {
  static ExIndexes indexes;
  return indexes;
}

CngContext* GetContext(ENGINE* e) {
  int idx = Indexes().engine;
  return idx < 0 ? nullptr : static_cast<CngContext*>(ENGINE_get_ex_data(e, idx));
}

}  // namespace QORCrypt2Lib::CngEngine

void mrv_engine_load_cng() {
  ENGINE* e = ENGINE_new();
  if (e == nullptr) return;
  if (!QORCrypt2Lib::CngEngine::Bind(e)) {
    ENGINE_free(e);
    return;
  }
  ENGINE_add(e);  // the list keeps its own reference
  ENGINE_free(e);
  // ENGINE_add refuses an id that is already in the list; ENGINE_free then destroys the new
  // engine, and the error record is dropped here.
  ERR_clear_error();
}
