/* The one Base64 decoder: resumable, with the block codec for the runs of whole groups and a
   step per character for everything between them. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_base64.h"
#include "foundation/cutil/qor_base64_kernels.h"
#include "foundation/cutil/qor_internal.h"

/* Byte classes beside the values 0..63 of the alphabet. */
enum { kPad = 64, kSpace = 65, kDash = 66, kOther = 67 };
/* The dashes that start an armour line, and the state of being inside one. */
enum { kArmour = 5 };

#define QOR_IS_SPACE(c) \
  ((c) == ' ' || (c) == '\t' || (c) == '\r' || (c) == '\n' || (c) == '\v' || (c) == '\f')
#define QOR_CLASS(c)                                \
  ((unsigned char)(QOR_VALUE(c) >= 0 ? QOR_VALUE(c) \
                   : (c) == '='      ? kPad         \
                   : QOR_IS_SPACE(c) ? kSpace       \
                   : (c) == '-'      ? kDash        \
                                     : kOther))
static const unsigned char kClass[256] = QOR_TABLE256(QOR_CLASS);

void QOR_Base64_DecoderStart(struct QOR_Base64_Decoder* decoder, enum QOR_Base64_Rules rules) {
  memset(decoder, 0, sizeof *decoder);
  decoder->strict = rules == QOR_BASE64_STRICT;
  decoder->lineStart = 1;
}

/* A strict byte outside the alphabet, or any byte of an armour line and the dashes that
   start it: 1 when it is taken, 0 when it refuses the text. */
static int StrictOther(struct QOR_Base64_Decoder* d, unsigned char c, int type) {
  if (d->dashes == kArmour) {
    if (c == '\n') {
      d->dashes = 0;
      d->lineStart = 1;
    }
    return 1;
  }
  if (d->dashes > 0) {
    /* "-----" or nothing: a lone "-" is no Base64. */
    if (type != kDash) return 0;
    ++d->dashes;
    return 1;
  }
  if (type == kDash && d->lineStart) {
    d->dashes = 1;
    return 1;
  }
  d->lineStart = c == '\n' || c == '\r';
  if (type == kSpace) return 1;
  if (type != kPad) return 0;
  /* "=" completes a group of two or three characters ("xx==", "xxx="). */
  if (d->padding < 0 || d->filled + d->padding < 2 || d->filled + d->padding >= 4) return 0;
  if (++d->padding + d->filled == 4) {
    d->filled = 0;
    d->padding = -1;
  }
  return 1;
}

/* One byte that the block codec did not take; count grows by the byte it completes. 0 when
   the byte refuses the text. */
static int Step(struct QOR_Base64_Decoder* d, unsigned char c, unsigned char* out, size_t* count) {
  const int type = kClass[c];
  if (d->strict) {
    if (type >= kPad || d->dashes > 0) return StrictOther(d, c, type);
    d->lineStart = 0;
  } else if (type == kPad) {
    d->padding = -1;
    return 1;
  } else if (type > kPad) {
    return 1;
  }
  /* An alphabet character: none may follow the padding. */
  if (d->padding != 0) return 0;
  d->bits = (d->bits << 6) | (unsigned int)type;
  /* Each character after the first of a group completes one more byte. */
  switch (d->filled) {
    case 1:
      out[(*count)++] = (unsigned char)(d->bits >> 4);
      break;
    case 2:
      out[(*count)++] = (unsigned char)(d->bits >> 2);
      break;
    case 3:
      out[(*count)++] = (unsigned char)d->bits;
      break;
    default:
      break;
  }
  d->filled = (d->filled + 1) & 3;
  return 1;
}

size_t QOR_Base64_DecodedSizeBound(size_t textLength) {
  /* textLength / 4 * 3 is at most three quarters of SIZE_MAX: adding 3 cannot wrap. */
  return textLength / 4 * 3 + 3;
}

long long QOR_Base64_DecoderUpdate(struct QOR_Base64_Decoder* decoder, const char* text, size_t length,
                                   unsigned char* out) {
  if (decoder->refused) return -1;
  /* An empty piece may come with a null text; no pointer is moved then. */
  if (length == 0) return 0;
  const unsigned char* p = (const unsigned char*)text;
  const unsigned char* end = p + length;
  size_t count = 0;
  while (p < end) {
    if (decoder->filled == 0 && decoder->padding == 0 && decoder->dashes == 0) {
      const size_t taken = QOR_Base64_DecodeGroups(out + count, (const char*)p, (size_t)(end - p));
      if (taken > 0) {
        count += taken / 4 * 3;
        p += taken;
        decoder->lineStart = 0;
        if (p == end) break;
      }
    }
    if (!Step(decoder, *p++, out, &count)) {
      decoder->refused = 1;
      return -1;
    }
  }
  return (long long)count;
}

int QOR_Base64_DecoderFinish(const struct QOR_Base64_Decoder* decoder) {
  if (decoder->refused) return 0;
  if (decoder->strict) return decoder->filled == 0 && (decoder->dashes == 0 || decoder->dashes == kArmour);
  return decoder->filled == 0 || decoder->padding < 0;
}

long long QOR_Base64_DecodeTo(const char* text, size_t textLength, unsigned char* out) {
  struct QOR_Base64_Decoder decoder;
  QOR_Base64_DecoderStart(&decoder, QOR_BASE64_LENIENT);
  const long long count = QOR_Base64_DecoderUpdate(&decoder, text, textLength, out);
  return QOR_Base64_DecoderFinish(&decoder) ? count : -1;
}

unsigned char* QOR_Base64_Decode(const char* text, int* outLength) {
  if (!text || !*text) return NULL;
  size_t textLength = strlen(text);
  const size_t bound = QOR_Base64_DecodedSizeBound(textLength);
  if (bound > (size_t)INT_MAX) return NULL;
  unsigned char* bytes = qor_xmalloc(bound);
  long long count = QOR_Base64_DecodeTo(text, textLength, bytes);
  if (count < 0) {
    free(bytes);
    return NULL;
  }
  bytes[count] = '\0';
  if (outLength) *outLength = (int)count;
  return bytes;
}
