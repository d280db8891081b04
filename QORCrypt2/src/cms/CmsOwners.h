/*
 * Ties each OpenSSL type to its matching free function, so that early returns and exceptions in
 * the CMS code release what they hold. Use these owners only for objects the caller owns, not for
 * pointers from get0 calls.
 */
#pragma once

// Owners of the OpenSSL CMS objects and stacks used by the CMS classes.

#include <openssl/cms.h>
#include <openssl/x509.h>

#include "QORCrypt2/src/internal/OpenSslOwners.h"

namespace QORCrypt2Lib {

// Releases the certificates along with the stack, so the stack must own a reference to each.
inline void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
inline void FreeX509CrlStack(STACK_OF(X509_CRL) * stack) { sk_X509_CRL_pop_free(stack, X509_CRL_free); }

using CmsOwner = OpenSslGuard<CMS_ContentInfo, CMS_ContentInfo_free>;
using X509StackOwner = OpenSslGuard<STACK_OF(X509), FreeX509Stack>;
using X509CrlStackOwner = OpenSslGuard<STACK_OF(X509_CRL), FreeX509CrlStack>;
using X509AttributeOwner = OpenSslGuard<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using AsnTimeOwner = OpenSslGuard<ASN1_TIME, ASN1_TIME_free>;
using AsnStringOwner = OpenSslGuard<ASN1_STRING, ASN1_STRING_free>;
using AsnTypeOwner = OpenSslGuard<ASN1_TYPE, ASN1_TYPE_free>;
using EvpMdCtxOwner = OpenSslGuard<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyCtxOwner = OpenSslGuard<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using X509AlgorOwner = OpenSslGuard<X509_ALGOR, X509_ALGOR_free>;

}  // namespace QORCrypt2Lib
