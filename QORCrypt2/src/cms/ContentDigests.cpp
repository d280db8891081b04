/*
 * Runs one content through several OpenSSL digest contexts side by side and keeps the results for
 * lookup by digest type. The calls go in a fixed order: construct, Update for each piece, Final,
 * then Find. Final ends the contexts, so Update throws after it, and Find returns null before it.
 */
#include "QORCrypt2/src/cms/ContentDigests.h"

#include <algorithm>

#include "QORCrypt2/src/cms/CmsFinalize.h"
#include "QORCrypt2/src/internal/CryptException.h"

namespace QORCrypt2Lib {

namespace {

constexpr int kDigestFailed = 116;

}  // namespace

ContentDigests::ContentDigests(const std::vector<const EVP_MD*>& algorithms) {
  for (const EVP_MD* md : algorithms) {
    if (md == nullptr) continue;
    // Compared by type and not by pointer: SHA-256, SHA-256 and SHA-1 give two entries.
    const bool known = std::any_of(entries_.begin(), entries_.end(), [md](const Entry& entry) {
      return EVP_MD_get_type(entry.md) == EVP_MD_get_type(md);
    });
    if (known) continue;
    Entry entry;
    entry.md = md;
    entry.context.reset(EVP_MD_CTX_new());
    if (!entry.context || EVP_DigestInit_ex(entry.context.get(), md, nullptr) != 1)
      ThrowCryptException(kDigestFailed, L"");
    entries_.push_back(std::move(entry));
  }
}

void ContentDigests::Update(const unsigned char* data, std::size_t size) {
  if (final_) ThrowCryptException(kDigestFailed, L"");
  // After a throw here the contexts may have taken different amounts of data, so the object has to
  // be dropped.
  for (Entry& entry : entries_)
    for (std::size_t at = 0; at < size; at += kContentBlockSize)
      if (EVP_DigestUpdate(entry.context.get(), data + at, std::min(kContentBlockSize, size - at)) != 1)
        ThrowCryptException(kDigestFailed, L"");
  size_ += size;
}

void ContentDigests::Final() {
  if (final_) return;
  for (Entry& entry : entries_) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(entry.context.get(), digest, &length) != 1)
      ThrowCryptException(kDigestFailed, L"");
    entry.digest.assign(digest, digest + length);
    entry.context.reset();
  }
  // Set last, so that Find gives out nothing until every digest has ended.
  final_ = true;
}

const std::vector<unsigned char>* ContentDigests::Find(const EVP_MD* md) const {
  if (!final_ || md == nullptr) return nullptr;
  for (const Entry& entry : entries_)
    if (EVP_MD_get_type(entry.md) == EVP_MD_get_type(md)) return &entry.digest;
  return nullptr;
}

}  // namespace QORCrypt2Lib
