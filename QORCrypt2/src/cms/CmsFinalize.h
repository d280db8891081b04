#pragma once

// Completion of a signer added to a partial SignedData: the content digest, the
// mandatory signed attributes and the signature value. Each returns 1 on success and 0
// on failure with an entry on OpenSSL's error queue; none of them throws.

#include <openssl/cms.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace QORCrypt2Lib {

// Content is digested in blocks of this size (each within int range for OpenSSL).
inline constexpr std::size_t kContentBlockSize = std::size_t{1} << 20;

// Digests the content (any length) and signs; when the structure carries content, a new
// enveloping signature takes a copy of it and a co-signature requires the same bytes.
int FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const unsigned char* content,
                   std::size_t contentLength, std::int64_t signingTime, unsigned int flags);
// The same over a digest computed by the caller.
int FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, const unsigned char* hash,
                         std::size_t hashLength, std::int64_t signingTime, unsigned int flags);
// Adds the signing time (unless present or CMS_NOATTR) and signs the signed attributes.
int CmsSignerInfoSign(CMS_SignerInfo* signer, std::int64_t signingTime, unsigned int flags);
// Signs a digest for a signer without signed attributes; *signatureLength holds the
// buffer size on entry (EVP_PKEY_size bytes) and the signature length on return.
int CmsSignerInfoSignHash(const EVP_MD* md, CMS_SignerInfo* signer, const unsigned char* hash,
                          std::size_t hashLength, unsigned char* signature, std::size_t* signatureLength,
                          unsigned int flags);
int CmsAddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time);
// Sets the signer's signatureAlgorithm from the padding of its key context (RFC 4055).
int RsaPssSetSignatureAlgorithm(CMS_SignerInfo* signer, EVP_PKEY_CTX* keyContext);
// Prepares a verification context (its signature digest already set to the signer's
// digestAlgorithm) from the signer's signatureAlgorithm: 1 ready, 0 or -1 otherwise.
int RsaPssCheckSignatureAlgorithm(CMS_SignerInfo* signer, EVP_PKEY_CTX* verifyContext);
// The DER of RSASSA-PSS AlgorithmIdentifier for these parameters (salt length in bytes);
// 0 on failure.
int EncodeRsaPssAlgorithm(const EVP_MD* md, const EVP_MD* mgf1, int saltLength, X509_ALGOR* algorithm);

// The digest of the signer's digestAlgorithm; null when OpenSSL does not know it.
const EVP_MD* CmsSignerDigest(CMS_SignerInfo* signer);

// Whether a signature with this key and switch is RSASSA-PSS: RSA keys with the switch on,
// RSA-PSS keys always.
bool SignsWithPss(EVP_PKEY* key, bool useRsaPss);

}  // namespace QORCrypt2Lib
