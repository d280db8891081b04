/*
 * Signs, verifies, decrypts and exports with one OpenSSL key, and answers with Status values. RSA
 * signing and verifying share PrepareRsa, so both apply the same rules for flags, hash lengths and
 * PSS restrictions, while ECDSA converts between OpenSSL's DER form and fixed-width r || s. Each
 * operation builds its own context, so nothing carries over from one call to the next. Signing and
 * decryption can first be called with a null output to learn the buffer size.
 */
#include "platform/keystorage/StorageKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

#include "platform/common/SecretBytes.h"
#include "platform/keystorage/PublicKeyBlob.h"

namespace platform::keystorage {
namespace {

// Ties a hash name of this layer to its OpenSSL NID and its digest length in bytes, against which
// the caller's hash is checked before signing or verifying.
struct HashName {
  std::string_view name;
  int nid;
  std::size_t size;
};

// The names are literals, so views of them, such as those in PssRestrictions, stay valid after the
// key is gone.
constexpr HashName kHashes[] = {{"MD4", NID_md4, 16},       {"MD5", NID_md5, 16},
                                {"SHA1", NID_sha1, 20},     {"SHA256", NID_sha256, 32},
                                {"SHA384", NID_sha384, 48}, {"SHA512", NID_sha512, 64}};

// The match is exact and case-sensitive: "SHA256" is found, while "sha256", "SHA-256" and an empty
// name give null.
const HashName* FindHash(std::string_view name) {
  for (const HashName& h : kHashes) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

const HashName* FindHashByNid(int nid) {
  for (const HashName& h : kHashes) {
    if (h.nid == nid) return &h;
  }
  return nullptr;
}

// The hash a key parameter names ("SHA2-256", ...); SHA-1 when the key leaves it out (the
// default of RFC 4055), an empty name for a hash this layer does not know.
std::string_view HashOfParameter(EVP_PKEY* key, const char* parameter) {
  char name[64] = {};
  if (EVP_PKEY_get_utf8_string_param(key, parameter, name, sizeof(name), nullptr) != 1) return "SHA1";
  // OpenSSL may spell the name differently, so the lookup goes through the NID: "SHA2-256" becomes
  // NID_sha256 and then "SHA256".
  const EVP_MD* md = EVP_get_digestbyname(name);
  const HashName* hash = md == nullptr ? nullptr : FindHashByNid(EVP_MD_get_type(md));
  // The view comes from kHashes, not from the local buffer, which ends with this call.
  return hash == nullptr ? std::string_view() : hash->name;
}

// The restrictions of an RSASSA-PSS key; none when it has none. A restricted key always
// states its minimum salt length; its hashes are left out where they are the default.
std::optional<PssRestrictions> ReadPssRestrictions(EVP_PKEY* key) {
  int minimum = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA_PSS ||
      EVP_PKEY_get_int_param(key, OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, &minimum) != 1 || minimum < 0)
    return std::nullopt;
  // An unknown hash leaves an empty name here. No entry of kHashes equals it, so PrepareRsa then
  // refuses every hash for that key instead of ignoring the restriction.
  return PssRestrictions{HashOfParameter(key, OSSL_PKEY_PARAM_RSA_DIGEST),
                         HashOfParameter(key, OSSL_PKEY_PARAM_RSA_MGF1_DIGEST),
                         static_cast<std::uint32_t>(minimum)};
}

// DigestInfo (RFC 8017, 9.2) with NULL parameters.
std::vector<std::uint8_t> EncodeDigestInfo(const HashName& hash, std::span<const std::uint8_t> digest) {
  // For SHA256 the 32 digest bytes become 51 bytes of DER. An empty vector means failure, since a
  // real DigestInfo has at least its header.
  X509SigPtr sig(X509_SIG_new());
  if (!sig) return {};
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  X509_SIG_getm(sig.get(), &alg, &value);
  if (!X509_ALGOR_set0(alg, OBJ_nid2obj(hash.nid), V_ASN1_NULL, nullptr) ||
      !ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size()))) {
    return {};
  }
  // A null pointer makes i2d_X509_SIG allocate the buffer, so it has to be released through
  // OpenSSL once the bytes are copied.
  unsigned char* der = nullptr;
  int len = i2d_X509_SIG(sig.get(), &der);
  if (len <= 0) return {};
  OsslBuffer<unsigned char> owner(der);
  return std::vector<std::uint8_t>(der, der + len);
}

// Makes a sign or verify context with the padding of `flags`. `tbs` receives what the
// raw operation works on (the DigestInfo for PKCS#1).
Status PrepareRsa(EVP_PKEY* key, const SignPadding* padding, std::span<const std::uint8_t> hash,
                  std::uint32_t flags, bool sign, EvpPkeyCtxPtr& ctx, std::vector<std::uint8_t>& tbs) {
  ctx.reset(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0)
    return kStatusFail;
  // Flags are compared whole, not bit by bit: zero or two padding flags together match no branch
  // and end in kStatusBadFlags.
  if (flags == kFlagPadPkcs1) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return kStatusFail;
    // Without a hash name the length is not checked here. This serves callers whose data is no
    // single digest, such as the 36-byte MD5 and SHA-1 pair of TLS 1.0.
    if (padding == nullptr || padding->hashAlgorithm.empty()) {
      tbs.assign(hash.begin(), hash.end());
      return kStatusOk;
    }
    const HashName* h = FindHash(padding->hashAlgorithm);
    if (h == nullptr) return kStatusNotSupported;
    if (hash.size() != h->size) return kStatusInvalidParameter;
    // The context is given no signature digest, so OpenSSL pads these bytes as they stand and adds
    // no DigestInfo of its own.
    tbs = EncodeDigestInfo(*h, hash);
    return tbs.empty() ? kStatusFail : kStatusOk;
  }
  if (flags == kFlagPadPss) {
    if (padding == nullptr) return kStatusInvalidParameter;
    const HashName* h = FindHash(padding->hashAlgorithm);
    // With no MGF1 name this copies h, even when h is null; the next line catches both cases.
    const HashName* mgf1 = padding->mgf1Algorithm.empty() ? h : FindHash(padding->mgf1Algorithm);
    if (h == nullptr || mgf1 == nullptr) return kStatusNotSupported;
    // OpenSSL reads negative salt lengths as "digest length" or "maximum".
    if (hash.size() != h->size || padding->saltLength > INT_MAX) return kStatusInvalidParameter;
    // Checked before the context is set up, so a forbidden choice gets a definite status. With a
    // minimum salt of 32, a salt of 20 is refused while 32 and 48 pass.
    if (const auto restrictions = ReadPssRestrictions(key);
        restrictions &&
        (h->name != restrictions->hashAlgorithm || mgf1->name != restrictions->mgf1Algorithm ||
         padding->saltLength < restrictions->minimumSaltLength)) {
      return kStatusInvalidParameter;
    }
    const EVP_MD* md = EVP_get_digestbynid(h->nid);
    const EVP_MD* mgf1Md = EVP_get_digestbynid(mgf1->nid);
    if (md == nullptr || mgf1Md == nullptr) return kStatusNotSupported;
    // The padding mode must come first: OpenSSL refuses an MGF1 hash or a PSS salt length while
    // the context is in another mode.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mgf1Md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(padding->saltLength)) <= 0) {
      return kStatusInvalidParameter;
    }
    tbs.assign(hash.begin(), hash.end());
    return kStatusOk;
  }
  if (flags == kFlagNoPadding) {
    // The length is left to OpenSSL, which refuses to sign raw input that is not exactly as long
    // as the modulus.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) return kStatusFail;
    tbs.assign(hash.begin(), hash.end());
    return kStatusOk;
  }
  return kStatusBadFlags;
}

// Rounds the key's bit count up to bytes: 32 for P-256, 66 for P-521.
std::size_t FieldBytes(EVP_PKEY* key) { return static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8); }

// ECDSA signatures travel as r || s, each padded to the field size.
std::vector<std::uint8_t> EcdsaDerToFixed(std::span<const std::uint8_t> der, std::size_t width) {
  // d2i_ECDSA_SIG advances the pointer it is given, hence the local copy.
  const unsigned char* p = der.data();
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return {};
  std::vector<std::uint8_t> out(2 * width);
  int w = static_cast<int>(width);
  // DER drops leading zeros, so a value may be shorter than its half; padding restores them. A
  // value too long for the width makes the call return -1, and the result is empty.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), w) != w ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + width, w) != w) {
    return {};
  }
  return out;
}

// Expects an even length, which VerifySignature ensures by comparing with SignatureSize first.
// Leading zeros in a half do no harm, as BN_bin2bn reads a plain big-endian number.
std::vector<std::uint8_t> EcdsaFixedToDer(std::span<const std::uint8_t> fixed) {
  std::size_t half = fixed.size() / 2;
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BignumPtr r(BN_bin2bn(fixed.data(), static_cast<int>(half), nullptr));
  BignumPtr s(BN_bin2bn(fixed.data() + half, static_cast<int>(half), nullptr));
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r.get(), s.get())) return {};
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Releasing them earlier would leak
  // them on failure; not releasing them now would free them twice.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return {};
  OsslBuffer<unsigned char> owner(der);
  return std::vector<std::uint8_t>(der, der + len);
}

// Keeps OpenSSL's error queue as the caller left it: this layer reports by status.
class ErrorMark {
 public:
  // Marks nest, so the constructor and destructor must stay paired, which is why the class cannot
  // be copied.
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// An RSASSA-PSS key is an RSA key kept to PSS signatures: it signs and verifies as RSA
// does (OpenSSL refuses other paddings and parameters outside its restrictions).
int KindOf(const EVP_PKEY* key) {
  const int type = EVP_PKEY_get_base_id(key);
  return type == EVP_PKEY_RSA_PSS ? EVP_PKEY_RSA : type;
}

}  // namespace

// Takes over the key. The methods use it without a null check, so it must be loaded already. The
// container, provider and keySpec are kept for the getters; no operation depends on them.
StorageKey::StorageKey(PassKey, std::string container, std::string provider, std::uint32_t keySpec,
                       EvpPkeyPtr key)
    : container_(std::move(container)),
      provider_(std::move(provider)),
      keySpec_(keySpec),
      key_(std::move(key)) {}

// Reads the raw type, because KindOf reports such a key as plain RSA.
bool StorageKey::IsPssOnly() const { return EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA_PSS; }

// A PSS key without parameters gives none here although IsPssOnly is true, so the two answers are
// not interchangeable.
std::optional<PssRestrictions> StorageKey::GetPssRestrictions() const {
  ErrorMark mark;
  return ReadPssRestrictions(key_.get());
}

std::string StorageKey::AlgorithmGroup() const {
  switch (KindOf(key_.get())) {
    case EVP_PKEY_RSA:
      return "RSA";
    case EVP_PKEY_EC:
      return "ECDSA";
    case EVP_PKEY_DSA:
      return "DSA";
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
      return "DH";
    default:
      return {};
  }
}

std::uint32_t StorageKey::LengthBits() const {
  return static_cast<std::uint32_t>(EVP_PKEY_get_bits(key_.get()));
}

// A 2048-bit RSA key gives 256, P-256 gives 64 and P-521 gives 132. Zero marks a kind that
// SignHash does not support. Decrypt also uses the RSA value as the modulus length.
std::size_t StorageKey::SignatureSize() const {
  switch (KindOf(key_.get())) {
    case EVP_PKEY_RSA:
      return static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
    case EVP_PKEY_EC:
      return 2 * FieldBytes(key_.get());
    default:
      return 0;
  }
}

// Any encoding failure gives kStatusNotSupported and leaves the caller's blob untouched. No
// ErrorMark is needed, as EncodePublicKeyBlob sets its own mark.
Status StorageKey::ExportPublicBlob(std::vector<std::uint8_t>& blob) const {
  auto encoded = EncodePublicKeyBlob(key_.get());
  if (!encoded) return kStatusNotSupported;
  blob = std::move(*encoded);
  return kStatusOk;
}

Status StorageKey::SignHash(const SignPadding* padding, std::span<const std::uint8_t> hash,
                            std::uint8_t* signature, std::size_t signatureSize, std::size_t& written,
                            std::uint32_t flags) const {
  ErrorMark mark;
  // Cleared first, so every failure below reports zero bytes.
  written = 0;
  const int type = KindOf(key_.get());
  if (hash.empty()) return kStatusInvalidParameter;
  if (type == EVP_PKEY_EC) {
    if (flags != 0) return kStatusBadFlags;
    const std::size_t size = SignatureSize();
    if (signature == nullptr) {
      written = size;
      return kStatusOk;
    }
    if (signatureSize < size) return kStatusBufferTooSmall;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    // The first EVP_PKEY_sign call yields the largest DER length, the second the actual one, which
    // can be smaller. That is why only derLen bytes are parsed afterwards.
    std::size_t derLen = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derLen, hash.data(), hash.size()) <= 0) {
      return kStatusFail;
    }
    std::vector<std::uint8_t> der(derLen);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, hash.data(), hash.size()) <= 0) return kStatusFail;
    auto fixed = EcdsaDerToFixed(std::span(der.data(), derLen), size / 2);
    if (fixed.empty()) return kStatusFail;
    std::memcpy(signature, fixed.data(), fixed.size());
    written = fixed.size();
    return kStatusOk;
  }
  if (type != EVP_PKEY_RSA) return kStatusNotSupported;

  EvpPkeyCtxPtr ctx;
  std::vector<std::uint8_t> tbs;
  // Runs before the size query, so asking for the size with bad flags, a wrong hash length or
  // forbidden PSS parameters already fails.
  if (Status st = PrepareRsa(key_.get(), padding, hash, flags, true, ctx, tbs); st != kStatusOk) return st;
  const std::size_t size = SignatureSize();
  if (signature == nullptr) {
    written = size;
    return kStatusOk;
  }
  if (signatureSize < size) return kStatusBufferTooSmall;
  // Goes in as the room available and comes back as the bytes written.
  std::size_t len = signatureSize;
  if (EVP_PKEY_sign(ctx.get(), signature, &len, tbs.data(), tbs.size()) <= 0) {
    // Without PSS the likely cause is input whose length does not suit the modulus, so the
    // caller's parameters are blamed. PSS can still fail on size: SHA512 with a 64-byte salt needs
    // 130 bytes, more than the 128 of a 1024-bit key.
    return flags == kFlagPadPss ? kStatusFail : kStatusInvalidParameter;
  }
  written = len;
  return kStatusOk;
}

Status StorageKey::VerifySignature(const SignPadding* padding, std::span<const std::uint8_t> hash,
                                   std::span<const std::uint8_t> signature, std::uint32_t flags) const {
  ErrorMark mark;
  const int type = KindOf(key_.get());
  // Working copies: ECDSA replaces the signature with its DER form and verifies the hash as given,
  // while RSA keeps the signature and lets PrepareRsa replace the hash.
  std::vector<std::uint8_t> sig(signature.begin(), signature.end());
  std::vector<std::uint8_t> tbs(hash.begin(), hash.end());
  EvpPkeyCtxPtr ctx;
  if (type == EVP_PKEY_EC) {
    if (flags != 0) return kStatusBadFlags;
    // A wrong length counts as a bad signature, not a bad parameter, and is settled before the
    // halves are split.
    if (signature.size() != SignatureSize()) return kStatusBadSignature;
    sig = EcdsaFixedToDer(signature);
    ctx.reset(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (sig.empty() || !ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return kStatusFail;
  } else if (type == EVP_PKEY_RSA) {
    if (Status st = PrepareRsa(key_.get(), padding, hash, flags, false, ctx, tbs); st != kStatusOk) return st;
  } else {
    return kStatusNotSupported;
  }
  // OpenSSL answers 1 for a match, 0 for a mismatch and a negative value for an error; the last
  // two both become kStatusBadSignature.
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), tbs.data(), tbs.size()) == 1
             ? kStatusOk
             : kStatusBadSignature;
}

Status StorageKey::Decrypt(std::span<const std::uint8_t> input, const DecryptPadding* padding,
                           std::uint8_t* output, std::size_t outputSize, std::size_t& written,
                           std::uint32_t flags) const {
  ErrorMark mark;
  written = 0;
  // Tests the raw type instead of KindOf, so PSS keys are turned away along with non-RSA keys.
  if (EVP_PKEY_get_base_id(key_.get()) != EVP_PKEY_RSA) return kStatusNotSupported;
  const std::size_t size = SignatureSize();
  if (input.empty() || input.size() > size) return kStatusInvalidParameter;
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) return kStatusFail;
  if (flags == kFlagPadPkcs1) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return kStatusFail;
  } else if (flags == kFlagNoPadding) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) return kStatusFail;
  } else if (flags == kFlagPadOaep) {
    std::string_view name = padding && !padding->hashAlgorithm.empty() ? padding->hashAlgorithm : "SHA1";
    const HashName* h = FindHash(name);
    const EVP_MD* md = h ? EVP_get_digestbynid(h->nid) : nullptr;
    if (md == nullptr) return kStatusNotSupported;
    // The same hash serves OAEP and MGF1; DecryptPadding has no field to choose them apart. As
    // with PSS, the padding mode has to be set first.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) <= 0) {
      return kStatusFail;
    }
    if (padding && !padding->label.empty()) {
      // On success the context owns the label and frees it with OPENSSL_free, so it needs a copy
      // from OpenSSL's allocator. On failure the copy is still ours to free.
      auto* label = static_cast<unsigned char*>(OPENSSL_memdup(padding->label.data(), padding->label.size()));
      if (label == nullptr) return kStatusNoMemory;
      if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), label, static_cast<int>(padding->label.size())) <= 0) {
        OPENSSL_free(label);
        return kStatusFail;
      }
    }
  } else {
    return kStatusBadFlags;
  }
  // Answers without decrypting, so the size is an upper bound: 256 for a 2048-bit key, though OAEP
  // with SHA1 yields at most 214 bytes.
  if (output == nullptr) {
    written = size;
    return kStatusOk;
  }
  // Decrypting into a modulus-sized buffer lets the caller's own buffer be as small as the actual
  // plaintext.
  SecretBytes plain(size);
  std::size_t len = plain.size();
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, input.data(), input.size()) <= 0) return kStatusBadData;
  // Nothing is copied and written stays 0, so the caller has to take the size from a call with a
  // null output.
  if (len > outputSize) return kStatusBufferTooSmall;
  std::memcpy(output, plain.data(), len);
  written = len;
  return kStatusOk;
}

}  // namespace platform::keystorage
