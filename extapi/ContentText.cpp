/*
 * Builds shared texts from a moved-in string or an adopted result buffer, both read through one
 * pointer.
 */
#include "extapi/ContentText.h"

#include "MorvaneExt.h"

namespace MrvxApi {

ContentText::ContentText(std::string text) {
  if (text.empty()) return;
  auto owner = std::make_shared<const std::string>(std::move(text));
  size_ = owner->size();
  // Points at the characters but shares ownership of the string object, which therefore lives
  // until the last copy goes.
  chars_ = std::shared_ptr<const char>(owner, owner->c_str());
}

ContentText ContentText::TakeResultBuffer(char* buffer) {
  ContentText text;
  if (buffer == nullptr) return text;
  // The deleter runs even when the holder cannot be made.
  text.chars_ =
      std::shared_ptr<const char>(buffer, [](const char* held) { MrvFreeBuffer(const_cast<char*>(held)); });
  text.size_ = std::char_traits<char>::length(buffer);
  return text;
}

}  // namespace MrvxApi
