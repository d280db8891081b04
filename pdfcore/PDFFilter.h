#pragma once

#include <cstdint>
#include <vector>

namespace QORPDFCoreLib {

class PDFObj;
class PDFDoc;

// Parameters of the PNG and TIFF predictors, from a stream's /DecodeParms.
struct DecodeParms {
  std::int32_t Predictor = 0;
  std::int32_t Columns = 1;
  std::int32_t Colors = 1;
  std::int32_t BitsPerComponent = 8;

  void DecodeFromDict(PDFObj* object, PDFDoc* doc);
};

// One conversion between encoded and decoded stream data.
class PDFFilter {
 public:
  virtual ~PDFFilter() = default;
  virtual std::vector<unsigned char> Decode() = 0;
  virtual std::vector<unsigned char> Encode() = 0;

 protected:
  PDFFilter(std::vector<unsigned char> encoded, std::vector<unsigned char> decoded, const DecodeParms& parms)
      : encoded_(std::move(encoded)), decoded_(std::move(decoded)), parms_(parms) {}
  std::vector<unsigned char> encoded_;
  std::vector<unsigned char> decoded_;
  DecodeParms parms_;
};

// zlib-format (RFC 1950) inflate and deflate, with the predictors of /DecodeParms.
class FlateDecodeFilter : public PDFFilter {
 public:
  // Ceiling on the inflated size of one stream, whatever the input size.
  static constexpr std::size_t kMaxDecodedSize = std::size_t{512} << 20;

  static FlateDecodeFilter ForDecoding(std::vector<unsigned char> encoded, const DecodeParms& parms) {
    return FlateDecodeFilter(std::move(encoded), {}, parms);
  }
  static FlateDecodeFilter ForEncoding(std::vector<unsigned char> decoded, const DecodeParms& parms) {
    return FlateDecodeFilter({}, std::move(decoded), parms);
  }
  std::vector<unsigned char> Decode() override;
  std::vector<unsigned char> Encode() override;

 private:
  FlateDecodeFilter(std::vector<unsigned char> encoded, std::vector<unsigned char> decoded,
                    const DecodeParms& parms)
      : PDFFilter(std::move(encoded), std::move(decoded), parms) {}
};

// Predictor 2 (TIFF) and 10 or more (PNG).
std::vector<unsigned char> DecodePredictor(const std::vector<unsigned char>& data, const DecodeParms& parms);
std::vector<unsigned char> EncodePredictor(const std::vector<unsigned char>& data, const DecodeParms& parms);

}  // namespace QORPDFCoreLib
