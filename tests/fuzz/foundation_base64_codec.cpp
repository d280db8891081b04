// The Base64 block codec, each kernel the CPU has, differentially against OpenSSL: the input
// encoded (and the text decoded back), and the input read as text, as it is and mapped to
// mostly clean text, decoded over its clean whole groups; and the resumable decoder on both
// texts, in pieces against the whole. Every buffer is a heap copy of its exact size, so a
// read or write past an end is caught.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_base64_kernels.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool InAlphabet(unsigned char c) { return c != 0 && std::strchr(kAlphabet, c) != nullptr; }

void Check(bool ok) {
  if (!ok) std::abort();
}

// memcmp over n bytes; an empty vector's data() may be null, which memcmp does not take.
bool SameBytes(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

void EncodeAndBack(QOR_Base64_Kernel kernel, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> expected(4 * ((data.size() + 2) / 3) + 1);
  expected.resize(
      static_cast<std::size_t>(EVP_EncodeBlock(expected.data(), data.data(), static_cast<int>(data.size()))));
  std::vector<char> text(expected.size());
  Check(QOR_Base64_EncodeBlockWith(kernel, text.data(), data.data(), data.size()) == text.size());
  Check(SameBytes(text.data(), expected.data(), text.size()));
  // Back: all but a padded last group.
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const std::size_t whole = data.size() / 3 * 4;
  Check(QOR_Base64_DecodeGroupsWith(kernel, bytes.data(), text.data(), text.size()) == whole);
  Check(SameBytes(bytes.data(), data.data(), whole / 4 * 3));
}

void DecodeAsText(QOR_Base64_Kernel kernel, const std::vector<char>& text) {
  std::size_t clean = 0;
  while (clean + 4 <= text.size()) {
    bool ok = true;
    for (std::size_t i = clean; i < clean + 4; ++i)
      ok = ok && InAlphabet(static_cast<unsigned char>(text[i]));
    if (!ok) break;
    clean += 4;
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  Check(QOR_Base64_DecodeGroupsWith(kernel, bytes.data(), text.data(), text.size()) == clean);
  std::vector<unsigned char> expected(clean / 4 * 3 + 1);
  Check(EVP_DecodeBlock(expected.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(clean)) == static_cast<int>(clean / 4 * 3));
  Check(SameBytes(bytes.data(), expected.data(), clean / 4 * 3));
}

// The resumable decoder by both rules: the text cut into pieces (where its first bytes say,
// and a byte at a time for short texts) gives the whole text's bytes and verdict, each piece
// decoded into a buffer of exactly the room the decoder asks for.
std::vector<unsigned char> DecodeInPieces(QOR_Base64_Rules rules, const std::vector<char>& text,
                                          std::size_t step, bool& accepted) {
  QOR_Base64_Decoder decoder;
  QOR_Base64_DecoderStart(&decoder, rules);
  std::vector<unsigned char> bytes;
  accepted = true;
  for (std::size_t at = 0; at < text.size() && accepted; at += step) {
    const std::size_t size = std::min(step, text.size() - at);
    std::vector<unsigned char> out(size / 4 * 3 + 3);
    const long long written = QOR_Base64_DecoderUpdate(&decoder, text.data() + at, size, out.data());
    accepted = written >= 0;
    if (accepted) bytes.insert(bytes.end(), out.begin(), out.begin() + written);
  }
  accepted = accepted && QOR_Base64_DecoderFinish(&decoder);
  return accepted ? bytes : std::vector<unsigned char>();
}

void DecodeResumed(const std::vector<char>& text) {
  for (const QOR_Base64_Rules rules : {QOR_BASE64_LENIENT, QOR_BASE64_STRICT}) {
    bool accepted = false;
    const std::vector<unsigned char> whole = DecodeInPieces(rules, text, text.size() + 1, accepted);
    std::vector<std::size_t> steps = {text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 61u};
    if (text.size() <= 256) steps.push_back(1);
    for (const std::size_t step : steps) {
      bool piecesAccepted = false;
      Check(DecodeInPieces(rules, text, step, piecesAccepted) == whole && piecesAccepted == accepted);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  const std::vector<char> text(data, data + size);
  // The same input as mostly clean text: a byte of 0xF8 or more stays (a stray byte where the
  // fuzzer puts it), every other one becomes the character of its low six bits.
  std::vector<char> mostlyClean(text);
  for (char& c : mostlyClean)
    if (static_cast<unsigned char>(c) < 0xF8) c = kAlphabet[static_cast<unsigned char>(c) & 63];
  for (const QOR_Base64_Kernel kernel : {QOR_BASE64_SCALAR, QOR_BASE64_SSSE3, QOR_BASE64_AVX2}) {
    EncodeAndBack(kernel, bytes);
    DecodeAsText(kernel, text);
    DecodeAsText(kernel, mostlyClean);
  }
  DecodeResumed(text);
  DecodeResumed(mostlyClean);
  return 0;
}
