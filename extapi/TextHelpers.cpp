/*
 * Carries text across the export boundary: results are copied into buffers the host releases,
 * Base64 is appended to caller-owned containers, and host text is checked and widened. The result
 * copies all end in AllocResultBuffer, so one allocator matches ReleaseResultBuffer. Conversions
 * of host arguments turn a text error into an MrvxException that names the argument, whereas the
 * functions that show text for the log replace or escape what they cannot decode. The trimming,
 * splitting and replacing helpers work on copies and leave the caller's text alone.
 */
#include "extapi/TextHelpers.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <memory>

#include "QORCrypt2/src/internal/TextConversion.h"
#include "api/Base64Pieces.h"
#include "api/ResultBuffers.h"
#include "extapi/MrvxException.h"
#include "extapi/ResultCodes.h"
#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_unicode.h"
#include "foundation/qorstd/Convert.h"
#include "platform/common/PrivateKeyRead.h"

namespace MrvxApi {

// On failure out is not written, so callers can return the code without any cleanup.
std::int32_t AllocResultBuffer(std::size_t count, char** out, bool secret) {
  void* block = nullptr;
  if (MrvApi::AllocateResultBuffer(&block, count, secret) != 0) return kNoMemory;
  *out = static_cast<char*>(block);
  return kOk;
}

// The length includes the terminator, so an empty text still gets a one-byte buffer. The host's
// pointer is set only after the copy is complete and keeps its old value on failure.
std::int32_t CopyResultText(const char* text, char** out, bool secret) {
  if (text == nullptr || out == nullptr) return kInvalidArgument;
  const std::size_t length = std::char_traits<char>::length(text);
  char* buffer = nullptr;
  if (std::int32_t rc = AllocResultBuffer(length + 1, &buffer, secret); rc != kOk) return rc;
  std::char_traits<char>::copy(buffer, text, length + 1);
  *out = buffer;
  return kOk;
}

// Goes through c_str(), so the copy ends at the first zero byte: a string holding "ab", a zero
// byte and "cd" arrives as "ab".
std::int32_t CopyResultText(const std::string& text, char** out, bool secret) {
  if (out == nullptr) return kInvalidArgument;
  return CopyResultText(text.c_str(), out, secret);
}

std::int32_t CopyResultTextUtf8(const wchar_t* text, char** out, bool secret) {
  if (text == nullptr) return kInvalidArgument;
  // The converted text is a temporary that lives until the end of this statement, just long enough
  // for the copy. Text that cannot be converted throws instead of returning a code.
  return CopyResultText(WideToCharsetWiped(text, "UTF-8").c_str(), out, secret);
}

std::int32_t CopyResultTextUtf8(const std::wstring& text, char** out) {
  return CopyResultTextUtf8(text.c_str(), out);
}

void ReleaseResultBuffer(const void* buffer) { MrvApi::ReleaseResultBuffer(buffer); }

std::size_t DecodeBase64Text(const char* text, std::vector<std::uint8_t>& out) {
  // Null has to be caught before the string_view is made, because constructing one from a null
  // pointer is undefined. Empty text is not null and goes on to the decoder.
  if (text == nullptr) ThrowMrvxException(MrvxException::kInvalidParameter, L"in = NULL");
  return DecodeBase64Text(std::string_view(text), out);
}

// Appends to out and returns only the number of bytes added, so earlier content stays. The decoder
// delivers pieces before it has seen the whole text, which is why a refusal must cut out back to
// its old size.
std::size_t DecodeBase64Text(std::string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t before = out.size();
  // Room reserved once; the pieces are appended, so the output is written once and never
  // zero-filled first.
  out.reserve(before + QOR_Base64_DecodedSizeBound(text.size()));
  const bool accepted = MrvApi::DecodeBase64TextInPieces(
      text, QOR_BASE64_STRICT,
      [&out](const unsigned char* bytes, std::size_t size) { out.insert(out.end(), bytes, bytes + size); });
  if (!accepted) {
    // On failure nothing stays appended.
    out.resize(before);
    ThrowMrvxException(MrvxException::kBase64Decode, L"");
  }
  return out.size() - before;
}

// Appends to out and returns the characters added. Line mode 1 breaks lines of 76 characters with
// CR LF, mode 2 with LF, and any other value gives one unbroken line.
std::size_t EncodeBase64Bytes(const std::uint8_t* data, std::size_t count, std::string& out, int lineMode) {
  if (data == nullptr) ThrowMrvxException(MrvxException::kInvalidParameter, L"in = NULL");
  if (count == 0) ThrowMrvxException(MrvxException::kInvalidParameter, L"len = 0");
  // The line-breaking encoder below takes its length as an int, so a larger count would be cut by
  // the cast.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    ThrowMrvxException(MrvxException::kBase64Encode, L"");
  const std::size_t before = out.size();
  if (lineMode != 1 && lineMode != 2) {
    // One line, encoded in place at the end of out: no intermediate text.
    const std::size_t length = (count + 2) / 3 * 4;
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      ThrowMrvxException(MrvxException::kBase64Encode, L"");
    out.resize(before + length);
    QOR_Base64_EncodeBlock(out.data() + before, data, count);
    return length;
  }
  const char* separator = lineMode == 1 ? "\r\n" : "\n";
  // The encoder's buffer is released with free, and the unique_ptr does so even if appending to
  // out throws.
  std::unique_ptr<char, decltype(&std::free)> text(
      QOR_Base64_Encode(data, static_cast<int>(count), 76, separator), &std::free);
  if (!text) ThrowMrvxException(MrvxException::kBase64Encode, L"");
  out += text.get();
  return out.size() - before;
}

std::size_t EncodeBase64Bytes(const std::vector<std::uint8_t>& data, std::string& out, int lineMode) {
  // An empty vector is refused either way: data() may be null or not, and both checks throw
  // kInvalidParameter.
  return EncodeBase64Bytes(data.data(), data.size(), out, lineMode);
}

namespace {

[[noreturn]] void Refuse(const wchar_t* what, const qorstd::TextConversionError& e) {
  // The reason is widened byte by byte, without a conversion that could fail in turn; this suits
  // plain ASCII messages.
  const std::string reason = e.what();
  throw MrvxException(MrvxException::kInvalidParameter,
                      std::wstring(what) + L" is refused: " + std::wstring(reason.begin(), reason.end()));
}

// Null gives an empty string, so callers that must tell null from empty have to test before
// calling.
std::wstring CheckedToWide(const char* text, const wchar_t* what, qorstd::TextRule rule) {
  if (text == nullptr) return std::wstring();
  try {
    return qorstd::ToWide(text, "UTF-8", rule);
  } catch (const qorstd::TextConversionError& e) {
    Refuse(what, e);
  }
}

}  // namespace

std::wstring FromUtf8(const char* text, const wchar_t* what) {
  return CheckedToWide(text, what, qorstd::TextRule::kUnicode);
}

std::wstring FromUtf8Xml(const char* text, const wchar_t* what) {
  return CheckedToWide(text, what, qorstd::TextRule::kXml);
}

// Checks without converting, for callers that pass the bytes on as they are. Null is accepted.
void RequireUtf8(const char* text, const wchar_t* what) {
  if (text != nullptr && !qorstd::IsUnicodeText(std::string_view(text)))
    Refuse(what, qorstd::TextConversionError(qorstd::TextFault::kNotUnicode));
}

qorstd::WipedText WideToCharsetWiped(const wchar_t* text, const char* charset) {
  try {
    return platform::WideToCharsetWiped(text, charset);
  } catch (const qorstd::TextConversionError& e) {
    Refuse(L"text", e);
  }
}

std::string WideToCharset(const wchar_t* text, const char* charset) {
  // The result is an ordinary string copied from the WipedText, so callers handling secret text
  // should stay with WideToCharsetWiped.
  const qorstd::WipedText converted = WideToCharsetWiped(text, charset);
  return std::string(converted.data(), converted.size());
}

std::string WideToNarrow(const wchar_t* text, bool ascii) {
  return WideToCharset(text, ascii ? "ASCII" : "char");
}

std::string ToUtf8(const std::wstring& text) { return WideToCharset(text.c_str(), "UTF-8"); }

std::wstring NarrowToWide(const char* text) {
  return text ? qorstd::ConvertToWide(text, "char") : std::wstring();
}

std::wstring ShowText(const char* text) {
  // Null, malformed and valid text each give something printable, so a log record can be written
  // before the arguments are checked.
  if (text == nullptr) return L"null";
  if (!qorstd::IsUnicodeText(std::string_view(text))) return L"(not UTF-8 text)";
  return qorstd::ConvertToWide(text, "UTF-8");
}

// Decodes what is UTF-8 and escapes the rest one byte at a time, so a path in any encoding can be
// shown: the bytes 61 FF 62 become a\xFF followed by b.
std::wstring ShowPath(std::string_view path) {
  std::wstring shown;
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  for (std::size_t at = 0; at < path.size();) {
    std::uint32_t value = 0;
    const int length = QOR_Unicode_DecodeUtf8(bytes + at, path.size() - at, &value);
    if (length > 0) {
      shown += static_cast<wchar_t>(value);
      at += static_cast<std::size_t>(length);
      continue;
    }
    // Room for the backslash, the x, two hex digits and the terminator. Only one byte is consumed,
    // so decoding can resume right after a bad byte.
    wchar_t escape[5];
    std::swprintf(escape, std::size(escape), L"\\x%02X", static_cast<unsigned>(bytes[at++]));
    shown += escape;
  }
  return shown;
}

std::string ToUpperCopy(std::string text) { return QORCrypt2Lib::ToUpperCopy(std::move(text)); }

std::wstring ToUpperCopyW(std::wstring text) {
  // Maps one character to one character by the current C locale, so the length never changes.
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

namespace {

template <typename Char>
std::basic_string<Char> TrimOf(std::basic_string<Char> text, const Char* set, bool left) {
  if (set == nullptr) return text;
  const std::basic_string_view<Char> chars(set);
  // The right end goes first. If every character is in the set, last is npos and the whole text is
  // erased; find_first_not_of then also gives npos, which min reduces to 0. For "  ab " and a
  // blank, last is 3, leaving "  ab", and then two characters go from the left.
  const auto last = text.find_last_not_of(chars);
  text.erase(last == std::basic_string<Char>::npos ? 0 : last + 1);
  if (left) text.erase(0, std::min(text.size(), text.find_first_not_of(chars)));
  return text;
}

template <typename Char>
std::vector<std::basic_string<Char>> SplitOf(const std::basic_string<Char>& text, const Char* delimiters) {
  std::vector<std::basic_string<Char>> parts;
  // Null delimiters become an empty set by pointing at the text's own terminator, which works for
  // both character types. Nonempty text then comes back as a single part.
  const std::basic_string_view<Char> set(delimiters ? delimiters : text.c_str() + text.size());
  // Leading, trailing and repeated delimiters are skipped, so no part is empty: "a;;b;" gives "a"
  // and "b", and text made only of delimiters gives no parts.
  std::size_t start = text.find_first_not_of(set);
  while (start != std::basic_string<Char>::npos) {
    std::size_t end = text.find_first_of(set, start);
    parts.push_back(text.substr(start, end == std::basic_string<Char>::npos ? end : end - start));
    start = end == std::basic_string<Char>::npos ? end : text.find_first_not_of(set, end);
  }
  return parts;
}

}  // namespace

std::string Trim(std::string text, const char* set) { return TrimOf(std::move(text), set, true); }
std::wstring TrimW(std::wstring text, const wchar_t* set) { return TrimOf(std::move(text), set, true); }
std::wstring TrimRightW(std::wstring text, const wchar_t* set) { return TrimOf(std::move(text), set, false); }

std::wstring EraseFromLast(std::wstring text, const wchar_t* pattern) {
  if (pattern == nullptr) return text;
  // The pattern itself goes too: "a.b.c" with "." leaves "a.b". Text without the pattern is
  // returned unchanged.
  if (auto at = text.rfind(pattern); at != std::wstring::npos) text.erase(at);
  return text;
}

std::string EraseAll(std::string text, std::string_view pattern) {
  // Example of the step back below: removing "ab" from "aabb" first leaves "ab", which the search,
  // restarted at 0, finds and removes as well.
  if (pattern.empty()) return text;
  // A removal can join a new occurrence that starts up to size - 1 bytes earlier.
  for (auto at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at >= pattern.size() ? at - pattern.size() + 1 : 0))
    text.erase(at, pattern.size());
  return text;
}

std::wstring ReplaceAllW(std::wstring text, std::wstring_view from, std::wstring_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::wstring> SplitW(const std::wstring& text, const wchar_t* delimiters) {
  return SplitOf(text, delimiters);
}

std::vector<std::string> SplitString(const std::string& text, const char* delimiters) {
  return SplitOf(text, delimiters);
}

}  // namespace MrvxApi
