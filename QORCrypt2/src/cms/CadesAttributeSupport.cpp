/*
 * Builds and reads the pieces of CAdES attributes on top of OpenSSL. For writing, NewIssuerSerial
 * and NewOtherHash create structures, EncodeItem turns a structure into DER and
 * CreateSequenceAttribute wraps DER in an attribute. For reading, DecodeSingleSequenceValue goes
 * the other way, and ReadOtherHash, ShortSerial, DecimalSerial and AlgorithmName take plain values
 * out of decoded parts. The raw pointers that the creating functions return belong to the caller.
 */
#include "QORCrypt2/src/cms/CadesAttributeSupport.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>
#include <new>

#include "QORCrypt2/src/cms/CmsOwners.h"
#include "QORCrypt2/src/cms/X509Attribute.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

namespace {

// Algorithm names are read into a buffer of this size, as stored texts expect.
constexpr int kAlgorithmNameSize = 100;

using IssuerSerialOwner = OpenSslGuard<ESI_ISSUER_SERIAL, ESI_ISSUER_SERIAL_free>;
using OtherHashOwner = OpenSslGuard<ESI_OTHER_HASH, ESI_OTHER_HASH_free>;

}  // namespace

X509_ATTRIBUTE* CreateSequenceAttribute(const char* oid, const std::vector<unsigned char>& der) {
  AsnObjectOwner object(OBJ_txt2obj(oid, 1));
  if (!object) ThrowCryptException(101, L"");
  AsnStringOwner sequence(ASN1_STRING_new());
  if (!sequence || der.empty() || der.size() > static_cast<std::size_t>(INT_MAX) ||
      !ASN1_STRING_set(sequence.get(), der.data(), static_cast<int>(der.size())))
    ThrowCryptException(108, L"");
  // Length -1 tells OpenSSL that the data is an ASN1_STRING to copy, so sequence and object stay
  // owned here and are freed on return.
  X509_ATTRIBUTE* attribute =
      X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), V_ASN1_SEQUENCE, sequence.get(), -1);
  if (attribute == nullptr) ThrowCryptException(108, L"");
  return attribute;
}

std::vector<unsigned char> EncodeItem(const void* value, const ASN1_ITEM* item) {
  unsigned char* der = nullptr;
  // A null der makes OpenSSL allocate the buffer, which owner frees on the throwing path too. A
  // null value gives length 0 and so ends in 108.
  const int length = value != nullptr ? ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &der, item) : 0;
  OpenSslBuffer owner(der);
  if (length <= 0) ThrowCryptException(108, L"");
  return std::vector<unsigned char>(der, der + length);
}

ASN1_TYPE* SingleAttributeValue(X509_ATTRIBUTE* attribute) {
  const int count = attribute != nullptr ? X509_ATTRIBUTE_count(attribute) : 0;
  if (count > kMaxAttributeValues) ThrowCryptException(109, L"");
  return count == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
}

void* DecodeSingleSequenceValue(X509_ATTRIBUTE* attribute, const ASN1_ITEM* item) {
  const ASN1_TYPE* value = SingleAttributeValue(attribute);
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return nullptr;
  const ASN1_STRING* sequence = value->value.sequence;
  const unsigned char* p = ASN1_STRING_get0_data(sequence);
  const long length = ASN1_STRING_length(sequence);
  if (length <= 0) return nullptr;
  ASN1_VALUE* decoded = ASN1_item_d2i(nullptr, &p, length, item);
  // Bytes after the value do not belong to it: such a value is not this structure.
  if (decoded != nullptr && p != ASN1_STRING_get0_data(sequence) + length) {
    ASN1_item_free(decoded, item);
    decoded = nullptr;
  }
  // A failed decode leaves entries in OpenSSL's per-thread error queue; left there, they could be
  // taken for the failure of a later call.
  ERR_clear_error();
  return decoded;
}

std::vector<unsigned char> StringBytes(const ASN1_STRING* text) {
  if (text == nullptr) return {};
  const unsigned char* data = ASN1_STRING_get0_data(text);
  return std::vector<unsigned char>(data, data + ASN1_STRING_length(text));
}

std::string AlgorithmName(const ASN1_OBJECT* object) {
  // OBJ_obj2txt cuts a longer text to 99 characters plus the terminator but returns the full
  // length, so the string is built from the buffer and not from length.
  char text[kAlgorithmNameSize] = {};
  const int length = object != nullptr ? OBJ_obj2txt(text, sizeof(text), object, 0) : 0;
  return length > 0 ? std::string(text) : std::string();
}

std::optional<std::int32_t> ShortSerial(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return std::nullopt;
  std::int64_t value = 0;
  // The conversion fails on numbers wider than 64 bits, and the range test catches the rest.
  // 2147483647 comes back as it is, 2147483648 as -1, and a real serial of -1 gives that same
  // result.
  if (ASN1_INTEGER_get_int64(&value, serial) != 1 || value < INT32_MIN || value > INT32_MAX) {
    ERR_clear_error();
    return -1;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string DecimalSerial(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return "";
  BigNumOwner number(ASN1_INTEGER_to_BN(serial, nullptr));
  char* text = number ? BN_bn2dec(number.get()) : nullptr;
  OpenSslBuffer owner(text);
  return text != nullptr ? std::string(text) : std::string();
}

std::vector<unsigned char> DigestOfItem(const void* value, const ASN1_ITEM* item, const EVP_MD* md) {
  // Sized for the longest digest and cut to the real length afterwards, 32 bytes for SHA-256.
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (ASN1_item_digest(item, md, const_cast<void*>(value), digest.data(), &length) != 1)
    ThrowCryptException(108, L"");
  digest.resize(length);
  return digest;
}

// V_ASN1_UNDEF leaves the parameters out instead of writing an ASN.1 NULL. OBJ_nid2obj gives
// OpenSSL's own built-in object for a known digest, so handing it over needs no copy.
X509_ALGOR* NewDigestAlgorithm(const EVP_MD* md) {
  X509AlgorOwner algorithm(X509_ALGOR_new());
  if (!algorithm ||
      !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_UNDEF, nullptr))
    ThrowCryptException(108, L"");
  return algorithm.release();
}

ESI_ISSUER_SERIAL* NewIssuerSerial(X509* certificate) {
  IssuerSerialOwner issuerSerial(ESI_ISSUER_SERIAL_new());
  if (!issuerSerial) throw std::bad_alloc();
  GENERAL_NAME* name = GENERAL_NAME_new();
  X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(certificate));
  if (name == nullptr || issuer == nullptr) {
    GENERAL_NAME_free(name);
    X509_NAME_free(issuer);
    throw std::bad_alloc();
  }
  // From here name owns issuer, and after the push the issuer list owns name. A failed push
  // therefore frees name alone, which takes issuer with it.
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, issuer);
  if (!sk_GENERAL_NAME_push(issuerSerial->issuer, name)) {
    GENERAL_NAME_free(name);
    throw std::bad_alloc();
  }
  // The new structure already holds an empty serial, which would leak if it were overwritten.
  ASN1_INTEGER_free(issuerSerial->serial);
  issuerSerial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(certificate));
  if (issuerSerial->serial == nullptr) throw std::bad_alloc();
  return issuerSerial.release();
}

ESI_OTHER_HASH* NewOtherHash(const EVP_MD* md, const std::vector<unsigned char>& digest) {
  OtherHashOwner hash(ESI_OTHER_HASH_new());
  if (!hash) throw std::bad_alloc();
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (octets == nullptr || !ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size()))) {
    ASN1_OCTET_STRING_free(octets);
    ThrowCryptException(108, L"");
  }
  if (EVP_MD_get_type(md) == NID_sha1) {
    // type says which union member is in use, also when the structure is freed, so it has to be
    // set together with value.
    hash->type = 0;
    hash->value.sha1Hash = octets;
    return hash.release();
  }
  hash->type = 1;
  hash->value.otherHash = ESI_OTHER_HASH_ALG_AND_VALUE_new();
  if (hash->value.otherHash == nullptr) {
    ASN1_OCTET_STRING_free(octets);
    throw std::bad_alloc();
  }
  ASN1_OCTET_STRING_free(hash->value.otherHash->hashValue);
  hash->value.otherHash->hashValue = octets;
  X509_ALGOR_free(hash->value.otherHash->hashAlgorithm);
  hash->value.otherHash->hashAlgorithm = NewDigestAlgorithm(md);
  return hash.release();
}

bool ReadOtherHash(const ESI_OTHER_HASH* hash, std::string& name, std::vector<unsigned char>& value) {
  if (hash == nullptr) return false;
  const ASN1_OCTET_STRING* octets = nullptr;
  if (hash->type == 0) {
    // The SHA-1 form carries no algorithm, so its name is fixed here in capitals, while the other
    // form gives OpenSSL's spelling, such as sha256. Comparisons by name have to allow for both.
    name = "SHA1";
    octets = hash->value.sha1Hash;
  } else if (hash->type == 1) {
    const ESI_OTHER_HASH_ALG_AND_VALUE* other = hash->value.otherHash;
    if (other == nullptr || other->hashAlgorithm == nullptr || other->hashValue == nullptr) return false;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, other->hashAlgorithm);
    name = AlgorithmName(object);
    octets = other->hashValue;
  }
  if (octets != nullptr) value = StringBytes(octets);
  return true;
}

}  // namespace QORCrypt2Lib
