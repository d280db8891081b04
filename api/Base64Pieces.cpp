/*
 * Decodes Base64 text piece by piece into one reused buffer and hands the bytes to a callback. A
 * single decoder lives across the pieces, so its state carries over each border. The inner
 * function reports a refusal as false; the C-string wrapper checks the length first, applies the
 * lenient rules and throws instead.
 */
#include "api/Base64Pieces.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "QORCrypt2/src/internal/CryptException.h"
#include "foundation/qorstd/Wiped.h"

namespace MrvApi {
namespace {

constexpr int kBase64DecodingError = 111;

}  // namespace

bool DecodeBase64TextInPieces(std::string_view text, QOR_Base64_Rules rules, const Base64PieceUse& use) {
  if (text.empty()) return true;
  // Room for one piece, or for the whole of a shorter text.
  const std::size_t room = std::min(kBase64PieceBytes, QOR_Base64_DecodedSizeBound(text.size()));
  // Wiped when freed: the pieces may be key bytes (a key a caller imports).
  qorstd::WipedBytes piece(room);
  QOR_Base64_Decoder decoder;
  QOR_Base64_DecoderStart(&decoder, rules);
  for (std::size_t at = 0; at < text.size(); at += kBase64PieceText) {
    // The last piece is shorter: 100000 characters are read as 65536 and then 34464.
    const std::size_t size = std::min(text.size() - at, kBase64PieceText);
    const long long decoded = QOR_Base64_DecoderUpdate(&decoder, text.data() + at, size, piece.data());
    if (decoded < 0) return false;
    // The callback is never called with an empty piece.
    if (decoded > 0) use(piece.data(), static_cast<std::size_t>(decoded));
  }
  // The end of the text can be judged only here, when the callback already has its bytes.
  return QOR_Base64_DecoderFinish(&decoder) != 0;
}

std::size_t CheckedBase64Length(const char* text) {
  if (text == nullptr) QORCrypt2Lib::ThrowCryptException(102, L"in = NULL");
  const std::size_t length = std::strlen(text);
  if (QOR_Base64_DecodedSizeBound(length) > static_cast<std::size_t>(INT_MAX))
    QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return length;
}

std::uint64_t DecodeBase64Pieces(const char* text, const Base64PieceUse& use) {
  const std::size_t length = CheckedBase64Length(text);
  std::uint64_t total = 0;
  const bool accepted = DecodeBase64TextInPieces(std::string_view(text, length), QOR_BASE64_LENIENT,
                                                 [&](const unsigned char* bytes, std::size_t size) {
                                                   use(bytes, size);
                                                   // Counted after use returns, so a piece whose
                                                   // callback throws is not added.
                                                   total += size;
                                                 });
  if (!accepted) QORCrypt2Lib::ThrowCryptException(kBase64DecodingError, L"");
  return total;
}

}  // namespace MrvApi
