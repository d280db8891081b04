#pragma once

#include "QORCrypt2/src/x509/X509Certificate.h"

namespace MrvApi {

// A certificate decoded from DER (length bytes, never more) or PEM text; an empty or
// undecodable input gives the crypto core's CryptException.
QORCrypt2Lib::X509Certificate LoadCertificateDer(const void* der, int length);
QORCrypt2Lib::X509Certificate LoadCertificatePem(const char* pem);

}  // namespace MrvApi
