#pragma once

// The digests of one content by several algorithms, taken in one pass over pieces of it,
// so that a detached content can be signed and checked against the signers of a
// signature without being held whole.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QORCrypt2/src/cms/CmsOwners.h"

namespace QORCrypt2Lib {

class ContentDigests {
 public:
  // One digest per distinct algorithm (by digest type); nulls are left out.
  explicit ContentDigests(const std::vector<const EVP_MD*>& algorithms);
  ContentDigests(ContentDigests&&) = default;
  ContentDigests& operator=(ContentDigests&&) = default;

  // The next piece of the content; CryptException 116 when a digest fails or after Final.
  void Update(const unsigned char* data, std::size_t size);
  // Ends every digest (116 on failure); a second call does nothing.
  void Final();

  // The final digest by md's type, null when md was not asked for or Final has not run.
  const std::vector<unsigned char>* Find(const EVP_MD* md) const;
  std::uint64_t GetContentSize() const { return size_; }

 private:
  struct Entry {
    const EVP_MD* md = nullptr;
    EvpMdCtxOwner context;
    std::vector<unsigned char> digest;
  };
  std::vector<Entry> entries_;
  std::uint64_t size_ = 0;
  bool final_ = false;
};

}  // namespace QORCrypt2Lib
