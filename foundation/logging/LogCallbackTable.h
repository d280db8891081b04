#ifndef MORVANEEXT_LOGCALLBACKTABLE_H
#define MORVANEEXT_LOGCALLBACKTABLE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's logging callbacks. The slot order is part of the host interface.
 * A handle is an opaque pointer-sized value that only the host interprets; null
 * means "no logger". Every slot may be null. */
typedef int (*LogCreateCallback)(const wchar_t* name, void** handle);
typedef void (*LogDestroyCallback)(void* handle);
typedef int (*LogIsEnabledCallback)(void* handle);
typedef void (*LogWriteCallback)(void* handle, const wchar_t* text);

typedef struct LogCallbackTable {
  LogCreateCallback create;            /* 0: nonzero when a handle was made */
  LogDestroyCallback destroy;          /* 1 */
  LogIsEnabledCallback isFatalEnabled; /* 2 */
  LogIsEnabledCallback isErrorEnabled; /* 3 */
  LogIsEnabledCallback isWarnEnabled;  /* 4 */
  LogIsEnabledCallback isInfoEnabled;  /* 5 */
  LogIsEnabledCallback isDebugEnabled; /* 6 */
  LogWriteCallback writeFatal;         /* 7 */
  LogWriteCallback writeError;         /* 8 */
  LogWriteCallback writeWarn;          /* 9 */
  LogWriteCallback writeInfo;          /* 10 */
  LogWriteCallback writeDebug;         /* 11 */
} LogCallbackTable;

#ifdef __cplusplus
}
#endif

#endif
