#pragma once

#include <string>

#include "foundation/qorstd/QORArray.h"

namespace QORCrypt2Lib {

// Appends the bytes of a Base64 text to out and returns their number; "" gives 0.
// Null: CryptException 102 "in = NULL"; undecodable: 111.
int Base64Decode(const char* text, qorstd::QORArray<unsigned char>& out);

// Appends the Base64 text of the data to out and returns its length. lineBreaks 0: one
// line; 1: lines of 76 separated by "\r\n"; other: separated by "\n".
// Null data: 102 "in = NULL"; length 0: 102 "len = 0"; encoder failure: 110.
int Base64Encode(const unsigned char* data, int length, std::string& out, unsigned int lineBreaks);
int Base64EncodeBytes(const qorstd::QORArray<unsigned char>& bytes, std::string& out,
                      unsigned int lineBreaks);

}  // namespace QORCrypt2Lib
