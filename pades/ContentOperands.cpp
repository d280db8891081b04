/*
 * Splits a content stream into operands and operators, one per call of Next. Operands are appended
 * to the caller's ContentOperands, where names, strings and arrays are a start and a count into
 * shared flat buffers. Next never clears those buffers, so the caller has to do it between
 * operators. With keep off, the same tokens are consumed and charged but nothing is stored. One
 * element budget covers the whole stream, and a container that exhausts it is abandoned half read.
 */
#include "pades/ContentOperands.h"

#include "pdfcore/PDFException.h"
#include "pdfcore/PDFToken.h"
#include "pdfcore/PDFTokenizer.h"

namespace QORPDFCoreLib {
namespace {

constexpr std::int32_t kSyntaxError = 38;

// Tokens that count as one operand each. Those without a case in Scalar, such as true, false and
// null, become kOther, so they still hold their position among the operands.
bool IsScalar(PDFTokenKind kind) {
  switch (kind) {
    case INTEGER:
    case REAL:
    case NAME:
    case LITERAL_STRING:
    case HEX_STRING:
    case TRUE_KEYWORD:
    case FALSE_KEYWORD:
    case NULL_KEYWORD:
    case ENDOBJ:
    case REFERENCE:
    case EOF_MARKER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::wstring ContentOperands::NameText(const ContentOperand& operand) const {
  const std::string_view bytes = Bytes(operand);
  std::wstring text(bytes.size(), L'\0');
  // Without the cast, byte 0xE9 could be sign-extended on its way to wchar_t instead of becoming
  // U+00E9.
  for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return text;
}

ContentOperand ContentReader::Scalar(const PDFToken& token, ContentOperands& operands, bool keep) {
  ContentOperand operand;
  switch (token.kind) {
    case INTEGER:
      operand.kind = ContentOperand::kInteger;
      operand.number = token.intValue;
      break;
    case REAL:
      operand.kind = ContentOperand::kReal;
      operand.number = token.realValue;
      break;
    case NAME:
      operand.kind = ContentOperand::kName;
      if (keep) {
        // The start is noted before the bytes are appended. It is an index, not a pointer, so it
        // stays valid when the buffer grows.
        operand.first = operands.bytes_.size();
        for (wchar_t c : token.text) operands.bytes_.push_back(static_cast<char>(c));
        operand.count = token.text.size();
      }
      break;
    case LITERAL_STRING:
    case HEX_STRING:
      operand.kind = token.kind == HEX_STRING ? ContentOperand::kHexString : ContentOperand::kLiteralString;
      if (keep) {
        operand.first = operands.bytes_.size();
        operands.bytes_.append(token.bytes.begin(), token.bytes.end());
        operand.count = token.bytes.size();
      }
      break;
    default:
      break;
  }
  return operand;
}

// Spends one unit of the budget, which is never refilled: a budget of 3 admits three elements and
// the fourth call returns false.
bool ContentReader::TakeElement() {
  if (elementsLeft_ == 0) return false;
  --elementsLeft_;
  return true;
}

// Passes over the array or dictionary whose opening token is current, however its brackets
// pair up; false when the element budget ran out first.
bool ContentReader::SkipNested() {
  // Any closing token ends one level, whichever kind opened it. For "[ 1 << ] >>" the depth goes
  // 1, 1, 2, 1, 0 and the last token returns. Each token before that last one costs a budget unit,
  // the opening one included.
  int depth = 0;
  for (;;) {
    const PDFTokenKind kind = tokenizer_.Current(true).kind;
    if (kind == END_OF_INPUT) ThrowPDFException(kSyntaxError, L"Failed to parse array element");
    tokenizer_.Skip();
    if (kind == ARRAY_BEGIN || kind == DICT_BEGIN) {
      if (++depth > kMaxNestingDepth)
        ThrowPDFException(kSyntaxError, L"Arrays and dictionaries are nested too deeply");
    } else if (kind == ARRAY_END || kind == DICT_END) {
      if (--depth == 0) return true;
    }
    if (!TakeElement()) return false;
  }
}

bool ContentReader::ReadArray(ContentOperands& operands, bool keep) {
  tokenizer_.Skip();  // "["
  // Elements go to the end of the store as they are read: nested containers are not kept,
  // so one array's elements lie side by side.
  ContentOperand array;
  array.kind = ContentOperand::kArray;
  array.first = operands.elements_.size();
  for (;;) {
    const PDFToken& token = tokenizer_.Current(true);
    if (token.kind == END_OF_INPUT) ThrowPDFException(kSyntaxError, L"Failed to parse array element");
    if (token.kind == ARRAY_END) {
      tokenizer_.Skip();
      break;
    }
    if (token.kind == COMMENT) {
      tokenizer_.Skip();
      continue;
    }
    // On this early return no array operand is pushed, so elements already stored are left without
    // an operand that refers to them.
    if (!TakeElement()) return false;
    ContentOperand element;
    if (token.kind == ARRAY_BEGIN || token.kind == DICT_BEGIN) {
      if (!SkipNested()) return false;
    } else {
      element = Scalar(token, operands, keep);
      tokenizer_.Skip();
    }
    // A nested container is stored as an empty kOther element, which keeps later indexes right:
    // "[1 [2] 3]" yields integer, other, integer and a count of 3.
    if (keep) operands.elements_.push_back(element);
  }
  array.count = operands.elements_.size() - array.first;
  if (keep) operands.operands_.push_back(array);
  return true;
}

ContentReader::Item ContentReader::Next(ContentOperands& operands, bool keep, std::int32_t& offset,
                                        std::int32_t& size) {
  for (;;) {
    const PDFToken& token = tokenizer_.Current(true);
    switch (token.kind) {
      case END_OF_INPUT:
        return Item::kEnd;
      case COMMENT:
        tokenizer_.Skip();
        continue;
      case ARRAY_BEGIN:
        return ReadArray(operands, keep) ? Item::kOperand : Item::kOverBudget;
      case DICT_BEGIN:
        if (!SkipNested()) return Item::kOverBudget;
        if (keep) operands.operands_.push_back(ContentOperand());
        return Item::kOperand;
      default:
        break;
    }
    // Scalar copies what it needs before Skip moves the tokenizer on. A closing bracket with no
    // opening one is not a scalar and so comes out as an operator.
    if (IsScalar(token.kind)) {
      const ContentOperand operand = Scalar(token, operands, keep);
      if (keep) operands.operands_.push_back(operand);
      tokenizer_.Skip();
      return Item::kOperand;
    }
    // Every other token stands where an operator stands: its bytes name it.
    offset = token.byteOffset;
    size = token.byteSize;
    tokenizer_.Skip();
    return Item::kOperator;
  }
}

}  // namespace QORPDFCoreLib
