#pragma once

// A detached content that arrives as Base64 text, digested piece by piece: the signing
// exports never hold its bytes whole.
#include <openssl/evp.h>

#include <vector>

#include "QORCrypt2/src/cms/ContentDigests.h"

namespace MrvApi {

// The digests of the decoded text by each algorithm, final; the Base64 rules and codes of
// DecodeBase64.
QORCrypt2Lib::ContentDigests DigestBase64Content(const char* text,
                                                 const std::vector<const EVP_MD*>& algorithms);

}  // namespace MrvApi
