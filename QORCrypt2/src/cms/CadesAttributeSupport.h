#pragma once

// Shared steps of the CAdES attribute classes: building an attribute around a DER value,
// reading the single value of an attribute from outside, hashes and issuer/serial pairs.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "opensslext/att_cades.h"

namespace QORCrypt2Lib {

// A new attribute of type oid with der as its one SEQUENCE value (101 for the type
// object, 108 for the rest). Owned by the caller.
X509_ATTRIBUTE* CreateSequenceAttribute(const char* oid, const std::vector<unsigned char>& der);
// DER of value as item (108 on failure).
std::vector<unsigned char> EncodeItem(const void* value, const ASN1_ITEM* item);
// The SEQUENCE value of an attribute read from outside, decoded as item: null when the
// attribute has no value or the value is no SEQUENCE or does not decode as item; more
// than one value is 109. Free with ASN1_item_free.
void* DecodeSingleSequenceValue(X509_ATTRIBUTE* attribute, const ASN1_ITEM* item);
// The attribute's one value of any type (null when it has none; several: 109).
ASN1_TYPE* SingleAttributeValue(X509_ATTRIBUTE* attribute);

// The bytes of a string ({} for null).
std::vector<unsigned char> StringBytes(const ASN1_STRING* text);
// A digest algorithm's text as OpenSSL prints it, names allowed ("sha384").
std::string AlgorithmName(const ASN1_OBJECT* object);
// A 32-bit serial: absent for 0, -1 beyond the signed 32-bit range.
std::optional<std::int32_t> ShortSerial(const ASN1_INTEGER* serial);
// The whole serial in decimal ("" for null).
std::string DecimalSerial(const ASN1_INTEGER* serial);
// Digest of the DER of an X509, a CRL or any item.
std::vector<unsigned char> DigestOfItem(const void* value, const ASN1_ITEM* item, const EVP_MD* md);
// An AlgorithmIdentifier of md without parameters.
X509_ALGOR* NewDigestAlgorithm(const EVP_MD* md);
// IssuerSerial of a certificate: its issuer as one directoryName and its serial.
ESI_ISSUER_SERIAL* NewIssuerSerial(X509* certificate);
// OtherHash over a digest: sha1Hash for SHA-1, otherHash with the algorithm otherwise.
ESI_OTHER_HASH* NewOtherHash(const EVP_MD* md, const std::vector<unsigned char>& digest);
// Name and bytes of an OtherHash read from outside; false when a part is missing.
bool ReadOtherHash(const ESI_OTHER_HASH* hash, std::string& name, std::vector<unsigned char>& value);

}  // namespace QORCrypt2Lib
