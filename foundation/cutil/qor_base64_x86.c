/* SSSE3 and AVX2 Base64 kernels. Each function is compiled for its instruction set alone
   and called only after the CPU was asked (qor_base64_block.c), so the file builds with the
   default target flags. Loads and stores are unaligned and never leave the input or the
   output the caller gave. */
#include "foundation/cutil/qor_base64_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>
#include <string.h>

#define QOR_SSSE3 __attribute__((target("ssse3")))
#define QOR_AVX2 __attribute__((target("avx2")))

/* Encoding: each 32-bit lane gets the bytes b1 b0 b2 b1 of a group of three, the four
   6-bit fields are moved into bytes by two 16-bit multiplies, then turned into characters
   by adding an offset chosen from the field's range. */
#define QOR_ENCODE_SHUFFLE 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10
/* Offsets by range: 0-25 "A", 26-51 "a", 52-61 "0", 62 "+", 63 "/". */
#define QOR_ENCODE_OFFSETS 65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0

/* Decoding: a character is valid unless the bit its high nibble selects is set in the
   mask of its low nibble (bit 0x10 marks high nibbles that hold no valid character at
   all). The value is the character plus an offset chosen by its high nibble ("/" moved
   to its own slot). */
#define QOR_DECODE_LOW \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define QOR_DECODE_HIGH \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define QOR_DECODE_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
/* Three bytes of each 32-bit lane, first byte first. */
#define QOR_DECODE_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

QOR_SSSE3 static __m128i EncodeFields128(__m128i in) {
  const __m128i v = _mm_shuffle_epi8(in, _mm_setr_epi8(QOR_ENCODE_SHUFFLE));
  const __m128i first =
      _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i second =
      _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  const __m128i fields = _mm_or_si128(first, second);
  __m128i index = _mm_subs_epu8(fields, _mm_set1_epi8(51));
  index = _mm_sub_epi8(index, _mm_cmpgt_epi8(fields, _mm_set1_epi8(25)));
  return _mm_add_epi8(fields, _mm_shuffle_epi8(_mm_setr_epi8(QOR_ENCODE_OFFSETS), index));
}

QOR_SSSE3 size_t qor_base64_encode_ssse3(char* out, const unsigned char* in, size_t length) {
  size_t done = 0;
  /* A 16-byte load for 12 bytes: the last 4 must lie inside the input too. */
  for (; length - done >= 16; done += 12, out += 16)
    _mm_storeu_si128((__m128i*)out, EncodeFields128(_mm_loadu_si128((const __m128i*)(in + done))));
  return done;
}

QOR_AVX2 static __m256i EncodeFields256(__m256i in) {
  const __m256i v = _mm256_shuffle_epi8(in, _mm256_setr_epi8(QOR_ENCODE_SHUFFLE, QOR_ENCODE_SHUFFLE));
  const __m256i first =
      _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i second =
      _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i fields = _mm256_or_si256(first, second);
  __m256i index = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
  index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(fields, _mm256_set1_epi8(25)));
  const __m256i offsets = _mm256_setr_epi8(QOR_ENCODE_OFFSETS, QOR_ENCODE_OFFSETS);
  return _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, index));
}

/* 24 bytes a step, 12 in each 128-bit half. */
QOR_AVX2 static __m256i LoadEncodeBlock(const unsigned char* in) {
  const __m128i low = _mm_loadu_si128((const __m128i*)in);
  const __m128i high = _mm_loadu_si128((const __m128i*)(in + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

QOR_AVX2 size_t qor_base64_encode_avx2(char* out, const unsigned char* in, size_t length) {
  size_t done = 0;
  /* The second half's 16-byte load ends 4 bytes past its 12. */
  for (; length - done >= 52; done += 48, out += 64) {
    const __m256i a = EncodeFields256(LoadEncodeBlock(in + done));
    const __m256i b = EncodeFields256(LoadEncodeBlock(in + done + 24));
    _mm256_storeu_si256((__m256i*)out, a);
    _mm256_storeu_si256((__m256i*)(out + 32), b);
  }
  for (; length - done >= 28; done += 24, out += 32)
    _mm256_storeu_si256((__m256i*)out, EncodeFields256(LoadEncodeBlock(in + done)));
  return done;
}

/* The values of 16 characters, or false when one of them is outside the alphabet. */
QOR_SSSE3 static int DecodeValues128(__m128i text, __m128i* values) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
  const __m128i low = _mm_and_si128(text, nibble);
  const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(QOR_DECODE_LOW), low),
                                    _mm_shuffle_epi8(_mm_setr_epi8(QOR_DECODE_HIGH), high));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return 0;
  const __m128i slash = _mm_cmpeq_epi8(text, _mm_set1_epi8(0x2F));
  *values = _mm_add_epi8(text, _mm_shuffle_epi8(_mm_setr_epi8(QOR_DECODE_ROLL), _mm_add_epi8(high, slash)));
  return 1;
}

QOR_SSSE3 size_t qor_base64_decode_ssse3(unsigned char* out, const unsigned char* in, size_t length) {
  size_t done = 0;
  for (; length - done >= 16; done += 16, out += 12) {
    __m128i values;
    if (!DecodeValues128(_mm_loadu_si128((const __m128i*)(in + done)), &values)) break;
    __m128i bytes = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    bytes = _mm_madd_epi16(bytes, _mm_set1_epi32(0x00011000));
    bytes = _mm_shuffle_epi8(bytes, _mm_setr_epi8(QOR_DECODE_PACK));
    _mm_storel_epi64((__m128i*)out, bytes);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    memcpy(out + 8, &last, 4);
  }
  return done;
}

QOR_AVX2 static int DecodeValues256(__m256i text, __m256i* values) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
  const __m256i low = _mm256_and_si256(text, nibble);
  const __m256i lowMasks = _mm256_setr_epi8(QOR_DECODE_LOW, QOR_DECODE_LOW);
  const __m256i highBits = _mm256_setr_epi8(QOR_DECODE_HIGH, QOR_DECODE_HIGH);
  if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowMasks, low), _mm256_shuffle_epi8(highBits, high))) return 0;
  const __m256i slash = _mm256_cmpeq_epi8(text, _mm256_set1_epi8(0x2F));
  const __m256i roll = _mm256_setr_epi8(QOR_DECODE_ROLL, QOR_DECODE_ROLL);
  *values = _mm256_add_epi8(text, _mm256_shuffle_epi8(roll, _mm256_add_epi8(high, slash)));
  return 1;
}

/* 24 bytes of 32 values, stored exactly. */
QOR_AVX2 static void StoreDecoded256(unsigned char* out, __m256i values) {
  __m256i bytes = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  bytes = _mm256_madd_epi16(bytes, _mm256_set1_epi32(0x00011000));
  bytes = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(QOR_DECODE_PACK, QOR_DECODE_PACK));
  bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(bytes));
  _mm_storel_epi64((__m128i*)(out + 16), _mm256_extracti128_si256(bytes, 1));
}

QOR_AVX2 size_t qor_base64_decode_avx2(unsigned char* out, const unsigned char* in, size_t length) {
  size_t done = 0;
  for (; length - done >= 64; done += 64, out += 48) {
    __m256i a, b;
    if (!DecodeValues256(_mm256_loadu_si256((const __m256i*)(in + done)), &a) ||
        !DecodeValues256(_mm256_loadu_si256((const __m256i*)(in + done + 32)), &b))
      break;
    StoreDecoded256(out, a);
    StoreDecoded256(out + 24, b);
  }
  for (; length - done >= 32; done += 32, out += 24) {
    __m256i values;
    if (!DecodeValues256(_mm256_loadu_si256((const __m256i*)(in + done)), &values)) break;
    StoreDecoded256(out, values);
  }
  /* Half a block where the text goes on but a whole one did not fit or was refused. */
  if (length - done >= 16) done += qor_base64_decode_ssse3(out, in + done, 16);
  return done;
}

#endif
