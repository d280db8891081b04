/*
 * Feeds decoded Base64 pieces into one set of running digests and finishes it once, so the caller
 * receives results, not a digest to continue.
 */
#include "api/DetachedContent.h"

#include "api/Base64Pieces.h"

namespace MrvApi {

QORCrypt2Lib::ContentDigests DigestBase64Content(const char* text,
                                                 const std::vector<const EVP_MD*>& algorithms) {
  QORCrypt2Lib::ContentDigests digests(algorithms);
  DecodeBase64Pieces(
      text, [&digests](const unsigned char* bytes, std::size_t size) { digests.Update(bytes, size); });
  digests.Final();
  return digests;
}

}  // namespace MrvApi
