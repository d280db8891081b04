#pragma once

#include <openssl/cms.h>

namespace QORCrypt2Lib {

// 1 when the signer's signature value verifies over its signed attributes; 0 or less
// otherwise (OpenSSL's error queue says why).
int CmsSignerInfoVerify(CMS_SignerInfo* signer);

}  // namespace QORCrypt2Lib
