/* The kernels behind QOR_Base64_EncodeBlock and QOR_Base64_DecodeGroups, named so that
   tests and fuzz targets can drive each one the running CPU has. */
#ifndef QOR_BASE64_KERNELS_H
#define QOR_BASE64_KERNELS_H

#include <stddef.h>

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
