#pragma once

#include "certmgr/Pkcs11.h"

// Enumerations over the PKCS#11 numeric values; each holds any value a token delivers.
namespace QORCertMgrc {

namespace ObjectClass {
enum Class : CK_ULONG {
  Data = CKO_DATA,
  Certificate = CKO_CERTIFICATE,
  PublicKey = CKO_PUBLIC_KEY,
  PrivateKey = CKO_PRIVATE_KEY,
  SecretKey = CKO_SECRET_KEY,
};
}  // namespace ObjectClass

namespace CertificateType {
enum Type : CK_ULONG {
  X509 = CKC_X_509,
  X509AttributeCertificate = CKC_X_509_ATTR_CERT,
  Wtls = CKC_WTLS,
};
}  // namespace CertificateType

namespace CertificateCategory {
enum Category : CK_ULONG {
  Unspecified = 0,
  TokenUser = 1,
  Authority = 2,
  OtherEntity = 3,
};
}  // namespace CertificateCategory

namespace KeyType {
enum Type : CK_ULONG {
  Rsa = CKK_RSA,
  Dsa = CKK_DSA,
  Dh = CKK_DH,
  Ec = CKK_EC,
};
}  // namespace KeyType

namespace MechanismType {
enum Type : CK_ULONG {
  RsaPkcs = CKM_RSA_PKCS,
  RsaX509 = CKM_RSA_X_509,
  RsaPkcsOaep = CKM_RSA_PKCS_OAEP,
  RsaPkcsPss = CKM_RSA_PKCS_PSS,
  Ecdsa = CKM_ECDSA,
};
}  // namespace MechanismType

}  // namespace QORCertMgrc
