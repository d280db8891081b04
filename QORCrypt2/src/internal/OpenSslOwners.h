/*
 * Ties OpenSSL types to their release functions at compile time, so an owner is a unique_ptr whose
 * deleter holds no state. The deleter takes a function of one pointer that returns nothing, which
 * is why BioOwner uses BIO_free_all; that call also releases the BIOs chained behind the first.
 * Pass get() to calls that only borrow the object. Use release() for calls that take it over, such
 * as OpenSSL's set0 functions, or it is freed twice.
 */
#pragma once

// Owners of the OpenSSL objects used by the crypto core's value classes.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "QORCrypt2/src/internal/ScopeGuard.h"

namespace QORCrypt2Lib {

inline void FreeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
// Releases the objects in the stack as well as the stack itself. sk_ASN1_OBJECT_pop_free needs the
// element's free function as a second argument, so it cannot be the deleter's function directly.
inline void FreeExtendedKeyUsage(EXTENDED_KEY_USAGE* usage) {
  sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
}
inline void FreeAccessInfo(AUTHORITY_INFO_ACCESS* info) { AUTHORITY_INFO_ACCESS_free(info); }
inline void FreePolicies(CERTIFICATEPOLICIES* policies) { CERTIFICATEPOLICIES_free(policies); }

using AsnIntegerOwner = OpenSslGuard<ASN1_INTEGER, ASN1_INTEGER_free>;
using AsnObjectOwner = OpenSslGuard<ASN1_OBJECT, ASN1_OBJECT_free>;
using AsnOctetStringOwner = OpenSslGuard<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using AsnBitStringOwner = OpenSslGuard<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using AsnEnumeratedOwner = OpenSslGuard<ASN1_ENUMERATED, ASN1_ENUMERATED_free>;
using AsnGeneralizedTimeOwner = OpenSslGuard<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>;
using AuthorityKeyIdOwner = OpenSslGuard<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using AccessInfoOwner = OpenSslGuard<AUTHORITY_INFO_ACCESS, FreeAccessInfo>;
using BigNumOwner = OpenSslGuard<BIGNUM, BN_free>;
using BioOwner = OpenSslGuard<BIO, BIO_free_all>;
using EcKeyOwner = OpenSslGuard<EC_KEY, EC_KEY_free>;
using EvpPkeyOwner = OpenSslGuard<EVP_PKEY, EVP_PKEY_free>;
using ExtendedKeyUsageOwner = OpenSslGuard<EXTENDED_KEY_USAGE, FreeExtendedKeyUsage>;
using GeneralNamesOwner = OpenSslGuard<GENERAL_NAMES, FreeGeneralNames>;
using OpenSslBuffer = OpenSslGuard<void, OpenSslFree>;
using Pkcs12Owner = OpenSslGuard<PKCS12, PKCS12_free>;
using PoliciesOwner = OpenSslGuard<CERTIFICATEPOLICIES, FreePolicies>;
using RsaOwner = OpenSslGuard<RSA, RSA_free>;
using X509CrlOwner = OpenSslGuard<X509_CRL, X509_CRL_free>;
using X509NameOwner = OpenSslGuard<X509_NAME, X509_NAME_free>;
using X509Owner = OpenSslGuard<X509, X509_free>;

}  // namespace QORCrypt2Lib
