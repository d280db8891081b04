/* QOR_BUFFER: growable byte buffer in which the library builds texts. */
#ifndef QOR_BUFFER_H
#define QOR_BUFFER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QOR_BUFFER {
  char* pData;                    /* C allocator */
  int iLength;                    /* bytes used */
  int iSize;                      /* bytes allocated */
  unsigned int uiGrowStep;        /* 1024 */
  unsigned int uiDoubleThreshold; /* 64 KB: from here on the size doubles */
} QOR_BUFFER;

/* New buffer with 1024 bytes allocated and none used. */
QOR_BUFFER* QOR_Buffer_New(void);
/* Grows until the free room is at least room bytes; NULL (buffer unchanged) when the
   size would not fit a signed 32-bit count or for bad arguments. */
QOR_BUFFER* QOR_Buffer_Grow(QOR_BUFFER* buffer, int room);
/* Appends length bytes (a negative length: the bytes are a NUL-terminated text).
   Returns the new used length, 0 when nothing is given, -1 when it cannot grow. */
int QOR_Buffer_Append(QOR_BUFFER* buffer, const void* bytes, int length);
int QOR_Buffer_AppendByte(QOR_BUFFER* buffer, unsigned char byte);
/* Appends a printf-formatted text; returns the new used length or -1. */
int QOR_Buffer_Printf(QOR_BUFFER* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Frees the holder and returns the data, NUL-terminated and trimmed to fit. */
char* QOR_Buffer_Finish(QOR_BUFFER* buffer);
/* Frees holder and data (for error paths). */
void QOR_Buffer_Free(QOR_BUFFER* buffer);

#ifdef __cplusplus
}
#endif

#endif
