#pragma once

// The part of the time-stamp library's token class that the validation data store
// needs: a copyable token kept as its DER bytes. The time-stamp library's full class
// takes its place when it lands (same names and members).

#include <vector>

namespace QORTsp2Lib {

class TspTimeStamp {
 public:
  TspTimeStamp() = default;
  TspTimeStamp(const TspTimeStamp& other) = default;
  TspTimeStamp& operator=(const TspTimeStamp& other) = default;
  virtual ~TspTimeStamp();

  // Keeps the DER of a token (a CMS ContentInfo); null or size <= 0: TspException 102.
  void Decode(const unsigned char* data, int size);
  void Decode(const std::vector<unsigned char>& data) { Decode(data.data(), static_cast<int>(data.size())); }
  // The token's DER. Leaving out attribute certificates is not offered here: asking
  // for it gives TspException 101 rather than bytes that still hold them.
  std::vector<unsigned char> Export(bool noAttributeCert) const;

 private:
  std::vector<unsigned char> token_;
};

}  // namespace QORTsp2Lib
