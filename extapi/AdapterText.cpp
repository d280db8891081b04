/*
 * Settles who frees a first-family text buffer: a holder keeps it until reset or destroyed, while
 * a string takes a copy and the buffer is freed at once.
 */
#include "extapi/AdapterText.h"

#include "MorvaneExt.h"

namespace MrvxApi {

ResultText::~ResultText() { Reset(nullptr); }

void ResultText::Reset(char* text) {
  // Passing the held pointer again must not free it.
  if (text_ != nullptr && text_ != text) MrvFreeBuffer(text_);
  text_ = text;
}

char* ResultText::Release() {
  char* text = text_;
  text_ = nullptr;
  return text;
}

void TextOut::Take(char* text) const {
  if (buffer_ != nullptr) {
    buffer_->Reset(text);
    return;
  }
  string_->assign(text);
  MrvFreeBuffer(text);
}

}  // namespace MrvxApi
