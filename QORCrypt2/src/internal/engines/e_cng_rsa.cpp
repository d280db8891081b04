// RSA private operations of the "cng" engine, carried out by the key storage layer.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "QORCrypt2/src/internal/engines/e_cng_local.h"
#include "platform/common/OsslPtr.h"
#include "platform/keystorage/KeyLayerStatus.h"

namespace QORCrypt2Lib::CngEngine {
namespace {

namespace ks = platform::keystorage;

// Padding of OpenSSL -> flag of the key storage layer; 0 when there is none.
std::uint32_t PaddingFlags(int padding) {
  // The result also serves as the test for support: KeyForPrivateOperation refuses the operation
  // when it gets 0 here.
  switch (padding) {
    case RSA_PKCS1_PADDING:
      return ks::kFlagPadPkcs1;
    case RSA_NO_PADDING:
      return ks::kFlagNoPadding;
    case RSA_PKCS1_OAEP_PADDING:
      return ks::kFlagPadOaep;
    case RSA_PKCS1_PSS_PADDING:
      return ks::kFlagPadPss;
    default:
      return 0;
  }
}

// The key record of an RSA key and the layer's flag for `padding`; null (with an error
// record) when either is missing.
CngKey* KeyForPrivateOperation(RSA* rsa, int padding, int function, std::uint32_t& flags) {
  // A record without a loaded key counts as missing, so callers may use key->key without a further
  // check. The flags are set only after the lookup succeeded.
  CngKey* key = GetRsaKey(rsa);
  if (key == nullptr || !key->key) {
    CNG_ERR(function, kRCantFindCngContext);
    return nullptr;
  }
  flags = PaddingFlags(padding);
  if (flags == 0) {
    CNG_ERR_DATA(function, kRUnsupportedPadding, "padding=%d", padding);
    return nullptr;
  }
  return key;
}

// The name under which the key storage layer is given a digest. A digest outside this list, such
// as SHA-224, gives null, and the callers turn that into an unsupported-algorithm error before the
// layer is called.
const char* HashName(int nid) {
  switch (nid) {
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA1";
    case NID_md4:
      return "MD4";
    case NID_sha256:
      return "SHA256";
    case NID_sha384:
      return "SHA384";
    case NID_sha512:
      return "SHA512";
    default:
      return nullptr;
  }
}

// DigestInfo of a digest (RFC 8017, 9.2), with NULL parameters.
std::vector<unsigned char> EncodeDigestInfo(int mdType, const unsigned char* digest, size_t digestLen) {
  // An empty vector stands for failure, as a real DigestInfo has at least its own header bytes. A
  // SHA-256 digest gives 51 bytes: 19 of header and 32 of digest.
  ASN1_OBJECT* obj = OBJ_nid2obj(mdType);
  if (obj == nullptr) {
    CNG_ERR(kFnEncodeDigestInfo, kRUnknownAlgorithmType);
    return {};
  }
  // Some NIDs are known to OpenSSL without having an object identifier. They cannot be written
  // into an AlgorithmIdentifier, so they are refused here.
  if (OBJ_length(obj) == 0) {
    CNG_ERR(kFnEncodeDigestInfo, kRAsn1ObjectNotKnownForMd);
    return {};
  }
  platform::X509SigPtr sig(X509_SIG_new());
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  if (!sig) return {};
  // Both pointers lead into sig and are filled in place, so they must not be freed on their own.
  X509_SIG_getm(sig.get(), &alg, &value);
  // X509_ALGOR_set0 takes over the object it is given, so it gets a duplicate and obj itself stays
  // untouched.
  if (!X509_ALGOR_set0(alg, OBJ_dup(obj), V_ASN1_NULL, nullptr) ||
      !ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLen))) {
    return {};
  }
  // With a null pointer, i2d_X509_SIG allocates the output itself. The owner below frees that
  // buffer once the bytes are copied into the vector.
  unsigned char* der = nullptr;
  int len = i2d_X509_SIG(sig.get(), &der);
  if (len <= 0) return {};
  platform::OsslBuffer<unsigned char> owner(der);
  return std::vector<unsigned char>(der, der + len);
}

// Signs the DigestInfo of a digest with PKCS#1 v1.5 through the RSA key's private-encrypt entry.
int RsaSign(int mdType, const unsigned char* digest, size_t digestLen, unsigned char* sig, size_t* sigLen,
            RSA* rsa) {
  // The private-encrypt entry of the engine's keys is RsaPrivEnc, which takes the DigestInfo apart
  // again to get the hash name and the digest. A failure there comes back as 0 from here, whatever
  // its own return value was.
  std::vector<unsigned char> info = EncodeDigestInfo(mdType, digest, digestLen);
  if (info.empty()) return 0;
  int result = 0;
  // PKCS#1 v1.5 padding takes at least 11 bytes: 00 01, eight FF and a closing 00. A SHA-512
  // DigestInfo has 83 bytes, so the modulus must have 94 bytes or more.
  if (info.size() + 11 > static_cast<size_t>(RSA_size(rsa))) {
    CNG_ERR(kFnRsaSign, kRDigestTooBigForRsaKey);
  } else {
    int written =
        RSA_private_encrypt(static_cast<int>(info.size()), info.data(), sig, rsa, RSA_PKCS1_PADDING);
    if (written > 0) {
      *sigLen = static_cast<size_t>(written);
      result = 1;
    }
  }
  OPENSSL_cleanse(info.data(), info.size());
  return result;
}

// The encoded message length of EMSA-PSS (RFC 8017, 9.1.1): one byte shorter than the
// modulus when modBits - 1 is a multiple of 8.
size_t PssEncodedLength(const RSA* rsa) {
  // A 2048-bit key gives 256 bytes. A 2049-bit key has an RSA_size of 257, but 2049 & 7 is 1, so
  // its encoded message has 256 bytes too.
  return static_cast<size_t>(RSA_size(rsa)) - ((RSA_bits(rsa) & 7) == 1 ? 1 : 0);
}

// The salt length a context asks for, in bytes: -1 is the digest's length, -2 and -3 the
// longest the key allows. -1 (reason 104) for any other value or one the key cannot hold.
int ResolvePssSaltLength(int requested, size_t digestLen, const RSA* rsa) {
  const size_t emLen = PssEncodedLength(rsa);
  // The two extra bytes are the 01 before the salt and the BC at the end. A 2048-bit key with
  // SHA-256 leaves 256 - 32 - 2 = 222 bytes for the salt. The comparison comes first because the
  // unsigned subtraction would wrap round on a short key.
  const size_t longest = emLen >= digestLen + 2 ? emLen - digestLen - 2 : 0;
  int resolved = requested;
  if (requested == RSA_PSS_SALTLEN_DIGEST) resolved = static_cast<int>(digestLen);
  if (requested == RSA_PSS_SALTLEN_MAX_SIGN || requested == RSA_PSS_SALTLEN_MAX)
    resolved = static_cast<int>(longest);
  // A salt as long as the digest can fail as well: a 1024-bit key with SHA-512 leaves 128 - 64 - 2
  // = 62 bytes, less than the 64 asked for.
  if (resolved < 0 || static_cast<size_t>(resolved) > longest) {
    CNG_ERR_DATA(kFnPkeyRsaSign, kRUnsupportedPssSaltLength, "saltlen=%d", requested);
    return -1;
  }
  return resolved;
}

// RSASSA-PSS through the key layer with the digest, MGF1 digest and salt length of the
// context; the layer refuses what the key's restrictions forbid.
int RsaSignPss(EVP_PKEY_CTX* ctx, RSA* rsa, const EVP_MD* md, const unsigned char* digest, size_t digestLen,
               unsigned char* sig, size_t* sigLen) {
  // Returns 1 on success and 0 or -1 on failure; *sigLen is written only on success.
  const EVP_MD* mgf1 = nullptr;
  if (EVP_PKEY_CTX_get_rsa_mgf1_md(ctx, &mgf1) <= 0 || mgf1 == nullptr) return -1;
  int requested = 0;
  if (EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx, &requested) <= 0) {
    CNG_ERR(kFnPkeyRsaSign, kRErrorGettingPssSaltLength);
    return -1;
  }
  // This must come before the salt is resolved. For a key too short for the digest,
  // ResolvePssSaltLength takes 0 as the longest salt and would accept a request for an empty one.
  if (digestLen + 2 > PssEncodedLength(rsa)) {
    CNG_ERR(kFnRsaSign, kRDigestTooBigForRsaKey);
    return 0;
  }
  const int saltLen = ResolvePssSaltLength(requested, digestLen, rsa);
  if (saltLen < 0) return -1;
  const char* hashName = HashName(EVP_MD_get_type(md));
  const char* mgf1Name = HashName(EVP_MD_get_type(mgf1));
  // Both digests need a name in the layer. The record carries the NID of the message digest if
  // that one has no name, otherwise that of the MGF1 digest.
  if (hashName == nullptr || mgf1Name == nullptr) {
    const int nid = EVP_MD_get_type(hashName == nullptr ? md : mgf1);
    ks::SetKeyLayerStatus(ks::kStatusBadAlgorithm);
    CNG_ERR_DATA(kFnPkeyRsaSign, kRUnsupportedAlgorithmNid, "NID=0x%x", static_cast<unsigned>(nid));
    return -1;
  }
  CngKey* key = GetRsaKey(rsa);
  if (key == nullptr || !key->key) {
    CNG_ERR(kFnPkeyRsaSign, kRCantFindCngContext);
    return -1;
  }
  const ks::SignPadding padding{hashName, static_cast<std::uint32_t>(saltLen), mgf1Name};
  size_t written = 0;
  // The layer is told that sig has room for RSA_size bytes, so the caller must provide that many;
  // the incoming value of *sigLen is not looked at.
  const ks::Status status = key->key->SignHash(&padding, std::span(digest, digestLen), sig,
                                               static_cast<size_t>(RSA_size(rsa)), written, ks::kFlagPadPss);
  if (status != ks::kStatusOk) {
    ks::SetKeyLayerStatus(status);
    CNG_ERR_DATA(kFnPkeyRsaSign, kRErrorSigningHash, "Error code=0x%lX", static_cast<unsigned long>(status));
    return -1;
  }
  *sigLen = written;
  return 1;
}

}  // namespace

// OpenSSL's own set-up for PSS keys runs first, and the restrictions that the storage layer
// reports are then laid over its result. A key without a record or without restrictions keeps what
// the standard set-up chose.
int PkeyRsaPssSignInit(EVP_PKEY_CTX* ctx) {
  int (*init)(EVP_PKEY_CTX*) = nullptr;
  EVP_PKEY_meth_get_sign(EVP_PKEY_meth_find(EVP_PKEY_RSA_PSS), &init, nullptr);
  if (init != nullptr && init(ctx) <= 0) return 0;
  const RSA* rsa = EVP_PKEY_get0_RSA(EVP_PKEY_CTX_get0_pkey(ctx));
  const CngKey* key = rsa == nullptr ? nullptr : GetRsaKey(rsa);
  const auto restrictions = key != nullptr && key->key ? key->key->GetPssRestrictions() : std::nullopt;
  if (!restrictions) return 1;
  const EVP_MD* md = EVP_get_digestbyname(std::string(restrictions->hashAlgorithm).c_str());
  const EVP_MD* mgf1 = EVP_get_digestbyname(std::string(restrictions->mgf1Algorithm).c_str());
  if (md == nullptr || mgf1 == nullptr) return 1;  // the layer refuses to sign with such a key
  // The first setter that fails ends the chain and makes the set-up fail, which can leave the
  // context with only some of the values.
  return EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf1) > 0 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(restrictions->minimumSaltLength)) > 0
             ? 1
             : 0;
}

// The input tbs is a finished digest, not the message. PSS goes straight to the layer through
// RsaSignPss, while PKCS#1 v1.5 takes the way through RsaSign and RsaPrivEnc. The result is 1 on
// success and 0 or less on failure.
int PkeyRsaSign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                size_t tbslen) {
  // The key is the engine's own RSA object; OpenSSL 3.0 hands it out as const only.
  RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(EVP_PKEY_CTX_get0_pkey(ctx)));
  const EVP_MD* md = nullptr;
  // The two -1 arguments stand for any key type and any operation. A context without a digest is
  // refused, since both paddings need to know the hash algorithm.
  if (rsa == nullptr || EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_MD, 0, &md) <= 0 || md == nullptr) {
    CNG_ERR(kFnPkeyRsaSign, kRErrorGettingDigest);
    return -1;
  }
  int padding = 0;
  if (EVP_PKEY_CTX_get_rsa_padding(ctx, &padding) <= 0) {
    CNG_ERR(kFnPkeyRsaSign, kRErrorGettingPadding);
    return -1;
  }
  // The length must be exactly that of the context's digest, for example 32 bytes for SHA-256.
  if (tbslen != static_cast<size_t>(EVP_MD_get_size(md))) {
    CNG_ERR(kFnPkeyRsaSign, kRInvalidDigestLength);
    return -1;
  }
  const int mdType = EVP_MD_get_type(md);
  // MD5-SHA1, the joined digest of TLS before 1.2, is signed without a DigestInfo, which the path
  // below cannot express. Other digests without a name in HashName are refused later, in
  // RsaSignPss or RsaPrivEnc.
  if (mdType == NID_mdc2 || mdType == NID_md5_sha1) {
    ks::SetKeyLayerStatus(ks::kStatusBadAlgorithm);
    CNG_ERR(kFnPkeyRsaSign, kRUnsupportedAlgorithmNid);
    return -1;
  }
  if (padding == RSA_PKCS1_PSS_PADDING) return RsaSignPss(ctx, rsa, md, tbs, tbslen, sig, siglen);
  if (padding != RSA_PKCS1_PADDING) {
    CNG_ERR_DATA(kFnPkeyRsaSign, kRUnsupportedPadding, "padding=%d", padding);
    return -1;
  }
  // The length goes into a local first, so *siglen keeps its value when signing fails.
  size_t written = 0;
  int result = RsaSign(mdType, tbs, tbslen, sig, &written, rsa);
  if (result < 1) return result;
  *siglen = written;
  return 1;
}

// The layer signs a digest under a named hash rather than arbitrary bytes, so the input must be a
// DER DigestInfo. Anything that does not decode as one is refused, whichever padding was asked
// for. Returns the signature's length, or -1.
int RsaPrivEnc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  std::uint32_t flags = 0;
  CngKey* key = KeyForPrivateOperation(rsa, padding, kFnRsaPrivEnc, flags);
  if (key == nullptr) return -1;
  const unsigned char* p = from;
  // The decoder moves the pointer it is given, hence the copy p.
  platform::X509SigPtr info(flen > 0 ? d2i_X509_SIG(nullptr, &p, flen) : nullptr);
  if (!info) {
    CNG_ERR(kFnRsaPrivEnc, kRDecodeError);
    return -1;
  }
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(info.get(), &alg, &digest);
  const int nid = OBJ_obj2nid(alg->algorithm);
  const char* hashName = HashName(nid);
  if (hashName == nullptr) {
    ks::SetKeyLayerStatus(ks::kStatusBadAlgorithm);
    CNG_ERR_DATA(kFnRsaPrivEnc, kRUnsupportedAlgorithmNid, "NID=0x%x", static_cast<unsigned>(nid));
    return -1;
  }
  // The span looks into info, which therefore has to live until SignHash has returned.
  const auto digestBytes =
      std::span(ASN1_STRING_get0_data(digest), static_cast<size_t>(ASN1_STRING_length(digest)));
  // The digest's length is also given as the salt length, so a PSS signature made through this
  // entry with SHA-256 has a salt of 32 bytes. A caller who needs another salt length has to come
  // through PkeyRsaSign.
  ks::SignPadding paddingInfo{hashName, static_cast<std::uint32_t>(digestBytes.size())};
  // Padding data goes along only for the two signature paddings; the others pass null and rely on
  // the flag alone.
  const bool withInfo = flags == ks::kFlagPadPkcs1 || flags == ks::kFlagPadPss;
  size_t written = 0;
  ks::Status status = key->key->SignHash(withInfo ? &paddingInfo : nullptr, digestBytes, to,
                                         static_cast<size_t>(RSA_size(rsa)), written, flags);
  if (status != ks::kStatusOk) {
    ks::SetKeyLayerStatus(status);
    CNG_ERR_DATA(kFnRsaPrivEnc, kRErrorSigningHash, "Error code=0x%lX", static_cast<unsigned long>(status));
    return -1;
  }
  return static_cast<int>(written);
}

int RsaPrivDec(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  std::uint32_t flags = 0;
  CngKey* key = KeyForPrivateOperation(rsa, padding, kFnRsaPrivDec, flags);
  if (key == nullptr) return -1;
  // This check has to stand before the cast to size_t below, which would turn a negative length
  // into a huge one.
  if (flen <= 0) {
    CNG_ERR(kFnRsaPrivDec, kRDecryptError);
    return -1;
  }
  size_t written = 0;
  // OpenSSL's output buffer holds RSA_size bytes, the most a decryption can give.
  ks::Status status = key->key->Decrypt(std::span(from, static_cast<size_t>(flen)), nullptr, to,
                                        static_cast<size_t>(RSA_size(rsa)), written, flags);
  if (status != ks::kStatusOk) {
    CNG_ERR_DATA(kFnRsaPrivDec, kRDecryptError, "Error code=0x%lX", static_cast<unsigned long>(status));
    return -1;
  }
  return static_cast<int>(written);
}

// The ex data is cleared before the record is freed, so the RSA object does not keep a pointer to
// freed memory while the standard finish runs.
int RsaFinish(RSA* rsa) {
  CngKey* key = GetRsaKey(rsa);
  if (key != nullptr) {
    RSA_set_ex_data(rsa, Indexes().rsa, nullptr);
    FreeKey(key);
  }
  // OpenSSL's own finish drops the Montgomery caches of the public operations.
  if (auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL())) finish(rsa);
  return 1;
}

}  // namespace QORCrypt2Lib::CngEngine
