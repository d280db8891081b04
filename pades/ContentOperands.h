#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QORPDFCoreLib {

class PDFTokenizer;
struct PDFToken;

// One operand of a content-stream operator, held without an object of its own: a page can
// show millions of them, and an object each costs hundreds of bytes.
struct ContentOperand {
  enum Kind : std::uint8_t { kInteger, kReal, kName, kLiteralString, kHexString, kArray, kOther };
  Kind kind = kOther;
  double number = 0;
  // Names and strings: their bytes in the store; arrays: their elements in the store.
  std::size_t first = 0;
  std::size_t count = 0;
};

// The operands read since the last operator, the elements of their arrays and the bytes of
// their names and strings, in three flat buffers kept from one operator to the next.
class ContentOperands {
 public:
  void Clear() {
    operands_.clear();
    elements_.clear();
    bytes_.clear();
  }
  std::size_t Size() const { return operands_.size(); }
  // Null past the end.
  const ContentOperand* At(std::size_t index) const {
    return index < operands_.size() ? &operands_[index] : nullptr;
  }
  const ContentOperand& Element(const ContentOperand& array, std::size_t index) const {
    return elements_[array.first + index];
  }
  std::string_view Bytes(const ContentOperand& operand) const {
    return std::string_view(bytes_).substr(operand.first, operand.count);
  }
  // A name's value as the object model gives it: one character per byte.
  std::wstring NameText(const ContentOperand& operand) const;

 private:
  friend class ContentReader;
  std::vector<ContentOperand> operands_;
  std::vector<ContentOperand> elements_;
  std::string bytes_;
};

// Reads a content stream's tokens as operands and operators. Nested arrays and dictionaries
// inside an operand (marked-content properties, arrays in arrays) are passed over: no
// text operator reads them.
class ContentReader {
 public:
  enum class Item { kOperand, kOperator, kEnd, kOverBudget };
  // Arrays and dictionaries nested deeper than this are refused (PDFException 38), as the
  // object parser refuses them.
  static constexpr int kMaxNestingDepth = 256;

  // elementBudget: array elements (nested ones included) the whole stream may hold; past it
  // Next answers kOverBudget.
  ContentReader(PDFTokenizer& tokenizer, std::size_t elementBudget)
      : tokenizer_(tokenizer), elementsLeft_(elementBudget) {}

  // The next operand (stored in operands when keep is set) or operator (its place in the
  // bytes), or the end of the stream.
  Item Next(ContentOperands& operands, bool keep, std::int32_t& offset, std::int32_t& size);

 private:
  bool ReadArray(ContentOperands& operands, bool keep);
  bool SkipNested();
  bool TakeElement();
  static ContentOperand Scalar(const PDFToken& token, ContentOperands& operands, bool keep);

  PDFTokenizer& tokenizer_;
  std::size_t elementsLeft_;
};

}  // namespace QORPDFCoreLib
