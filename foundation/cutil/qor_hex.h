/* Hex, packed-BCD and URL codecs. Results are allocated with the C allocator and
   freed by the caller with free; bad arguments give NULL. */
#ifndef QOR_HEX_H
#define QOR_HEX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Two upper-case hex digits per byte, separator (or none) between bytes. */
char* QOR_str2hex(const void* data, int length, const char* separator);
/* Decodes every pair of hex digits, ignoring any other byte; NULL for no digit or an
   odd count. The buffer is one zero byte longer than *outLength. */
unsigned char* QOR_hex2str(const char* text, int* outLength);

/* Packed BCD: digits taken in pairs from the end ("123" gives 0x01 0x23). */
unsigned char* QOR_dec2bcd(const char* digits, int* outLength);
/* Digits of packed BCD bytes; a leading zero digit of the first byte is dropped. */
char* QOR_bcd2dec(const unsigned char* bytes, int length);
unsigned char QOR_Byte2Bcd(unsigned char value);
unsigned char QOR_Bcd2Byte(unsigned char bcd);

/* "+" becomes a blank, "%XX" the byte; a bad "%" escape gives NULL. */
char* QOR_Str_UrlDecode(const char* text);

#ifdef __cplusplus
}
#endif

#endif
