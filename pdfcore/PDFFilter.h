#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdfcore/CompactBytes.h"
#include "pdfcore/DecodeBudget.h"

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
  static constexpr std::size_t kWholeStream = SIZE_MAX;

  // allowance: what the stream's whole filter chain may still produce (null: this stage's
  // own cap only). wanted: decoding stops once that many decoded bytes are there.
  static FlateDecodeFilter ForDecoding(std::vector<unsigned char> encoded, const DecodeParms& parms,
                                       DecodeAllowance* allowance = nullptr,
                                       std::size_t wanted = kWholeStream) {
    FlateDecodeFilter filter(std::move(encoded), {}, parms);
    filter.allowance_ = allowance;
    filter.wanted_ = wanted;
    return filter;
  }
  static FlateDecodeFilter ForEncoding(std::vector<unsigned char> decoded, const DecodeParms& parms) {
    return FlateDecodeFilter({}, std::move(decoded), parms);
  }
  // Hands the decoded bytes over instead of keeping a second copy of them.
  std::vector<unsigned char> Decode() override;
  std::vector<unsigned char> Encode() override;
  // The same bytes with their long runs of one byte held by length (no predictor work saved).
  CompactBytes DecodeCompact();

 private:
  FlateDecodeFilter(std::vector<unsigned char> encoded, std::vector<unsigned char> decoded,
                    const DecodeParms& parms)
      : PDFFilter(std::move(encoded), std::move(decoded), parms) {}

  DecodeAllowance* allowance_ = nullptr;
  std::size_t wanted_ = kWholeStream;
};

// Predictor 2 (TIFF) and 10 or more (PNG); decoding works in place.
std::vector<unsigned char> DecodePredictor(std::vector<unsigned char> data, const DecodeParms& parms);
std::vector<unsigned char> EncodePredictor(const std::vector<unsigned char>& data, const DecodeParms& parms);
// Predicted bytes that decode to at least the given number of bytes (SIZE_MAX stays).
std::size_t PredictorInputFor(std::size_t decodedBytes, const DecodeParms& parms);

}  // namespace QORPDFCoreLib
