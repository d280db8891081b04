#pragma once

#include <string>

namespace qorstd {

// The wide and narrow string types of the components' interfaces.
template <typename CharT>
class QORBasicString : public std::basic_string<CharT> {
 public:
  using std::basic_string<CharT>::basic_string;
  QORBasicString() = default;
  QORBasicString(const std::basic_string<CharT>& other) : std::basic_string<CharT>(other) {}
  QORBasicString(std::basic_string<CharT>&& other) : std::basic_string<CharT>(std::move(other)) {}
};

using QORWString = QORBasicString<wchar_t>;
using QORString = QORBasicString<char>;

}  // namespace qorstd
