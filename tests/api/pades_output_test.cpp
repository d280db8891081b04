// The signed document's Base64 answer, encoded from pieces as the document hands them over.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "api/PadesDocument.h"

namespace {

// Checks that Base64 fed to the encoder in pieces comes out the same as one EVP_EncodeBlock call
// over the joined bytes. Whole makes that reference text. The test cuts a fixed pseudo-random
// buffer in many ways, adds the pieces in order and then calls Finish, whose result is the text
// length without the terminating null.
std::string Whole(const std::vector<unsigned char>& bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '?');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(PadesOutputTest, Base64OfPiecesEqualsBase64OfTheWhole) {
  std::mt19937 random(7);
  std::vector<unsigned char> bytes(1000);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  // Piece sizes that leave 0, 1 and 2 bytes over, pieces smaller than a group, empty pieces.
  const std::vector<std::vector<std::size_t>> splits = {{},           {1},
                                                        {2},          {3},
                                                        {4},          {1, 1},
                                                        {1, 1, 1},    {2, 2},
                                                        {1, 0, 2},    {2, 0, 0, 1},
                                                        {5, 1, 1, 1}, {999, 1},
                                                        {1, 999},     {1000},
                                                        {3, 997},     {333, 333, 334},
                                                        {998, 1, 1},  {4, 4, 4, 4, 4}};
  for (const auto& split : splits) {
    std::size_t total = 0;
    for (std::size_t size : split) total += size;
    // No split may sum to more than the 1000 random bytes, or this range would run past their end.
    const std::vector<unsigned char> data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total));
    // Rounded-up groups of three, four characters each, plus one for the null: 4 bytes give (4 +
    // 2) / 3 * 4 + 1 = 9.
    std::string out((total + 2) / 3 * 4 + 1, '?');
    MrvApi::Base64Pieces encoder(out.data());
    std::size_t at = 0;
    for (std::size_t size : split) {
      encoder.Add(data.data() + at, size);
      at += size;
    }
    const std::size_t written = encoder.Finish();
    SCOPED_TRACE(total);
    EXPECT_EQ(out.size() - 1, written);
    // The buffer was filled with '?', so a null here can only have been written by the encoder.
    EXPECT_EQ('\0', out[written]);
    out.resize(written);
    EXPECT_EQ(Whole(data), out);
  }
}

}  // namespace
