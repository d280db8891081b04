/*
 * Collects text or raw bytes in one heap block that grows on demand. New data goes in at iLength
 * after QOR_Buffer_Grow has made the room, and growing may move the block, so a pointer into pData
 * may go stale after an append. A buffer ends either in QOR_Buffer_Finish, which hands the block
 * to the caller, or in QOR_Buffer_Free; both free the holder.
 */
#include "foundation/cutil/qor_buffer.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cutil/qor_internal.h"

QOR_BUFFER* QOR_Buffer_New(void) {
  QOR_BUFFER* buffer = qor_xcalloc(1, sizeof *buffer);
  buffer->uiGrowStep = 1024;
  buffer->uiDoubleThreshold = 65536;
  QOR_Buffer_Grow(buffer, 1);
  return buffer;
}

QOR_BUFFER* QOR_Buffer_Grow(QOR_BUFFER* buffer, int room) {
  if (!buffer || room < 0) return NULL;
  int64_t size = buffer->iSize;
  while (size - buffer->iLength < room) {
    /* Below the threshold the size rises by the step, from there on it doubles: with 1000 of 1024
       bytes used, room 3000 takes it through 2048 and 3072 to 4096. */
    if (size < (int64_t)buffer->uiDoubleThreshold)
      size += buffer->uiGrowStep ? buffer->uiGrowStep : 1024;
    else
      size *= 2;
    if (size > INT_MAX) {
      /* One last step to the largest size a 32-bit count can describe. */
      if ((int64_t)INT_MAX - buffer->iLength < room) return NULL;
      size = INT_MAX;
    }
  }
  if (size != buffer->iSize) {
    buffer->pData = qor_xrealloc(buffer->pData, (size_t)size);
    buffer->iSize = (int)size;
  }
  return buffer;
}

int QOR_Buffer_Append(QOR_BUFFER* buffer, const void* bytes, int length) {
  if (!buffer) return -1;
  if (!bytes || length == 0) return 0;
  size_t count = length < 0 ? strlen(bytes) : (size_t)length;
  if (count > (size_t)INT_MAX) return -1;
  if (!QOR_Buffer_Grow(buffer, (int)count)) return -1;
  memcpy(buffer->pData + buffer->iLength, bytes, count);
  buffer->iLength += (int)count;
  return buffer->iLength;
}

int QOR_Buffer_AppendByte(QOR_BUFFER* buffer, unsigned char byte) {
  return QOR_Buffer_Append(buffer, &byte, 1);
}

int QOR_Buffer_Printf(QOR_BUFFER* buffer, const char* format, ...) {
  if (!buffer || !format) return -1;
  for (;;) {
    int room = buffer->iSize - buffer->iLength;
    va_list args;
    va_start(args, format);
    /* vsnprintf reports the full length even when it cuts the text; iLength stays put then, so the
       next pass writes over the cut attempt. */
    int needed = vsnprintf(buffer->pData + buffer->iLength, (size_t)room, format, args);
    va_end(args);
    if (needed < 0) return -1;
    if (needed < room) {
      buffer->iLength += needed;
      return buffer->iLength;
    }
    /* Grow for the whole text (and its terminator), not only by a fixed step, so a
       long text is never cut. */
    int64_t want = (int64_t)needed + 1;
    if (want < (int64_t)room + 1024) want = (int64_t)room + 1024;
    if (want > INT_MAX || !QOR_Buffer_Grow(buffer, (int)want)) return -1;
  }
}

char* QOR_Buffer_Finish(QOR_BUFFER* buffer) {
  if (!buffer) return NULL;
  /* The extra byte is needed because appends may fill the block to its last byte. */
  char* data = qor_xrealloc(buffer->pData, (size_t)buffer->iLength + 1);
  data[buffer->iLength] = '\0';
  free(buffer);
  return data;
}

void QOR_Buffer_Free(QOR_BUFFER* buffer) {
  if (!buffer) return;
  free(buffer->pData);
  free(buffer);
}
