/*
 * Turns the attributes of PKCS#11 public-key objects into OpenSSL keys and picks the token-key
 * class for such an object. The EVP_PKEY builders read the attributes and pass the raw bytes to
 * the RSA or EC builder, which decodes and checks them. OpenSSL objects sit in owners until the
 * final release(), so a throw on the way frees what was built so far. Failures are logged first
 * and then thrown as a CryptException with a code.
 */
#include "QORCrypt2/src/pkcs/Pkcs11PublicKeys.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <climits>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/internal/OpenSslOwners.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyEC.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyRSA.h"
#include "foundation/QORLog/QORLog.h"

namespace QORCrypt2Lib {
namespace {

using EcGroupOwner = OpenSslGuard<EC_GROUP, EC_GROUP_free>;
using EcPointOwner = OpenSslGuard<EC_POINT, EC_POINT_free>;

[[noreturn]] void Fail(int code, const wchar_t* detail, const char* record) {
  QORLog::LogError() << record;
  ThrowCryptException(code, detail);
}

// BN_bin2bn reads the bytes as an unsigned big-endian number, the form PKCS#11 uses for big
// integers, so no byte swap is needed. It takes an int length; a longer array gives null, which
// the caller reports as 104.
BIGNUM* ToBigNum(const qorstd::QORArray<unsigned char>& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// CKA_EC_POINT is a DER OCTET STRING; some tokens give the bare point. A value of the
// bare point's length (with or without its form byte) is taken as it is.
std::vector<unsigned char> PointBytes(const EC_GROUP* group, const qorstd::QORArray<unsigned char>& value) {
  // The degree is in bits and rounds up to whole bytes: 256 gives 32, 521 gives 66. For a 256-bit
  // curve a 65-byte value is therefore taken as the bare point, while the same point wrapped as an
  // OCTET STRING has 67 bytes (tag, length, 65) and goes on to the decoder.
  const std::size_t fieldBytes = (static_cast<std::size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
  if (value.size() == fieldBytes * 2 || value.size() == fieldBytes * 2 + 1)
    return std::vector<unsigned char>(value.begin(), value.end());
  if (value.empty() || value.size() > static_cast<std::size_t>(LONG_MAX)) return {};
  const unsigned char* cursor = value.data();
  OpenSslGuard<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> octets(
      d2i_ASN1_OCTET_STRING(nullptr, &cursor, static_cast<long>(value.size())));
  if (!octets) {
    ERR_clear_error();
    return {};
  }
  const unsigned char* data = ASN1_STRING_get0_data(octets.get());
  return std::vector<unsigned char>(data, data + ASN1_STRING_length(octets.get()));
}

}  // namespace

RSA* CreatePublicKeyRSA(const qorstd::QORArray<unsigned char>& modulus,
                        const qorstd::QORArray<unsigned char>& exponent) {
  if (modulus.empty() || exponent.empty())
    Fail(102, L"CreatePublicKeyRSA() one from input parameters is empty!",
         "CreatePublicKeyRSA: one from input parameters is empty!");
  BigNumOwner n(ToBigNum(modulus));
  BigNumOwner e(ToBigNum(exponent));
  RsaOwner rsa(RSA_new());
  if (!n || !e || !rsa) Fail(104, L"", "CreatePublicKeyRSA: out of memory.");
  // On success the key owns n and e, so both owners must let go right after, or the numbers would
  // be freed twice. On failure nothing was transferred and the owners still free them. The null is
  // the private exponent, which a public key lacks.
  if (RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1)
    Fail(101, L"", "CreatePublicKeyRSA: RSA_set0_key() failed.");
  n.release();
  e.release();
  return rsa.release();
}

EVP_PKEY* CreateRsaPKey(const QORCertMgrc::RSAPublicKey* publicKey) {
  if (publicKey == nullptr) Fail(102, L"pPublicKey is null", "CreateRsaPKey: pPublicKey is null");
  const auto& modulus = publicKey->modulus.GetValue();
  const auto& exponent = publicKey->publicExponent.GetValue();
  RsaOwner rsa(CreatePublicKeyRSA(modulus, exponent));
  EvpPkeyOwner key(EVP_PKEY_new());
  // set1 takes a reference of its own, so the RSA owner can drop its one at return while the
  // EVP_PKEY keeps the key alive.
  if (!key || EVP_PKEY_set1_RSA(key.get(), rsa.get()) != 1)
    Fail(104, L"", "CreateRsaPKey: EVP_PKEY_set1_RSA() failed.");
  return key.release();
}

EC_KEY* CreatePublicKeyEC(const qorstd::QORArray<unsigned char>& parameters,
                          const qorstd::QORArray<unsigned char>& point) {
  const unsigned char* cursor = parameters.data();
  EcGroupOwner group(parameters.empty() || parameters.size() > static_cast<std::size_t>(LONG_MAX)
                         ? nullptr
                         : d2i_ECPKParameters(nullptr, &cursor, static_cast<long>(parameters.size())));
  if (!group)
    Fail(101, L"Failed to convert EC parameters from DER",
         "CreatePublicKeyEC: Failed to convert EC parameters from DER");
  // Must come before EC_KEY_set_group, which copies the group: the key is then encoded with the
  // curve's name rather than with explicit parameters.
  EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
  EcKeyOwner key(EC_KEY_new());
  if (!key || EC_KEY_set_group(key.get(), group.get()) != 1)
    Fail(101, L"CreatePublicKeyEC() Can not set EC_GROUP to key!",
         "CreatePublicKeyEC: Can not set EC_GROUP to key!");
  const std::vector<unsigned char> bytes = PointBytes(group.get(), point);
  EcPointOwner ecPoint(EC_POINT_new(group.get()));
  if (!ecPoint || bytes.empty() ||
      EC_POINT_oct2point(group.get(), ecPoint.get(), bytes.data(), bytes.size(), nullptr) != 1)
    Fail(101, L"Failed to get point parameters from DER.",
         "CreatePublicKeyEC: Failed to get point parameters from DER.");
  if (EC_KEY_set_public_key(key.get(), ecPoint.get()) != 1)
    Fail(101, L"Failed to set public key to EC_KEY.",
         "CreatePublicKeyEC: Failed to set public key to EC_KEY.");
  // Goes further than the decoding above: it also rejects the point at infinity and a point of the
  // wrong order.
  if (EC_KEY_check_key(key.get()) != 1)
    Fail(101, L"CreatePublicKeyEC() Created ECC key is not VALID!",
         "CreatePublicKeyEC: Created ECC key is not VALID!");
  return key.release();
}

EVP_PKEY* CreateEcPKey(const QORCertMgrc::ECPublicKey* publicKey) {
  if (publicKey == nullptr) Fail(102, L"pPublicKey is null", "CreateEcPKey: pPublicKey is null");
  const auto& point = publicKey->ecPoint.GetValue();
  const auto& parameters = publicKey->ecParams.GetValue();
  EcKeyOwner ec(CreatePublicKeyEC(parameters, point));
  EvpPkeyOwner key(EVP_PKEY_new());
  if (!key || EVP_PKEY_set1_EC_KEY(key.get(), ec.get()) != 1)
    Fail(104, L"", "CreateEcPKey: EVP_PKEY_set1_EC_KEY() failed.");
  return key.release();
}

std::unique_ptr<CryptKey> CreatePkcs11Key(const QORCertMgrc::KeyObject* publicKey) {
  if (publicKey == nullptr) return nullptr;
  // The key type attribute and the C++ class must agree: an object that says RSA but is not an
  // RSAPublicKey gives null.
  switch (publicKey->keyType.GetValue()) {
    case QORCertMgrc::KeyType::Rsa:
      if (const auto* rsa = dynamic_cast<const QORCertMgrc::RSAPublicKey*>(publicKey))
        return std::make_unique<Pkcs11KeyRSA>(rsa);
      return nullptr;
    case QORCertMgrc::KeyType::Ec:
      if (const auto* ec = dynamic_cast<const QORCertMgrc::ECPublicKey*>(publicKey))
        return std::make_unique<Pkcs11KeyEC>(ec);
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace QORCrypt2Lib
