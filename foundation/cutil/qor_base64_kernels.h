/* The kernels behind QOR_Base64_EncodeBlock and QOR_Base64_DecodeGroups, named so that
   tests and fuzz targets can drive each one the running CPU has. */
#ifndef QOR_BASE64_KERNELS_H
#define QOR_BASE64_KERNELS_H

#include <stddef.h>

/* Table builders shared by the codec and the decoder: the value of an alphabet character,
   -1 for any other byte, and a table of 256 entries from a macro of the byte. */
#define QOR_VALUE(c)                           \
  ((c) >= 'A' && (c) <= 'Z'   ? (c) - 'A'      \
   : (c) >= 'a' && (c) <= 'z' ? (c) - 'a' + 26 \
   : (c) >= '0' && (c) <= '9' ? (c) - '0' + 52 \
   : (c) == '+'               ? 62             \
   : (c) == '/'               ? 63             \
                              : -1)
#define QOR_ROW16(F, b)                                                                           \
  F((b) + 0), F((b) + 1), F((b) + 2), F((b) + 3), F((b) + 4), F((b) + 5), F((b) + 6), F((b) + 7), \
      F((b) + 8), F((b) + 9), F((b) + 10), F((b) + 11), F((b) + 12), F((b) + 13), F((b) + 14), F((b) + 15)
#define QOR_TABLE256(F)                                                                                \
  {                                                                                                    \
    QOR_ROW16(F, 0), QOR_ROW16(F, 16), QOR_ROW16(F, 32), QOR_ROW16(F, 48), QOR_ROW16(F, 64),           \
        QOR_ROW16(F, 80), QOR_ROW16(F, 96), QOR_ROW16(F, 112), QOR_ROW16(F, 128), QOR_ROW16(F, 144),   \
        QOR_ROW16(F, 160), QOR_ROW16(F, 176), QOR_ROW16(F, 192), QOR_ROW16(F, 208), QOR_ROW16(F, 224), \
        QOR_ROW16(F, 240)                                                                              \
  }

#ifdef __cplusplus
extern "C" {
#endif

enum QOR_Base64_Kernel { QOR_BASE64_SCALAR = 0, QOR_BASE64_SSSE3 = 1, QOR_BASE64_AVX2 = 2 };

/* The fastest kernel of this CPU (what the plain calls use). */
enum QOR_Base64_Kernel QOR_Base64_BestKernel(void);

/* QOR_Base64_EncodeBlock and QOR_Base64_DecodeGroups with the given kernel (one the CPU
   lacks falls back to the scalar one); the scalar code always takes the rest. */
size_t QOR_Base64_EncodeBlockWith(enum QOR_Base64_Kernel kernel, char* out, const void* data, size_t length);
size_t QOR_Base64_DecodeGroupsWith(enum QOR_Base64_Kernel kernel, unsigned char* out, const char* text,
                                   size_t length);

/* The vector kernels: whole blocks only, stopping before a block they cannot take; they
   return the input consumed (encode: a multiple of 12 bytes; decode: a multiple of 16
   characters, out holding three bytes for every four). Defined on x86 only. */
size_t qor_base64_encode_ssse3(char* out, const unsigned char* in, size_t length);
size_t qor_base64_encode_avx2(char* out, const unsigned char* in, size_t length);
size_t qor_base64_decode_ssse3(unsigned char* out, const unsigned char* in, size_t length);
size_t qor_base64_decode_avx2(unsigned char* out, const unsigned char* in, size_t length);

#ifdef __cplusplus
}
#endif

#endif
