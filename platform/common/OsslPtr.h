/*
 * Pairs OpenSSL types with unique_ptr aliases whose deleter type names the matching free function,
 * so an object is released on every path out of a scope, early returns and exceptions included.
 * Stacks go through small wrapper functions that free the elements with the container, and memory
 * from OpenSSL's allocator has a deleter of its own. Use get() to lend the object to a call and
 * release() when the call takes ownership.
 */
#pragma once

// Owners for the OpenSSL objects used by the platform layers and the engines over them.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "foundation/qorstd/FreeWith.h"

namespace platform {

// The free function is part of the pointer's type, so it cannot be mixed up at run time. For a BIO
// it is BIO_free_all, which frees a whole chain and not just its first link.
template <auto FreeFn>
using OsslDeleter = qorstd::FreeWith<FreeFn>;

using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<BN_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OsslDeleter<EC_GROUP_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, OsslDeleter<EC_KEY_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OsslDeleter<ECDSA_SIG_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using RsaPtr = std::unique_ptr<RSA, OsslDeleter<RSA_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, OsslDeleter<X509_SIG_free>>;

// Time stamps, OCSP, certificate parsing and key files.
inline void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
// A deleter is called with the pointer alone, so this wrapper fixes the second argument, the
// element's free function. Freeing only the stack would leak the objects it points to.
inline void FreeObjectStack(STACK_OF(ASN1_OBJECT) * stack) {
  sk_ASN1_OBJECT_pop_free(stack, ASN1_OBJECT_free);
}
using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OsslDeleter<ASN1_BIT_STRING_free>>;
using Asn1GeneralizedTimePtr = std::unique_ptr<ASN1_GENERALIZEDTIME, OsslDeleter<ASN1_GENERALIZEDTIME_free>>;
using Asn1OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, OsslDeleter<ASN1_OCTET_STRING_free>>;
using AuthorityInfoAccessPtr =
    std::unique_ptr<AUTHORITY_INFO_ACCESS, OsslDeleter<AUTHORITY_INFO_ACCESS_free>>;
using AuthorityKeyIdPtr = std::unique_ptr<AUTHORITY_KEYID, OsslDeleter<AUTHORITY_KEYID_free>>;
using CertificatePoliciesPtr = std::unique_ptr<CERTIFICATEPOLICIES, OsslDeleter<CERTIFICATEPOLICIES_free>>;
using CmsContentInfoPtr = std::unique_ptr<CMS_ContentInfo, OsslDeleter<CMS_ContentInfo_free>>;
using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, OsslDeleter<FreeObjectStack>>;
using OcspBasicRespPtr = std::unique_ptr<OCSP_BASICRESP, OsslDeleter<OCSP_BASICRESP_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OsslDeleter<OCSP_RESPONSE_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OsslDeleter<PKCS12_free>>;
using TsTstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OsslDeleter<X509_NAME_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<FreeX509Stack>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OsslDeleter<X509_STORE_free>>;

// XML signature elements (names, directory strings).
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OsslDeleter<ASN1_OBJECT_free>>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OsslDeleter<ASN1_STRING_free>>;

// Buffers allocated by OpenSSL (i2d output, texts).
struct OsslFree {
  // OPENSSL_free is a macro, so it cannot be a template argument as the functions above are.
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
// For memory that OpenSSL allocated itself. No destructor of T runs, so T must be plain data such
// as unsigned char.
template <typename T>
using OsslBuffer = std::unique_ptr<T, OsslFree>;

}  // namespace platform
