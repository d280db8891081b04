/* Call-trace shorthands of the OpenSSL extension library (internal). */
#ifndef QOR_TRACE_H
#define QOR_TRACE_H

#include "foundation/bt/qor_bt.h"

#ifdef __FILE_NAME__
#define QOR_TRACE_FILE __FILE_NAME__
#else
#define QOR_TRACE_FILE __FILE__
#endif

/* Key of the call-trace extension that renders OpenSSL's error queue. */
#define QOR_TRACE_EXT_OPENSSL 1

/* Opens the function's enter record; pair with QOR_TRACE_LEAVE before every return. */
#define QOR_TRACE_ENTER() qor_bt_record* qor_trace_rec_ = qor_bt_enter(QOR_TRACE_FILE, __LINE__, __func__)
/* Opens the enter record only when the trace switch is on. */
#define QOR_TRACE_ENTER_IF_SWITCH() \
  qor_bt_record* qor_trace_rec_ =   \
      QOR_OpenSSL_GetTrace() == 1 ? qor_bt_enter(QOR_TRACE_FILE, __LINE__, __func__) : NULL
#define QOR_TRACE_LEAVE() qor_bt_leave(qor_trace_rec_, 1)

#define QOR_TRACE_MSG(...) (qor_bt_set_line(__LINE__), qor_bt_message(__VA_ARGS__))
#define QOR_TRACE_ERR(...) (qor_bt_set_line(__LINE__), qor_bt_error(__VA_ARGS__))
/* Marks the trace failed and adds OpenSSL's error text. */
#define QOR_TRACE_SSLERR() (qor_bt_set_line(__LINE__), qor_bt_error_ext(QOR_TRACE_EXT_OPENSSL))
/* Adds OpenSSL's error text without marking the trace failed. */
#define QOR_TRACE_SSLMSG() (qor_bt_set_line(__LINE__), qor_bt_message_ext(QOR_TRACE_EXT_OPENSSL))

int QOR_OpenSSL_GetTrace(void);

#endif
