/*
 * Checks that the signed content belongs to a signer. Embedded content, or detached content that
 * fits an int length, is read through a chain of OpenSSL digest BIOs and then compared by
 * CMS_SignerInfo_verify_content. Larger detached content is digested in blocks and passed to the
 * VerifyContent overload that takes a finished digest. That overload compares with the
 * messageDigest attribute or, without signed attributes, verifies the signature value over the
 * digest. The copy loop that drives the chain, CmsCopyContent, also serves callers with a real
 * sink and can strip a text header.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "QORCrypt2/src/cms/CmsContent.h"
#include "QORCrypt2/src/cms/CmsFailure.h"
#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/SignerInfo.h"

namespace QORCrypt2Lib {

namespace {

constexpr int kCopyBlockSize = 4096;

// The code of a failed CMS_SignerInfo_verify_content, read from the queue without
// taking from it. With signed attributes only the messageDigest comparison fails there
// (136); without them the signature value over the digest: a digest the key cannot take
// (136, the provider's first error), a bad signature (122), anything else 140.
int ContentFailureCode(bool signedAttributes) {
  // The oldest error names the root cause and the newest the outcome reported on top of it, so
  // both are needed. Peeking leaves the queue intact for the failure record.
  const unsigned long first = ERR_peek_error();
  const unsigned long last = ERR_peek_last_error();
  const auto is = [](unsigned long error, int library, int reason) {
    return ERR_GET_LIB(error) == library && ERR_GET_REASON(error) == reason;
  };
  if (is(first, ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY) ||
      is(first, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH) ||
      is(first, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH) ||
      is(last, ERR_LIB_CMS, CMS_R_MESSAGEDIGEST_ATTRIBUTE_WRONG_LENGTH))
    return 136;
  // The same OpenSSL error has two meanings: CMS_R_VERIFICATION_FAILURE gives 136 with signed
  // attributes, where digests were compared, and 122 without them, where the signature itself was
  // checked.
  if (is(last, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE) || is(last, ERR_LIB_EC, EC_R_BAD_SIGNATURE) ||
      is(last, ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE))
    return signedAttributes ? 136 : 122;
  return 140;
}

// Frees the digest BIOs CMS_dataInit pushed in front of content, then content.
void FreeChain(BIO* chain, BIO* content) {
  // BIO_pop unlinks a BIO and returns the next one, which has to be saved before the current one
  // is freed. Content is freed once, after the loop.
  while (chain != nullptr && chain != content) {
    BIO* next = BIO_pop(chain);
    BIO_free(chain);
    chain = next;
  }
  BIO_free(content);
}

}  // namespace

// Returns 1 on success and 0 on failure. A null sink discards the data, which is enough to run it
// through digest BIOs in the source. Without CMS_TEXT, blocks reach the sink before the end is
// checked, so after a 0 the caller must discard what was written.
int CmsCopyContent(BIO* sink, BIO* source, unsigned int flags) {
  BioOwner ownSink;
  if (sink == nullptr) {
    ownSink.reset(BIO_new(BIO_s_null()));
    if (!ownSink) return 0;
    sink = ownSink.get();
  }
  BioOwner text;
  BIO* target = sink;
  if (flags & CMS_TEXT) {
    // The text is collected in memory first because SMIME_text has to parse the MIME header before
    // it passes on the body.
    text.reset(BIO_new(BIO_s_mem()));
    if (!text) return 0;
    // Makes the empty memory BIO report end of data (0) instead of "retry" (-1), so that
    // SMIME_text sees a normal end.
    BIO_set_mem_eof_return(text.get(), 0);
    target = text.get();
  }
  std::vector<unsigned char> block(kCopyBlockSize);
  for (;;) {
    // With full reads, 10000 bytes arrive as 4096, 4096 and 1808, and the next read returns 0.
    const int read = BIO_read(source, block.data(), kCopyBlockSize);
    if (read <= 0) {
      // A cipher BIO reports a bad final block through its status, not reliably through the read
      // result. Without this test a failed decryption could pass for the end of the data.
      BIO* cipher = BIO_find_type(source, BIO_TYPE_CIPHER);
      if (cipher != nullptr && BIO_get_cipher_status(cipher) == 0) return 0;
      if (read < 0 && !BIO_eof(source)) return 0;
      break;
    }
    if (BIO_write(target, block.data(), read) != read) return 0;
  }
  // Fails as well when the content has no text/plain header.
  if (text && SMIME_text(text.get(), sink) <= 0) return 0;
  return 1;
}

// Without signed attributes OpenSSL needs the signer's public key here, so the certificate has to
// be attached to the signer beforehand.
void SignedCms::SignerInfo::VerifyContent(CMS_SignerInfo* signer) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifyContent()");
  if (signer == nullptr)
    FailCms(Log(), L"VerifyContent: pSigner is null", 101, L"SignedCms::SignerInfo - pSigner = NULL");
  CMS_ContentInfo* cms = m_pSignedCms->GetCms();
  if (cms == nullptr) FailCms(Log(), L"VerifyContent: CMS not present - m_pCms is null", 115);
  const qorstd::QORByteArray& content = m_pSignedCms->GetContent();
  BIO* detached = nullptr;
  if (CMS_is_detached(cms) == 1) {
    if (content.empty()) FailCms(Log(), L"VerifyContent: Signed content not set - m_aContent is empty", 121);
    if (content.size() > static_cast<std::size_t>(INT_MAX)) {
      // Memory BIOs take int lengths: digest a larger content in blocks instead.
      VerifyLargeContent(signer, content);
      return;
    }
    // The BIO reads the owner's bytes in place without copying them, so the content must not
    // change until the chain is freed.
    detached = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    if (detached == nullptr) FailCms(Log(), L"VerifyContent: pBioContent=NULL", 104);
  } else {
    ASN1_OCTET_STRING** embedded = CMS_get0_content(cms);
    if (embedded == nullptr || *embedded == nullptr || ASN1_STRING_length(*embedded) <= 0)
      FailCms(Log(), L"VerifyContent: CMS_get0_content() is null or empty", 121);
  }
  BIO* chain = CMS_dataInit(cms, detached);
  if (chain == nullptr) {
    // A failed CMS_dataInit leaves the detached BIO with the caller. For embedded content the
    // pointer is null, which BIO_free accepts.
    BIO_free(detached);
    FailCmsWithQueue(Log(), "VerifyContent: CMS_dataInit() failed.", 101);
  }
  // ContentFailureCode looks at the oldest queued error, so one left from earlier work would
  // select the wrong code.
  ERR_clear_error();
  // The digest BIOs compute only while data is read through them. The whole content has to pass
  // before the digest can be compared.
  if (!CmsCopyContent(nullptr, chain, 0)) {
    detached != nullptr ? FreeChain(chain, detached) : BIO_free_all(chain);
    FailCmsWithQueue(Log(), "VerifyContent: CmsCopyContent() failed.", 101);
  }
  // The result is kept so that the chain can be freed before the failure call, which does not
  // return.
  const int result = CMS_SignerInfo_verify_content(signer, chain);
  detached != nullptr ? FreeChain(chain, detached) : BIO_free_all(chain);
  if (result <= 0)
    FailCmsWithQueue(Log(), "VerifyContent: CMS_SignerInfo_verify_content() failed.",
                     ContentFailureCode(CMS_signed_get_attr_count(signer) >= 0));
}

// Uses the signer's own digest algorithm, as the result is compared with a value made with it. One
// unknown to OpenSSL gives 113.
void SignedCms::SignerInfo::VerifyLargeContent(CMS_SignerInfo* signer, const qorstd::QORByteArray& content) {
  X509_ALGOR* algorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &algorithm, nullptr);
  const ASN1_OBJECT* object = nullptr;
  if (algorithm != nullptr) X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  const EVP_MD* md = object != nullptr ? EVP_get_digestbyobj(object) : nullptr;
  if (md == nullptr) FailCms(Log(), L"VerifyContent: Unknown digest algorithm.", 113);
  EvpMdCtxOwner context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1;
  // The last step takes only what is left: content of two blocks and 5 bytes is fed as block,
  // block, 5. The first failed update ends the loop and is reported below.
  for (std::size_t at = 0; ok && at < content.size(); at += kContentBlockSize)
    ok = EVP_DigestUpdate(context.get(), content.data() + at,
                          std::min(kContentBlockSize, content.size() - at)) == 1;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    FailCmsWithQueue(Log(), "VerifyContent: content digest failed.", 116);
  VerifyContent(signer, digest, length);
}

// The digest must come from the signer's digest algorithm; only its length and value can be
// checked here.
void SignedCms::SignerInfo::VerifyContent(CMS_SignerInfo* signer, const unsigned char* digest,
                                          std::size_t length) {
  if (Log().IsDebugEnabled()) Log().LogDebug(L"VerifyContent()");
  if (signer == nullptr)
    FailCms(Log(), L"VerifyContent: pSigner is null", 101, L"SignedCms::SignerInfo - pSigner = NULL");
  if (digest == nullptr)
    FailCms(Log(), L"VerifyContent: pContentDigest is null", 101,
            L"SignedCms::SignerInfo - pContentDigest = NULL");
  // -1 means no signed attributes at all, so the signature was made directly over the content
  // digest. An empty set returns 0 and takes the messageDigest path.
  if (CMS_signed_get_attr_count(signer) < 0) {
    X509_ALGOR* algorithm = nullptr;
    EVP_PKEY* key = nullptr;
    CMS_SignerInfo_get0_algs(signer, &key, nullptr, &algorithm, nullptr);
    if (algorithm == nullptr) FailCms(Log(), L"VerifyContent: Digest algorithm is null.", 114);
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const EVP_MD* md = EVP_get_digestbyobj(object);
    if (md == nullptr) FailCms(Log(), L"VerifyContent: Unknown digest algorithm.", 113);
    // The key is null until a certificate has been attached to the signer; that case ends in 101
    // along with a failed initialisation.
    EvpPkeyCtxOwner context(key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    if (!context || EVP_PKEY_verify_init(context.get()) <= 0)
      FailCmsWithQueue(Log(), "VerifyContent: EVP_PKEY_verify_init failed.", 101);
    // Must follow verify_init and precede EVP_PKEY_verify. For RSA with PKCS #1 padding, the
    // digest algorithm is part of the signed block.
    if (EVP_PKEY_CTX_set_signature_md(context.get(), md) <= 0)
      FailCmsWithQueue(Log(), "VerifyContent: EVP_PKEY_CTX_set_signature_md() failed.", 101);
    // An RSASSA-PSS signature verifies only with the parameters of its signatureAlgorithm.
    const int keyType = EVP_PKEY_get_base_id(key);
    if ((keyType == EVP_PKEY_RSA || keyType == EVP_PKEY_RSA_PSS) &&
        RsaPssCheckSignatureAlgorithm(signer, context.get()) <= 0)
      FailCmsWithQueue(Log(), "VerifyContent: RsaPssCheckSignatureAlgorithm() failed.", 122);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
    // EVP_PKEY_verify returns 0 for a wrong signature and a negative value for other errors; both
    // become 122.
    if (signature == nullptr ||
        EVP_PKEY_verify(context.get(), ASN1_STRING_get0_data(signature),
                        static_cast<std::size_t>(ASN1_STRING_length(signature)), digest, length) <= 0)
      FailCmsWithQueue(Log(), "VerifyContent: EVP_PKEY_verify() failed.", 122);
    return;
  }
  const int position = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_messageDigest, -1);
  // Null when the attribute is missing or its first value is not an OCTET STRING; both end in 114.
  const ASN1_OCTET_STRING* stored =
      position < 0 ? nullptr
                   : static_cast<const ASN1_OCTET_STRING*>(X509_ATTRIBUTE_get0_data(
                         CMS_signed_get_attr(signer, position), 0, V_ASN1_OCTET_STRING, nullptr));
  if (stored == nullptr) FailCms(Log(), L"VerifyContent: Error reading message digest attribute.", 114);
  // Comparing lengths first keeps memcmp within both buffers: a stored 20-byte value against a
  // 32-byte digest fails here with 136.
  if (static_cast<std::size_t>(ASN1_STRING_length(stored)) != length)
    FailCms(Log(), L"VerifyContent: Message digest attribute wrong length.", 136);
  if (length > 0 && std::memcmp(ASN1_STRING_get0_data(stored), digest, length) != 0)
    FailCms(Log(), L"VerifyContent: Message digest compare failed.", 136);
}

}  // namespace QORCrypt2Lib
