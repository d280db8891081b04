#include "api/CertificateLoad.h"

#include "QORCrypt2/src/internal/CryptException.h"

namespace MrvApi {
namespace {

constexpr int kAsn1DecodingError = 109;

// The crypto core's constructors leave an empty certificate for some refusals; an
// export never hands one out.
QORCrypt2Lib::X509Certificate RequireLoaded(QORCrypt2Lib::X509Certificate certificate) {
  if (certificate.GetX509() == nullptr) QORCrypt2Lib::ThrowCryptException(kAsn1DecodingError, L"");
  return certificate;
}

}  // namespace

QORCrypt2Lib::X509Certificate LoadCertificateDer(const void* der, int length) {
  return RequireLoaded(QORCrypt2Lib::X509Certificate(der, length));
}

QORCrypt2Lib::X509Certificate LoadCertificatePem(const char* pem) {
  return RequireLoaded(QORCrypt2Lib::X509Certificate(pem));
}

}  // namespace MrvApi
