// Finding a key of the key storage layer (by certificate subject, friendly name or
// container name) and turning its public blob into an OpenSSL key bound to the engine.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <vector>

#include "QORCrypt2/src/internal/engines/e_cng_local.h"
#include "platform/certstore/CertStore.h"
#include "platform/common/OsslPtr.h"
#include "platform/keystorage/PublicKeyBlob.h"

namespace QORCrypt2Lib::CngEngine {
namespace {

using platform::keystorage::Status;

// Turns a key id into an OpenSSL key in two steps. FindKey selects a container, directly or
// through a certificate, and GetKey opens it into a CngKey; MakePkey then exports the public blob
// and builds an RSA or EC key from it. Only public numbers are given to OpenSSL; the CngKey
// travels in the key's ex data, where GetRsaKey and GetEcKey find it. Ownership moves to the
// OpenSSL key only once everything has succeeded. Init has to run first, because the ex-data
// indexes come from it.
constexpr std::uint32_t kMachineStoreFlag = 0x20000;

// Little-endian read; the caller must have checked that four bytes exist at that offset. Bytes 45
// 43 4B 31 give 0x314B4345. The casts come before the shifts so that a high byte cannot overflow a
// signed int.
std::uint32_t ReadU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Curves of the EC public and private blob magics ("ECK1".."ECK6", "ECS1".."ECS6").
int CurveNid(std::uint32_t magic) {
  switch (magic) {
    case 0x314B4345:
    case 0x31534345:
    case 0x324B4345:
    case 0x32534345:
      return NID_X9_62_prime256v1;
    case 0x334B4345:
    case 0x33534345:
    case 0x344B4345:
    case 0x34534345:
      return NID_secp384r1;
    case 0x354B4345:
    case 0x35534345:
    case 0x364B4345:
    case 0x36534345:
      return NID_secp521r1;
    default:
      return NID_undef;
  }
}

// CurveNid knows the private magics too, so MakePkey needs this test to keep private blobs out.
// Only the digits 1, 3 and 5 pass.
bool IsPublicEcMagic(std::uint32_t magic) {
  return magic == 0x314B4345 || magic == 0x31534345 || magic == 0x334B4345 || magic == 0x33534345 ||
         magic == 0x354B4345 || magic == 0x35534345;
}

std::unique_ptr<CngKey> GetKey(const CngContext& ctx, const std::string& container, const char* provider,
                               std::uint32_t keySpec) {
  auto key = std::make_unique<CngKey>();
  Status status = 0;
  key->provider = platform::keystorage::KeyStorageProvider::Open(provider ? provider : "", status);
  if (!key->provider) {
    CNG_ERR_DATA(kFnGetKey, kROpenStorageProviderError, "Error code=0x%lX",
                 static_cast<unsigned long>(status));
    return nullptr;
  }
  // A storeFlags of 0x20000 gives kFlagMachineKey, and 0x10000 gives 0.
  const std::uint32_t flags =
      (ctx.storeFlags & kMachineStoreFlag) ? platform::keystorage::kFlagMachineKey : 0;
  key->key = key->provider->OpenKey(container, keySpec, flags, status);
  if (!key->key) {
    CNG_ERR_DATA(kFnGetKey, kROpenKeyError, "Error code=0x%lX", static_cast<unsigned long>(status));
    return nullptr;
  }
  key->keySpec = keySpec;
  return key;
}

std::unique_ptr<CngKey> GetCertKey(const CngContext& ctx,
                                   const platform::certstore::StoredCertificate& cert) {
  const auto& info = cert.properties.keyProvInfo;
  if (!info) return nullptr;  // a certificate without key: silently nothing
  // The certificate names its own provider and key spec, so the context's providerName and keyType
  // play no part.
  return GetKey(ctx, info->container, info->provider.c_str(), info->keySpec);
}

EVP_PKEY* RsaPkey(ENGINE* e, const std::vector<std::uint8_t>& blob, std::unique_ptr<CngKey>& key) {
  if (blob.size() < 24) {
    CNG_ERR(kFnGetPkey, kRDecodeError);
    return nullptr;
  }
  const std::uint64_t expLen = ReadU32(blob, 8);
  const std::uint64_t modLen = ReadU32(blob, 12);
  // The exponent starts at byte 24 and the modulus follows it: lengths of 3 and 256 need a blob of
  // 283 bytes. The lengths are held in 64 bits, so the sum cannot wrap for huge values.
  if (expLen == 0 || modLen == 0 || 24 + expLen + modLen > blob.size()) {
    CNG_ERR(kFnGetPkey, kRDecodeError);
    return nullptr;
  }
  platform::BignumPtr exponent(BN_bin2bn(blob.data() + 24, static_cast<int>(expLen), nullptr));
  platform::BignumPtr modulus(BN_bin2bn(blob.data() + 24 + expLen, static_cast<int>(modLen), nullptr));
  if (!exponent || !modulus) {
    CNG_ERR(kFnGetPkey, ERR_R_BN_LIB);
    return nullptr;
  }
  // The engine's method is set on the key before it is assigned to the EVP_PKEY, so
  // OpenSSL treats it as a foreign key and calls the method for private operations.
  platform::RsaPtr rsa(RSA_new_method(e));
  // The private exponent is left null because the private key stays in the layer. RSA_set0_key
  // takes both numbers on success, hence the releases below.
  if (!rsa || !RSA_set0_key(rsa.get(), modulus.get(), exponent.get(), nullptr)) {
    CNG_ERR(kFnGetPkey, ERR_R_RSA_LIB);
    return nullptr;
  }
  modulus.release();
  exponent.release();
  platform::EvpPkeyPtr pkey(EVP_PKEY_new());
  // From here on the RSA key's finish entry would free the record, so a later failure must empty
  // the slot first, or `key` would free it again.
  if (!pkey || !RSA_set_ex_data(rsa.get(), Indexes().rsa, key.get())) {
    CNG_ERR(kFnGetPkey, ERR_R_EVP_LIB);
    return nullptr;
  }
  // A key kept to RSASSA-PSS stays one, so that signers choose PSS for it.
  const int type = key->key->IsPssOnly() ? EVP_PKEY_RSA_PSS : EVP_PKEY_RSA;
  if (!EVP_PKEY_assign(pkey.get(), type, rsa.get())) {
    RSA_set_ex_data(rsa.get(), Indexes().rsa, nullptr);  // the record stays with `key`
    CNG_ERR(kFnGetPkey, ERR_R_EVP_LIB);
    return nullptr;
  }
  rsa.release();
  key.release();  // now owned by the RSA key, freed by its finish entry
  return pkey.release();
}

EVP_PKEY* EcPkey(ENGINE* e, const std::vector<std::uint8_t>& blob, int curve, std::unique_ptr<CngKey>& key) {
  const std::uint64_t width = ReadU32(blob, 4);
  // x starts at byte 8 and y at 8 + width, so a width of 48 needs 104 bytes. The limit of 66 is
  // the width of P-521, the largest curve CurveNid returns.
  if (width == 0 || width > 66 || 8 + 2 * width > blob.size()) {
    CNG_ERR(kFnGetPkey, kRDecodeError);
    return nullptr;
  }
  platform::EcGroupPtr group(EC_GROUP_new_by_curve_name(curve));
  platform::EcKeyPtr ec(EC_KEY_new_method(e));
  platform::BignumPtr x(BN_bin2bn(blob.data() + 8, static_cast<int>(width), nullptr));
  platform::BignumPtr y(BN_bin2bn(blob.data() + 8 + width, static_cast<int>(width), nullptr));
  if (!group || !ec || !x || !y) {
    CNG_ERR(kFnGetPkey, ERR_R_EC_LIB);
    return nullptr;
  }
  EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
  // Coordinates that do not form a point on the curve are refused here, before any key is handed
  // out.
  if (!EC_KEY_set_group(ec.get(), group.get()) ||
      !EC_KEY_set_public_key_affine_coordinates(ec.get(), x.get(), y.get()) || !EC_KEY_check_key(ec.get())) {
    CNG_ERR(kFnGetPkey, ERR_R_EC_LIB);
    return nullptr;
  }
  platform::EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey || !EC_KEY_set_ex_data(ec.get(), Indexes().ec, key.get())) {
    CNG_ERR(kFnGetPkey, ERR_R_EVP_LIB);
    return nullptr;
  }
  // The set1 call adds a reference instead of taking ours, so ec is not released, unlike rsa in
  // RsaPkey.
  if (!EVP_PKEY_set1_EC_KEY(pkey.get(), ec.get())) {
    EC_KEY_set_ex_data(ec.get(), Indexes().ec, nullptr);
    CNG_ERR(kFnGetPkey, ERR_R_EVP_LIB);
    return nullptr;
  }
  key.release();  // owned by the EC key (which the EVP_PKEY keeps), freed by its finish entry
  return pkey.release();
}

}  // namespace

// The id must not be null, since method 3 makes a std::string from it; LoadPrivkey checks that.
// When no certificate matches, null is returned and no error is raised here.
std::unique_ptr<CngKey> FindKey(const CngContext& ctx, const char* id) {
  switch (ctx.lookupMethod) {
    case 1:
    case 2: {
      auto store = platform::certstore::CertStore::Open(
          ctx.storeName ? *ctx.storeName : "MY",
          platform::certstore::OpenOptions::FromSystemStoreFlags(ctx.storeFlags));
      if (!store) {
        CNG_ERR(kFnOpenStore, kRErrorOpeningStore);
        return nullptr;
      }
      auto cert = ctx.lookupMethod == 1 ? store->FindBySubjectText(id) : store->FindByFriendlyName(id);
      return cert ? GetCertKey(ctx, *cert) : nullptr;
    }
    case 3:
      return GetKey(ctx, id, ctx.providerName ? ctx.providerName->c_str() : nullptr, ctx.keyType);
    default:
      return nullptr;
  }
}

// Empties `key` on success and leaves it as the owner on failure, so the caller needs no clean-up
// of its own.
EVP_PKEY* MakePkey(ENGINE* e, std::unique_ptr<CngKey>& key) {
  std::vector<std::uint8_t> blob;
  if (Status status = key->key->ExportPublicBlob(blob); status != platform::keystorage::kStatusOk) {
    CNG_ERR_DATA(kFnGetPkey, kRExportKeyError, "Error code=0x%lX", static_cast<unsigned long>(status));
    return nullptr;
  }
  // Eight bytes cover the magic and the width EcPkey reads at offset 4; RsaPkey checks its longer
  // header itself.
  if (blob.size() < 8) {
    CNG_ERR(kFnGetPkey, kRDecodeError);
    return nullptr;
  }
  const std::uint32_t magic = ReadU32(blob, 0);
  if (magic == platform::keystorage::kBlobMagicRsaPublic) return RsaPkey(e, blob, key);
  if (IsPublicEcMagic(magic)) return EcPkey(e, blob, CurveNid(magic), key);
  // DH and DSA blobs get a reason of their own; the magic goes into the record so that an unknown
  // type can be identified.
  const int reason = (magic == platform::keystorage::kBlobMagicDhPublic ||
                      magic == platform::keystorage::kBlobMagicDsaPublic)
                         ? kRTemporarilyUnsupportedKeyType
                         : kRUnsupportedKeyType;
  CNG_ERR_DATA(kFnGetPkey, reason, "Magic=0x%lX", static_cast<unsigned long>(magic));
  return nullptr;
}

// Null before the first Init or for a key without a record. The RSA key keeps ownership, so
// callers must not free the result.
CngKey* GetRsaKey(const RSA* rsa) {
  return Indexes().rsa < 0 ? nullptr : static_cast<CngKey*>(RSA_get_ex_data(rsa, Indexes().rsa));
}

CngKey* GetEcKey(const EC_KEY* key) {
  return Indexes().ec < 0 ? nullptr : static_cast<CngKey*>(EC_KEY_get_ex_data(key, Indexes().ec));
}

void FreeKey(CngKey* key) { std::unique_ptr<CngKey> owned(key); }

}  // namespace QORCrypt2Lib::CngEngine
