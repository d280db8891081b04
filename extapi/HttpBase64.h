#pragma once

// Base64 of the HTTP component: the extended family's rules, reporting through
// HttpException.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QORHttp {

// Appends the bytes of `text` (standard alphabet; white space and PEM armour lines are
// skipped; anything else, or a bad length or padding, is refused with 125) and returns
// their count. An empty text appends nothing. Null: 102 "in = NULL".
std::size_t DecodeBase64Text(const char* text, std::vector<std::uint8_t>& bytes);

// Appends the Base64 text of `count` bytes (line mode 0: one line; 1: CR LF, 2: LF after
// every 76 characters) and returns its length. Null: 102 "in = NULL"; 0 bytes: 102
// "len = 0"; encoder failure: 124.
std::size_t EncodeBase64Bytes(const std::uint8_t* data, std::size_t count, std::string& text,
                              int lineMode = 0);

}  // namespace QORHttp
