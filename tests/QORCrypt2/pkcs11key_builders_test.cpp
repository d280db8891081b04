#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "QORCrypt2/src/internal/CryptException.h"
#include "QORCrypt2/src/pkcs/Pkcs11Key.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyCallbacks.h"
#include "QORCrypt2/src/pkcs/Pkcs11KeyObjectCopy.h"
#include "QORCrypt2/src/pkcs/Pkcs11PublicKeys.h"
#include "QORCrypt2/src/x509/CryptKey.h"
#include "certmgr/Exceptions.h"

namespace {

using Bytes = qorstd::QORArray<unsigned char>;
using namespace QORCrypt2Lib;

template <typename Call>
std::pair<int, std::wstring> Thrown(Call call) {
  try {
    call();
  } catch (const CryptException& exception) {
    return {exception.GetErrorNumber(), exception.GetMessage()};
  }
  return {-1, L""};
}

// A P-256 public key: its DER parameters and its uncompressed point.
struct P256 {
  Bytes parameters;
  Bytes point;
  P256() {
    std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1),
                                                        EC_KEY_free);
    EC_KEY_generate_key(key.get());
    unsigned char* der = nullptr;
    const int length = i2d_ECPKParameters(EC_KEY_get0_group(key.get()), &der);
    parameters.assign(der, der + length);
    OPENSSL_free(der);
    unsigned char* octets = nullptr;
    const size_t size = EC_KEY_key2buf(key.get(), POINT_CONVERSION_UNCOMPRESSED, &octets, nullptr);
    point.assign(octets, octets + size);
    OPENSSL_free(octets);
  }
};

TEST(Pkcs11KeyBuilders, RsaNeedsModulusAndExponent) {
  EXPECT_EQ(Thrown([] {
              CreatePublicKeyRSA(Bytes{}, Bytes{1, 0, 1});
            }),
            std::make_pair(102, std::wstring(L"CreatePublicKeyRSA() one from input parameters is empty!")));
  EXPECT_EQ(Thrown([] { CreatePublicKeyRSA(Bytes{0xC3}, Bytes{}); }).first, 102);
  EXPECT_EQ(Thrown([] { CreateRsaPKey(nullptr); }), std::make_pair(102, std::wstring(L"pPublicKey is null")));
  QORCertMgrc::RSAPublicKey object;
  EXPECT_THROW(CreateRsaPKey(&object),
               QORCertMgrc::Exceptions::InvalidOperation);  // attributes not delivered
  std::unique_ptr<RSA, decltype(&RSA_free)> rsa(CreatePublicKeyRSA(Bytes(256, 0xC5), Bytes{1, 0, 1}),
                                                RSA_free);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(RSA_size(rsa.get()), 256);
}

TEST(Pkcs11KeyBuilders, EcPointIsTakenBareOrUnwrapped) {
  P256 key;
  ASSERT_EQ(key.point.size(), 65u);
  Bytes wrapped{0x04, 0x41};
  wrapped.insert(wrapped.end(), key.point.begin(), key.point.end());
  for (const Bytes& point : {key.point, wrapped}) {
    std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> ec(CreatePublicKeyEC(key.parameters, point), EC_KEY_free);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(EC_KEY_check_key(ec.get()), 1);
  }
  EXPECT_EQ(Thrown([&] {
              CreatePublicKeyEC(Bytes{0x30, 0x00}, key.point);
            }),
            std::make_pair(101, std::wstring(L"Failed to convert EC parameters from DER")));
  EXPECT_EQ(Thrown([&] {
              CreatePublicKeyEC(key.parameters, Bytes{0x04, 0x03, 0x01, 0x02, 0x03});
            }),
            std::make_pair(101, std::wstring(L"Failed to get point parameters from DER.")));
  Bytes offCurve = key.point;
  offCurve[40] ^= 0x01;
  EXPECT_EQ(Thrown([&] { CreatePublicKeyEC(key.parameters, offCurve); }).first, 101);
}

TEST(Pkcs11KeyBuilders, TokenKeysOnlyForRsaAndEcObjects) {
  EXPECT_EQ(CreatePkcs11Key(nullptr), nullptr);
  QORCertMgrc::PublicKey dsa;
  dsa.keyType.SetValue(QORCertMgrc::KeyType::Dsa);
  EXPECT_EQ(CreatePkcs11Key(&dsa), nullptr);
  QORCertMgrc::PublicKey unset;
  EXPECT_THROW(CreatePkcs11Key(&unset), QORCertMgrc::Exceptions::InvalidOperation);

  P256 key;
  QORCertMgrc::ECPublicKey ec;
  ec.ecParams.SetValue(key.parameters);
  ec.ecPoint.SetValue(key.point);
  ec.id.SetValue(Bytes{0x02});
  auto tokenKey = CreatePkcs11Key(&ec);
  ASSERT_NE(tokenKey, nullptr);
  EXPECT_EQ(tokenKey->GetKeyType(), CryptKey::cptKeyEcPublic);
  auto* pkcs11 = dynamic_cast<Pkcs11Key*>(tokenKey.get());
  ASSERT_NE(pkcs11, nullptr);
  ASSERT_NE(pkcs11->GetKeyObject(), nullptr);
  EXPECT_EQ(pkcs11->GetKeyObject()->id.GetValue(), Bytes{0x02});
  EXPECT_NO_THROW(pkcs11->RethrowIfSet());
}

TEST(Pkcs11KeyBuilders, KeyObjectCopiesKeepClassAndPublicValuesOnly) {
  QORCertMgrc::RSAPrivateKey source;
  source.id.SetValue(Bytes{0x01});
  source.modulus.SetValue(Bytes{0xC5});
  source.privateExponent.SetValue(Bytes{0x55});
  source.alwaysAuthenticate.SetValue(true);
  auto copy = CopyKeyObject(source);
  auto* rsa = dynamic_cast<QORCertMgrc::RSAPrivateKey*>(copy.get());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->id.GetValue(), Bytes{0x01});
  EXPECT_EQ(rsa->modulus.GetValue(), Bytes{0xC5});
  EXPECT_TRUE(rsa->alwaysAuthenticate.GetValue());
  EXPECT_FALSE(rsa->privateExponent.IsSet());
  EXPECT_EQ(rsa->GetHandle(), 0u);
}

TEST(Pkcs11KeyBuilders, DigestInfoPrefixesEndWithTheDigestLength) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"MD4", 16}, {"MD5", 16}, {"SHA1", 20}, {"SHA224", 28}, {"SHA256", 32}, {"SHA384", 48}, {"SHA512", 64}};
  for (const auto& [name, length] : cases) {
    auto prefix = DigestInfoPrefix(name);
    ASSERT_FALSE(prefix.empty()) << name;
    EXPECT_EQ(prefix.back(), length) << name;
    EXPECT_EQ(prefix[1] + 2u, prefix.size() + length) << name;  // outer SEQUENCE covers prefix and digest
  }
  EXPECT_EQ(DigestInfoPrefix("SHA256").size(), 19u);
  EXPECT_TRUE(DigestInfoPrefix("sha256").empty());
}

TEST(Pkcs11KeyCallbacks, WithoutContextTheyFailCleanly) {
  std::unique_ptr<RSA, decltype(&RSA_free)> rsa(CreatePublicKeyRSA(Bytes(128, 0xC5), Bytes{1, 0, 1}),
                                                RSA_free);
  unsigned char input[128] = {};
  unsigned char output[128];
  ERR_clear_error();
  EXPECT_EQ(RSAPrivateEncryptCallback(sizeof(input), input, output, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 179);
  EXPECT_EQ(RSAPrivateDecryptCallback(sizeof(input), input, output, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 179);
  P256 key;
  std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> ec(CreatePublicKeyEC(key.parameters, key.point),
                                                     EC_KEY_free);
  EXPECT_EQ(ECDSASignCallback(input, 32, nullptr, nullptr, ec.get()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 125);
  ERR_clear_error();
}

}  // namespace
