/*
 * Completes the signature of one CMS signer. FinalizeSigner digests the content,
 * FinalizeDigestSigner takes a ready digest, and both continue in SignDigestValue. A signer
 * without signed attributes has the digest signed directly by CmsSignerInfoSignHash; otherwise
 * messageDigest and contentType are added and CmsSignerInfoSign signs the sorted attributes. For
 * RSASSA-PSS the parameters go onto the key context first and signatureAlgorithm is then read back
 * from it, so the two agree. RsaPssCheckSignatureAlgorithm works the other way, from a stored
 * algorithm to a verification context. The signer's contexts and attribute stack are shared state
 * that signing changes.
 */
#include "QORCrypt2/src/cms/CmsFinalize.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "QORCrypt2/src/cms/CmsOwners.h"

namespace QORCrypt2Lib {

namespace {

constexpr int kDefaultPssSaltLength = 20;  // RFC 4055, 3.1

// Queues the reason and yields 0, so a caller can report and fail in a single return.
int Fail(int library, int reason) {
  ERR_raise(library, reason);
  return 0;
}

// The signer keeps ownership of the key (get0), so callers must not free it; null means it has
// none.
EVP_PKEY* SignerKey(CMS_SignerInfo* signer) {
  EVP_PKEY* key = nullptr;
  CMS_SignerInfo_get0_algs(signer, &key, nullptr, nullptr, nullptr);
  return key;
}

// The salt length an RSASSA-PSS key with parameter restrictions demands at least; 0
// for a key without them. A key held by an engine has no such parameter to read: the
// context of a restricted one starts at the key's minimum, as OpenSSL's own contexts of
// such keys do, and that of any other at a negative special value.
int RestrictedMinimumSalt(EVP_PKEY_CTX* keyContext) {
  EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(keyContext);
  int minimum = 0;
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_RSA_PSS) return 0;
  // The mark lets a failed parameter read drop its own errors while entries queued earlier stay.
  ERR_set_mark();
  if (EVP_PKEY_get_int_param(key, OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, &minimum) != 1 &&
      EVP_PKEY_CTX_get_rsa_pss_saltlen(keyContext, &minimum) <= 0)
    minimum = 0;
  ERR_pop_to_mark();
  return minimum < 0 ? 0 : minimum;
}

// RSASSA-PSS with a salt as long as the digest on the key context (longer where the key
// demands a longer one), and the matching signatureAlgorithm on the signer. The digest
// and MGF1 digest of a restricted key are already on the context.
int ApplyPss(CMS_SignerInfo* signer, EVP_PKEY_CTX* keyContext) {
  const EVP_MD* md = nullptr;
  int saltLength = RSA_PSS_SALTLEN_DIGEST;
  // Padding comes first: OpenSSL refuses a PSS salt length on a context that is not yet in PSS
  // mode.
  if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) <= 0)
    return Fail(ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  const int minimum = RestrictedMinimumSalt(keyContext);
  // With SHA-256 (32 bytes) a key minimum of 48 gives a salt of 48, while a minimum of 20 leaves
  // the digest length in place.
  if (minimum > 0 && EVP_PKEY_CTX_get_signature_md(keyContext, &md) > 0 && md != nullptr &&
      minimum > EVP_MD_get_size(md))
    saltLength = minimum;
  if (EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, saltLength) <= 0)
    return Fail(ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  // Has to be last, because it reads padding, digests and salt length back from the context.
  return RsaPssSetSignatureAlgorithm(signer, keyContext);
}

// EVP_PKEY_CTRL_CMS_SIGN: legacy-method keys (engines, tokens) take part in CMS signing
// through it; provider keys answer -1 or -2, which is no refusal.
bool CmsSignControlAccepted(EVP_PKEY_CTX* keyContext, int stage, CMS_SignerInfo* signer) {
  const int answer =
      EVP_PKEY_CTX_ctrl(keyContext, -1, EVP_PKEY_OP_SIGN, EVP_PKEY_CTRL_CMS_SIGN, stage, signer);
  if (answer == -1 || answer == -2) {
    // The unsupported control may have queued errors of its own; this empties the whole queue, so
    // nothing raised before the call survives either.
    ERR_clear_error();
    return true;
  }
  return answer > 0;
}

// Bytes compare as unsigned over the common length, and on a tie the shorter encoding comes first:
// 30 05 sorts before 30 05 01.
bool DerLess(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

// The signed attributes as DER SET OF (X.690, 11.6: sorted by encoding); the signer's
// stack is put into the same order, so what is stored is what was signed.
bool EncodeSortedSignedAttributes(CMS_SignerInfo* signer, std::vector<unsigned char>& out) {
  const int count = CMS_signed_get_attr_count(signer);
  // OpenSSL counts -1 when the signer has no attribute stack at all; that fails here instead of
  // signing an empty set.
  if (count < 0) return false;
  std::vector<std::pair<std::vector<unsigned char>, X509_ATTRIBUTE*>> items;
  items.reserve(static_cast<std::size_t>(count));
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
    const int length = i2d_X509_ATTRIBUTE(attribute, nullptr);
    if (length <= 0) return false;
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d moves the pointer past what it wrote, so it gets a copy and der keeps its start.
    unsigned char* p = der.data();
    i2d_X509_ATTRIBUTE(attribute, &p);
    total += der.size();
    items.emplace_back(std::move(der), attribute);
  }
  // A signer whose attributes are already in order is left untouched; only a wrong order leads to
  // the rebuild below.
  const bool sorted = std::is_sorted(items.begin(), items.end(),
                                     [](const auto& a, const auto& b) { return DerLess(a.first, b.first); });
  if (!sorted) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return DerLess(a.first, b.first); });
    // Deleting passes ownership to the caller and add1 stores a copy, so the originals must stay
    // alive here until the loop below has copied them. Index 0 is deleted count times because the
    // rest move up after each removal.
    std::vector<X509AttributeOwner> removed;
    for (int i = 0; i < count; ++i) removed.emplace_back(CMS_signed_delete_attr(signer, 0));
    for (const auto& item : items) {
      if (!CMS_signed_add1_attr(signer, item.second)) return false;  // item.second is one of removed
    }
  }
  // SET header with a definite length (X.690, 8.1.3).
  out.clear();
  // The signature covers the attributes under the universal SET tag, not under the [0] tag they
  // carry inside SignerInfo.
  out.push_back(0x31);
  if (total < 0x80) {
    out.push_back(static_cast<unsigned char>(total));
  } else {
    // The long form collects the length octets lowest first and writes them in reverse. A total of
    // 300 (0x012C) is gathered as 2C, 01 and goes out as 82 01 2C.
    unsigned char octets[sizeof(std::size_t)];
    int used = 0;
    for (std::size_t rest = total; rest != 0; rest >>= 8)
      octets[used++] = static_cast<unsigned char>(rest & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 | used));
    for (int i = used - 1; i >= 0; --i) out.push_back(octets[i]);
  }
  for (const auto& item : items) out.insert(out.end(), item.first.begin(), item.first.end());
  return true;
}

}  // namespace

const EVP_MD* CmsSignerDigest(CMS_SignerInfo* signer) {
  X509_ALGOR* digestAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
  if (digestAlgorithm == nullptr) return nullptr;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
  // The digest is looked up by OID alone; the algorithm's parameters are not consulted.
  return EVP_get_digestbyobj(object);
}

bool SignsWithPss(EVP_PKEY* key, bool useRsaPss) {
  if (key == nullptr) return false;
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_RSA_PSS || (useRsaPss && id == EVP_PKEY_RSA);
}

// Fills in only the fields that differ from the defaults. SHA-1 for both digests with salt 20
// gives an empty SEQUENCE, while SHA-256 for both with salt 32 writes the hash, the mask
// generation and the salt. Special negative salt values must be resolved to a byte count
// beforehand, since they are rejected here.
int EncodeRsaPssAlgorithm(const EVP_MD* md, const EVP_MD* mgf1, int saltLength, X509_ALGOR* algorithm) {
  if (md == nullptr || mgf1 == nullptr || saltLength < 0 || algorithm == nullptr)
    return Fail(ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  using PssParamsOwner = OpenSslGuard<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;
  PssParamsOwner params(RSA_PSS_PARAMS_new());
  if (!params) return 0;
  // Defaults are left out (RFC 4055, 3.1): SHA-1, MGF1 with SHA-1, salt 20, trailer 1.
  if (EVP_MD_get_type(md) != NID_sha1) {
    params->hashAlgorithm = X509_ALGOR_new();
    if (params->hashAlgorithm == nullptr) return 0;
    X509_ALGOR_set_md(params->hashAlgorithm, md);
  }
  if (EVP_MD_get_type(mgf1) != NID_sha1) {
    X509AlgorOwner mgf1Hash(X509_ALGOR_new());
    if (!mgf1Hash) return 0;
    X509_ALGOR_set_md(mgf1Hash.get(), mgf1);
    // MGF1 carries its digest as a nested AlgorithmIdentifier, so that one is packed to DER and
    // becomes the parameter of the outer algorithm.
    ASN1_STRING* packed = ASN1_item_pack(mgf1Hash.get(), ASN1_ITEM_rptr(X509_ALGOR), nullptr);
    params->maskGenAlgorithm = X509_ALGOR_new();
    if (packed == nullptr || params->maskGenAlgorithm == nullptr ||
        !X509_ALGOR_set0(params->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE, packed)) {
      // set0 takes over the packed string only when it succeeds; on failure it is still owned
      // here. Freeing null is allowed, which covers a failed pack as well.
      ASN1_STRING_free(packed);
      return 0;
    }
  }
  if (saltLength != kDefaultPssSaltLength) {
    params->saltLength = ASN1_INTEGER_new();
    if (params->saltLength == nullptr || !ASN1_INTEGER_set(params->saltLength, saltLength)) return 0;
  }
  ASN1_STRING* encoded = ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), nullptr);
  // On success the caller's algorithm owns the encoded parameters and must not see them freed
  // here.
  if (encoded == nullptr ||
      !X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, encoded)) {
    ASN1_STRING_free(encoded);
    return 0;
  }
  return 1;
}

// Translates the padding mode of the context into an AlgorithmIdentifier: PKCS#1 v1.5 becomes
// rsaEncryption with a NULL parameter, PSS gets its full parameters, and other modes fail. Call it
// after the context is fully configured, because later changes to the context would not reach the
// signer.
int RsaPssSetSignatureAlgorithm(CMS_SignerInfo* signer, EVP_PKEY_CTX* keyContext) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, nullptr, &algorithm);
  int padding = 0;
  if (algorithm == nullptr || EVP_PKEY_CTX_get_rsa_padding(keyContext, &padding) <= 0)
    return Fail(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  if (padding == RSA_PKCS1_PADDING)
    return X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
  if (padding != RSA_PKCS1_PSS_PADDING) return Fail(ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1 = nullptr;
  int saltLength = 0;
  if (EVP_PKEY_CTX_get_signature_md(keyContext, &md) <= 0 || md == nullptr ||
      EVP_PKEY_CTX_get_rsa_mgf1_md(keyContext, &mgf1) <= 0 || mgf1 == nullptr ||
      EVP_PKEY_CTX_get_rsa_pss_saltlen(keyContext, &saltLength) <= 0)
    return Fail(ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  const int digestLength = EVP_MD_get_size(md);
  // The context may hold a symbolic salt length, but the encoded parameters need a real one. The
  // digest setting becomes the digest size, 32 for SHA-256.
  if (saltLength == RSA_PSS_SALTLEN_DIGEST) {
    saltLength = digestLength;
  } else if (saltLength == RSA_PSS_SALTLEN_AUTO || saltLength == RSA_PSS_SALTLEN_MAX) {
    EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(keyContext);
    // The largest salt that fits: a 2048-bit key with SHA-256 allows 256 - 32 - 2 = 222 bytes.
    saltLength = EVP_PKEY_get_size(key) - digestLength - 2;
    // PSS encodes into one bit less than the modulus. For 2049 bits the key size is 257 bytes but
    // the encoded message only 256, so 223 drops to 222.
    if ((EVP_PKEY_get_bits(key) & 0x7) == 1) --saltLength;
    if (saltLength < 0) return Fail(ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  }
  return EncodeRsaPssAlgorithm(md, mgf1, saltLength, algorithm);
}

namespace {

const EVP_MD* DigestOfAlgorithm(const X509_ALGOR* algorithm) {
  // An absent AlgorithmIdentifier means the SHA-1 default; an unknown one yields null, which the
  // caller refuses as a digest mismatch.
  if (algorithm == nullptr) return EVP_sha1();
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return EVP_get_digestbyobj(object);
}

}  // namespace

// For a PSS signature the stored parameters are decoded and checked in full before the context is
// touched, so a refused parameter set leaves it as it was. For other algorithms the context is
// only read, and the answer depends on whether the algorithm belongs to plain RSA.
int RsaPssCheckSignatureAlgorithm(CMS_SignerInfo* signer, EVP_PKEY_CTX* verifyContext) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, nullptr, &algorithm);
  if (algorithm == nullptr || verifyContext == nullptr) return 0;
  const ASN1_OBJECT* object = nullptr;
  int parameterType = 0;
  const void* parameter = nullptr;
  X509_ALGOR_get0(&object, &parameterType, &parameter, algorithm);
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_rsassaPss) {
    int padding = 0;
    // A context already in PSS mode, as for a key restricted to PSS, must not accept a signature
    // declared under another scheme.
    if (EVP_PKEY_CTX_get_rsa_padding(verifyContext, &padding) > 0 && padding == RSA_PKCS1_PSS_PADDING) {
      ERR_raise(ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
      return 0;
    }
    int keyNid = NID_undef;
    // Combined identifiers such as sha256WithRSAEncryption are accepted as well, because their key
    // part resolves to rsaEncryption.
    if (nid == NID_rsaEncryption ||
        (OBJ_find_sigid_algs(nid, nullptr, &keyNid) && keyNid == NID_rsaEncryption))
      return 1;
    return 0;
  }
  // RFC 4055, 3.1: absent fields are SHA-1, MGF1 with SHA-1, salt 20, trailer 1.
  using PssParamsOwner = OpenSslGuard<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;
  // Anything but a SEQUENCE cannot hold PSS parameters and must not be cast to a string; it ends
  // as null and is refused below.
  const ASN1_STRING* sequence =
      parameterType == V_ASN1_SEQUENCE ? static_cast<const ASN1_STRING*>(parameter) : nullptr;
  PssParamsOwner params(sequence != nullptr ? static_cast<RSA_PSS_PARAMS*>(
                                                  ASN1_item_unpack(sequence, ASN1_ITEM_rptr(RSA_PSS_PARAMS)))
                                            : nullptr);
  if (!params) {
    ERR_raise(ERR_LIB_RSA, RSA_R_INVALID_PSS_PARAMETERS);
    return -1;
  }
  const EVP_MD* md = DigestOfAlgorithm(params->hashAlgorithm);
  const EVP_MD* mgf1 = EVP_sha1();
  if (params->maskGenAlgorithm != nullptr) {
    const ASN1_OBJECT* maskObject = nullptr;
    int maskType = 0;
    const void* maskParameter = nullptr;
    X509_ALGOR_get0(&maskObject, &maskType, &maskParameter, params->maskGenAlgorithm);
    // A mask function other than MGF1, or one without a SEQUENCE parameter, leaves maskHash empty.
    // That makes mgf1 null, and the digest check further down refuses it.
    X509AlgorOwner maskHash(
        OBJ_obj2nid(maskObject) == NID_mgf1 && maskType == V_ASN1_SEQUENCE
            ? static_cast<X509_ALGOR*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(maskParameter),
                                                        ASN1_ITEM_rptr(X509_ALGOR)))
            : nullptr);
    mgf1 = maskHash ? DigestOfAlgorithm(maskHash.get()) : nullptr;
  }
  long saltLength = kDefaultPssSaltLength;
  if (params->saltLength != nullptr) saltLength = ASN1_INTEGER_get(params->saltLength);
  // ASN1_INTEGER_get answers -1 for a value too large for long, so that is caught here too. A
  // negative number must not pass, as the context would read it as a special value: -1 means
  // digest length, for instance.
  if (saltLength < 0 || saltLength > INT_MAX) {
    ERR_raise(ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
    return -1;
  }
  if (params->trailerField != nullptr && ASN1_INTEGER_get(params->trailerField) != 1) {
    ERR_raise(ERR_LIB_RSA, RSA_R_INVALID_TRAILER);
    return -1;
  }
  const EVP_MD* expected = nullptr;
  // The hash named in the parameters must be the digest already set on the context; a signer
  // declaring SHA-256 with PSS parameters for SHA-1 fails here.
  if (md == nullptr || mgf1 == nullptr || EVP_PKEY_CTX_get_signature_md(verifyContext, &expected) <= 0 ||
      expected == nullptr || EVP_MD_get_type(expected) != EVP_MD_get_type(md)) {
    ERR_raise(ERR_LIB_RSA, RSA_R_DIGEST_DOES_NOT_MATCH);
    return -1;
  }
  // Padding again goes first, since the salt length and MGF1 digest are only accepted in a mode
  // that uses them.
  if (EVP_PKEY_CTX_set_rsa_padding(verifyContext, RSA_PKCS1_PSS_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(verifyContext, static_cast<int>(saltLength)) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(verifyContext, mgf1) <= 0)
    return -1;
  return 1;
}

// Passing null stamps the current time. The attribute stores a copy, so a time passed in still
// belongs to the caller and one made here is freed on return.
int CmsAddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time) {
  AsnTimeOwner made;
  if (time == nullptr) {
    made.reset(X509_gmtime_adj(nullptr, 0));
    time = made.get();
  }
  // Length -1 tells OpenSSL that the value is a finished ASN.1 object rather than raw bytes; its
  // own string type selects UTCTime or GeneralizedTime.
  if (time == nullptr ||
      !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, ASN1_STRING_type(time), time, -1))
    return Fail(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
  return 1;
}

// Expects messageDigest and contentType to be on the signer already, as SignDigestValue arranges.
// The steps are ordered: signing time, key context, PSS parameters, then encoding and signing,
// because an attribute added after the encoding would not be covered by the signature.
int CmsSignerInfoSign(CMS_SignerInfo* signer, std::int64_t signingTime, unsigned int flags) {
  const EVP_MD* md = CmsSignerDigest(signer);
  EVP_PKEY* key = SignerKey(signer);
  EVP_MD_CTX* digestContext = CMS_SignerInfo_get0_md_ctx(signer);
  if (md == nullptr) return Fail(ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  if (key == nullptr || digestContext == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);

  // An existing signing time is kept, so a second one is never added here.
  if (!(flags & CMS_NOATTR) && CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1) < 0) {
    // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise (RFC 5652, 11.3).
    const time_t when = signingTime != 0 ? static_cast<time_t>(signingTime) : std::time(nullptr);
    AsnTimeOwner time(ASN1_TIME_adj(nullptr, when, 0, 0));
    if (!time || !CmsAddSigningTime(signer, time.get())) return 0;
  }

  // A signer added without attributes under CMS_KEY_PARAM got a bare key context, not one
  // of the digest context; once attributes were added it signs them through a new one.
  EVP_PKEY_CTX* keyContext = CMS_SignerInfo_get0_pkey_ctx(signer);
  if (keyContext == nullptr || EVP_MD_CTX_get_pkey_ctx(digestContext) != keyContext) {
    keyContext = nullptr;
    // The reset discards the old digest state, and the init returns a fresh key context that
    // digestContext owns; it must not be freed separately.
    EVP_MD_CTX_reset(digestContext);
    if (EVP_DigestSignInit(digestContext, &keyContext, md, nullptr, key) <= 0) return 0;
  }
  // CMS_KEY_PARAM doubles as the PSS switch for plain RSA keys, while RSA-PSS keys come this way
  // whatever the flag. The padding must be in place before the signature is made.
  if (SignsWithPss(key, (flags & CMS_KEY_PARAM) != 0) && !ApplyPss(signer, keyContext)) return 0;
  // Stage 0 announces the signature to the key's method and stage 1, after signing, lets it finish
  // the signer.
  if (!CmsSignControlAccepted(keyContext, 0, signer)) return Fail(ERR_LIB_CMS, CMS_R_CTRL_ERROR);

  std::vector<unsigned char> attributes;
  if (!EncodeSortedSignedAttributes(signer, attributes)) return Fail(ERR_LIB_CMS, ERR_R_INTERNAL_ERROR);
  std::size_t signatureLength = 0;
  // Finalizing with a null buffer only reports the largest possible size; the second call writes
  // the signature and lowers signatureLength to the true size, which can be smaller for ECDSA.
  if (EVP_DigestSignUpdate(digestContext, attributes.data(), attributes.size()) <= 0 ||
      EVP_DigestSignFinal(digestContext, nullptr, &signatureLength) <= 0)
    return 0;
  auto* signature = static_cast<unsigned char*>(OPENSSL_malloc(signatureLength));
  if (signature == nullptr) return Fail(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
  if (EVP_DigestSignFinal(digestContext, signature, &signatureLength) <= 0) {
    OPENSSL_free(signature);
    return 0;
  }
  // The length is stored as an int in the ASN.1 string, hence the bound before the cast below.
  if (!CmsSignControlAccepted(keyContext, 1, signer) || signatureLength > INT_MAX) {
    OPENSSL_free(signature);
    return Fail(ERR_LIB_CMS, CMS_R_CTRL_ERROR);
  }
  // The signer's signature string takes over the buffer, so from here on it is no longer freed in
  // this function.
  ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), signature, static_cast<int>(signatureLength));
  // Clears the finished signing state from the signer's digest context; keyContext belonged to it
  // and must not be used afterwards.
  EVP_MD_CTX_reset(digestContext);
  return 1;
}

int CmsSignerInfoSignHash(const EVP_MD* md, CMS_SignerInfo* signer, const unsigned char* hash,
                          std::size_t hashLength, unsigned char* signature, std::size_t* signatureLength,
                          unsigned int flags) {
  EVP_PKEY* key = SignerKey(signer);
  if (key == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
  // With CMS_KEY_PARAM the signer's own context is used, keeping parameters set on it earlier.
  // Without the flag, or when the signer has no context, a temporary one is made and released on
  // return.
  EVP_PKEY_CTX* keyContext = (flags & CMS_KEY_PARAM) ? CMS_SignerInfo_get0_pkey_ctx(signer) : nullptr;
  EvpPkeyCtxOwner own;
  if (keyContext == nullptr) {
    own.reset(EVP_PKEY_CTX_new(key, nullptr));
    keyContext = own.get();
    // The digest must be set for EVP_PKEY_sign to treat the input as a finished hash; with PKCS#1
    // v1.5 it is then wrapped together with its algorithm.
    if (keyContext == nullptr || EVP_PKEY_sign_init(keyContext) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(keyContext, md) <= 0)
      return 0;
  }
  if (SignsWithPss(key, (flags & CMS_KEY_PARAM) != 0) && !ApplyPss(signer, keyContext)) return 0;
  return EVP_PKEY_sign(keyContext, signature, signatureLength, hash, hashLength) > 0 ? 1 : 0;
}

namespace {

// Signs the digest for a signer without signed attributes, or adds messageDigest and
// contentType and signs the attributes.
int SignDigestValue(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const EVP_MD* md, const unsigned char* hash,
                    std::size_t hashLength, std::int64_t signingTime, unsigned int flags) {
  // A negative count means there is no attribute stack, which selects the direct signature over
  // the digest.
  if (CMS_signed_get_attr_count(signer) < 0) {
    EVP_PKEY* key = SignerKey(signer);
    // The key size is the upper bound of a signature; the call below replaces length with the
    // bytes really written.
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0) return Fail(ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
    std::size_t length = static_cast<std::size_t>(size);
    auto* signature = static_cast<unsigned char*>(OPENSSL_malloc(length));
    if (signature == nullptr) return Fail(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
    if (!CmsSignerInfoSignHash(md, signer, hash, hashLength, signature, &length, flags) || length > INT_MAX) {
      OPENSSL_free(signature);
      return 0;
    }
    // Ownership of the buffer moves to the signer.
    ASN1_STRING_set0(CMS_SignerInfo_get0_signature(signer), signature, static_cast<int>(length));
    return 1;
  }
  // Both attributes must be present before signing: messageDigest ties the signature to the
  // content and contentType to its declared type.
  if (hashLength > INT_MAX ||
      !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, hash,
                                   static_cast<int>(hashLength)) ||
      !CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                   const_cast<ASN1_OBJECT*>(CMS_get0_eContentType(cms)), -1))
    return Fail(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
  return CmsSignerInfoSign(signer, signingTime, flags);
}

}  // namespace

// Checks everything it can before signing and stores the content last, so a failed signature
// leaves a new enveloping structure without content. Content length 0 is valid, with a null
// pointer too.
int FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const unsigned char* content,
                   std::size_t contentLength, std::int64_t signingTime, unsigned int flags) {
  if (cms == nullptr || signer == nullptr || (content == nullptr && contentLength != 0))
    return Fail(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  ASN1_OCTET_STRING** position = CMS_get0_content(cms);
  if (position == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_CONTENT);
  if (SignerKey(signer) == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
  const EVP_MD* md = CmsSignerDigest(signer);
  if (md == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_MATCHING_DIGEST);

  // Content already embedded (co-signing an enveloping signature) must be what is signed;
  // it is never written again.
  ASN1_OCTET_STRING* embedded = *position;
  // OpenSSL marks content still to be supplied with the CONT flag. A null pointer here means a
  // detached signature, which neither compares nor stores content.
  const bool placeholder = embedded != nullptr && (embedded->flags & ASN1_STRING_FLAG_CONT) != 0;
  if (embedded != nullptr && !placeholder) {
    // Lengths are compared first so that memcmp stays within both buffers, and empty content skips
    // it because content may then be null.
    if (static_cast<std::size_t>(ASN1_STRING_length(embedded)) != contentLength ||
        (contentLength > 0 && std::memcmp(ASN1_STRING_get0_data(embedded), content, contentLength) != 0))
      return Fail(ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR);
  }
  // Checked before any signing, because the later copy takes its length as an int. Detached
  // content has no such limit.
  if (placeholder && contentLength > INT_MAX) return Fail(ERR_LIB_CMS, ERR_R_PASSED_INVALID_ARGUMENT);

  EvpMdCtxOwner digestContext(EVP_MD_CTX_new());
  if (!digestContext || EVP_DigestInit_ex(digestContext.get(), md, nullptr) <= 0) return 0;
  // Content of 2.5 MiB goes in as blocks of 1, 1 and 0.5 MiB; empty content skips the loop and
  // yields the digest of no bytes.
  for (std::size_t offset = 0; offset < contentLength;) {
    const std::size_t block = std::min(kContentBlockSize, contentLength - offset);
    if (EVP_DigestUpdate(digestContext.get(), content + offset, block) <= 0) return 0;
    offset += block;
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLength = 0;
  if (EVP_DigestFinal_ex(digestContext.get(), hash, &hashLength) <= 0) return 0;
  if (!SignDigestValue(cms, signer, md, hash, hashLength, signingTime, flags)) return 0;

  if (placeholder) {
    // A new enveloping signature: the structure takes its one copy of the content.
    if (!ASN1_STRING_set(embedded, content, static_cast<int>(contentLength)))
      return Fail(ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
    // With the flag left on, a later co-signer would take this content for a placeholder and
    // overwrite it instead of comparing it.
    embedded->flags &= ~ASN1_STRING_FLAG_CONT;
  }
  return 1;
}

// Works without the content, so embedded content is neither compared nor filled in; a placeholder
// stays a placeholder.
int FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const unsigned char* hash,
                         std::size_t hashLength, std::int64_t signingTime, unsigned int flags) {
  if (cms == nullptr || signer == nullptr || hash == nullptr)
    return Fail(ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  if (SignerKey(signer) == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
  const EVP_MD* md = CmsSignerDigest(signer);
  if (md == nullptr) return Fail(ERR_LIB_CMS, CMS_R_NO_MATCHING_DIGEST);
  return SignDigestValue(cms, signer, md, hash, hashLength, signingTime, flags);
}

}  // namespace QORCrypt2Lib
