#include <openssl/bio.h>
#include <openssl/err.h>

#include <memory>

#include "foundation/logging/CallbackLogger.h"

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// " openssl errors:\n" and the final NUL.
constexpr long kEmptyRecordSize = 18;

}  // namespace

std::string GetOpenSslErrorsText(const std::string& text) {
  std::string result;
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (bio) {
    if (!text.empty()) BIO_write(bio.get(), text.data(), static_cast<int>(text.size()));
    BIO_puts(bio.get(), " openssl errors:\n");
    ERR_print_errors(bio.get());
    BIO_write(bio.get(), "", 1);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The text ends at the first NUL (the caller's text may hold one itself).
    if (size > kEmptyRecordSize && data != nullptr) result.assign(data);
  }
  ERR_clear_error();
  return result;
}
