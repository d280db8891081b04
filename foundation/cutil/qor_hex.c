/*
 * Converts between bytes and their hex or packed-BCD digits, and decodes URL-escaped text. The
 * functions share no state; those that return a block size it from the input before filling it.
 * Refused input gives NULL, and a block already allocated is freed first, while running out of
 * memory ends the process inside the qor_x allocators.
 */
#include "foundation/cutil/qor_hex.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"

static const char kHexDigits[] = "0123456789ABCDEF";

char* QOR_str2hex(const void* data, int length, const char* separator) {
  if (length < 0 || (length > 0 && !data)) return NULL;
  const unsigned char* bytes = data;
  size_t sepLength = separator ? strlen(separator) : 0;
  size_t count = (size_t)length;
  /* Separators stand only between bytes: three bytes with ":" need 3 * 2 + 2 * 1 = 8 characters.
     Zero bytes need none and give an empty string, not NULL. */
  size_t total = count * 2 + (count ? (count - 1) * sepLength : 0);
  /* A result that could not be measured by an int length is refused. */
  if (sepLength > (size_t)INT_MAX || total > (size_t)INT_MAX) return NULL;
  char* text = qor_xmalloc(total + 1);
  char* out = text;
  for (size_t i = 0; i < count; ++i) {
    if (i && sepLength) {
      memcpy(out, separator, sepLength);
      out += sepLength;
    }
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 0x0F];
  }
  *out = '\0';
  return text;
}

unsigned char* QOR_hex2str(const char* text, int* outLength) {
  if (!text) return NULL;
  size_t digits = 0;
  for (const char* p = text; *p; ++p)
    if (qor_ascii_isxdigit((unsigned char)*p)) ++digits;
  /* Digits are counted over the whole text, so "0x41" has three (0, 4, 1) and is refused, while
     "0A:1B" has four and gives two bytes. */
  if (digits == 0 || digits % 2 || digits / 2 > (size_t)INT_MAX) return NULL;
  unsigned char* bytes = qor_xcalloc(digits / 2 + 1, 1);
  size_t seen = 0;
  for (const char* p = text; *p; ++p) {
    int value = qor_hex_value((unsigned char)*p);
    if (value < 0) continue;
    if (seen % 2 == 0)
      bytes[seen / 2] = (unsigned char)(value << 4);
    else
      bytes[seen / 2] |= (unsigned char)value;
    ++seen;
  }
  if (outLength) *outLength = (int)(digits / 2);
  return bytes;
}

unsigned char* QOR_dec2bcd(const char* digits, int* outLength) {
  if (!digits || !outLength) return NULL;
  size_t count = strlen(digits);
  size_t length = (count + 1) / 2;
  if (length > (size_t)INT_MAX) return NULL;
  unsigned char* bytes = qor_xcalloc(length + 1, 1);
  /* Pairs from the end, so an odd count leaves the first digit alone in byte 0. */
  size_t pos = count;
  /* For "123" the first pass takes 3 and 2 and stores 0x23 in byte 1; the second takes 1 with a
     high digit of 0 and stores 0x01 in byte 0. */
  for (size_t i = length; i-- > 0;) {
    unsigned char low = (unsigned char)(digits[--pos] - '0');
    unsigned char high = pos > 0 ? (unsigned char)(digits[--pos] - '0') : 0;
    unsigned char value = (unsigned char)(10u * high + low);
    if (value >= 100) {
      free(bytes);
      return NULL;
    }
    bytes[i] = QOR_Byte2Bcd(value);
  }
  *outLength = (int)length;
  return bytes;
}

char* QOR_bcd2dec(const unsigned char* bytes, int length) {
  if (!bytes || length <= 0) return NULL;
  char* text = qor_xmalloc((size_t)length * 2 + 1);
  char* out = text;
  for (int i = 0; i < length; ++i) {
    unsigned value = 10u * (bytes[i] >> 4) + (bytes[i] & 0x0F);
    if (value >= 100) {
      free(text);
      return NULL;
    }
    /* Only the first byte can lose its tens digit: 0x01 0x23 gives "123", but 0x00 0x05 gives
       "005". */
    if (i > 0 || value / 10 != 0) *out++ = (char)('0' + value / 10);
    *out++ = (char)('0' + value % 10);
  }
  *out = '\0';
  return text;
}

unsigned char QOR_Byte2Bcd(unsigned char value) { return (unsigned char)((value / 10) * 16 + value % 10); }

unsigned char QOR_Bcd2Byte(unsigned char bcd) { return (unsigned char)((bcd >> 4) * 10 + (bcd & 0x0F)); }

char* QOR_Str_UrlDecode(const char* text) {
  if (!text) return NULL;
  char* decoded = qor_xmalloc(strlen(text) + 1);
  char* out = decoded;
  for (const char* p = text; *p; ++p) {
    if (*p == '+') {
      *out++ = ' ';
    } else if (*p == '%') {
      int high = qor_hex_value((unsigned char)p[1]);
      /* The second digit is read only after a valid first one, so a "%" at the end of the text
         does not lead past the terminator. */
      int low = high < 0 ? -1 : qor_hex_value((unsigned char)p[2]);
      if (low < 0) {
        free(decoded);
        return NULL;
      }
      *out++ = (char)(high * 16 + low);
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return decoded;
}
