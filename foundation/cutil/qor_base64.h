/* Base64 (standard alphabet, "=" padding). Results are allocated with the C allocator
   and freed by the caller with free. */
#ifndef QOR_BASE64_H
#define QOR_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes length bytes. With lineLength > 0 the separator follows every line of
   lineLength characters rounded up to a multiple of 4 (never after the last); with
   lineLength 0 the separator, when given, follows every 4 characters. NULL for no data,
   a length <= 0, or a non-zero line length without a separator. */
char* QOR_Base64_Encode(const void* data, int length, int lineLength, const char* separator);

/* What a decoder accepts. */
enum QOR_Base64_Rules {
  /* Every byte outside the alphabet is skipped. The first "=" ends the data: a group it
     cuts gives the bytes its characters complete ("QQ=" is "A", "Q=" nothing), and after
     it only bytes outside the alphabet may follow (white space, further "=", anything
     else); an alphabet character there refuses the text. A text whose last group is open
     and not ended by "=" is refused. */
  QOR_BASE64_LENIENT = 0,
  /* Whole groups of four with "=" padding only in the last one ("xx==", "xxx="); white
     space (space, tab, CR, LF, VT, FF) anywhere; a line that starts with "-----" (PEM
     armour) is skipped through its LF. Any other byte, padding anywhere else, a group
     after the padding and a text that ends inside a group are refused. */
  QOR_BASE64_STRICT = 1
};

/* A decoder that takes its text in pieces cut at any byte: the pieces decode to the same
   bytes with the same verdict as the whole text at once. The fields are its own. */
struct QOR_Base64_Decoder {
  unsigned int bits; /* the sextets of the open group */
  int filled;        /* characters of the open group */
  int padding;       /* "=" of the open group; -1 once the data has ended */
  int dashes;        /* strict: "-" at the start of the line so far; 5 in an armour line */
  int lineStart;     /* strict: the next byte starts a line */
  int strict;
  int refused;
};

void QOR_Base64_DecoderStart(struct QOR_Base64_Decoder* decoder, enum QOR_Base64_Rules rules);

/* The most bytes that textLength characters decode to in one call of the decoders below:
   three for every four characters, and three for a group that the characters complete
   after an earlier piece opened it. Never wraps (at most three quarters of SIZE_MAX). */
size_t QOR_Base64_DecodedSizeBound(size_t textLength);

/* Decodes the next length characters of the text into out, which must hold at least
   QOR_Base64_DecodedSizeBound(length) bytes: the number of bytes written, or -1 once the
   text is refused (the bytes written by this call are then no result). */
long long QOR_Base64_DecoderUpdate(struct QOR_Base64_Decoder* decoder, const char* text, size_t length,
                                   unsigned char* out);

/* 1 when the text decoded so far may end here, 0 when it is refused. */
int QOR_Base64_DecoderFinish(const struct QOR_Base64_Decoder* decoder);

/* The whole text by the lenient rules; NULL for a NULL or empty text and for a text they
   refuse. The result is NUL-terminated after its *outLength bytes. */
unsigned char* QOR_Base64_Decode(const char* text, int* outLength);

/* The same decoding of textLength characters into out, which must hold at least
   QOR_Base64_DecodedSizeBound(textLength) bytes; the number of bytes written, or -1 for a
   refused text.
   Lets a caller decode into storage of its own. */
long long QOR_Base64_DecodeTo(const char* text, size_t textLength, unsigned char* out);

/* The block codec under the calls above, for callers that size their own storage.
   Encodes length bytes into out as one line with "=" padding: (length + 2) / 3 * 4
   characters, no NUL; returns that count. */
size_t QOR_Base64_EncodeBlock(char* out, const void* data, size_t length);

/* Decodes the whole groups of four alphabet characters at the start of text (at most
   length characters), stopping before the first group that holds any other byte ("=",
   white space, ...) and before a group cut by the end: returns the characters taken, a
   multiple of 4, having written three bytes into out for every four. out needs room for
   length / 4 * 3 bytes: the bytes past those returned may be written over too. */
size_t QOR_Base64_DecodeGroups(unsigned char* out, const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
