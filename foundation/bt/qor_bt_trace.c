/* lib_qor_bt: records of one thread's trace. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "foundation/bt/qor_bt_internal.h"
#include "foundation/cutil/qor_base64.h"

#define QOR_BT_MAX_TEXT 8191
#define QOR_BT_ERROR_LINE "========================== ERROR =========================="

char* qor_bt_strdup(const char* text) {
  char* copy = strdup(text ? text : "");
  if (copy == NULL) abort();
  return copy;
}

/* Wall time is cut to whole milliseconds: 123456789 ns becomes 123000 us. Processor time is user
   plus system time of the whole process. */
void qor_bt_now(qor_bt_time* wall, qor_bt_time* cpu) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  wall->sec = (int32_t)ts.tv_sec;
  wall->usec = (int32_t)(ts.tv_nsec / 1000000) * 1000;
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    long usec = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    /* The two microsecond parts can add up to more than a second: 700000 + 600000 carries 1 into
       the seconds and leaves 300000. */
    cpu->sec = (int32_t)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + usec / 1000000);
    cpu->usec = (int32_t)(usec % 1000000);
  } else {
    cpu->sec = cpu->usec = 0;
  }
}

/* Uses up args, so a caller that needs them again must copy them first. Longer output is cut at
   the limit. */
char* qor_bt_format(const char* format, va_list args) {
  char* text = malloc(QOR_BT_MAX_TEXT + 1);
  if (text == NULL) abort();
  /* Cleared so that the EILSEQ test below reflects this call and not an earlier failure. */
  errno = 0;
  int n = vsnprintf(text, QOR_BT_MAX_TEXT + 1, format ? format : "", args);
  if (n < 0) {
    snprintf(text, QOR_BT_MAX_TEXT + 1, "%s",
             errno == EILSEQ ? "EILSEQ in printf(), check your locale settings" : "");
  }
  char* shrunk = realloc(text, strlen(text) + 1);
  /* If shrinking fails, the original block is still valid and is returned. */
  return shrunk ? shrunk : text;
}

/* Links a new record at the newest end and takes over text, which must come from malloc or be
   NULL. Other fields start as zero, so the caller fills in file, function and line. */
qor_bt_record* qor_bt_append(qor_bt_thread* c, uint32_t kind, char* text) {
  qor_bt_record* r = calloc(1, sizeof(*r));
  if (r == NULL) abort();
  r->kind = kind;
  r->text = text;
  r->magic = QOR_BT_MAGIC;
  qor_bt_now(&r->wall, &r->cpu);
  r->prev = c->last;
  if (c->last)
    c->last->next = r;
  else
    c->first = r;
  c->last = r;
  return r;
}

void qor_bt_append_message(qor_bt_thread* c, char* text) {
  qor_bt_record* r = qor_bt_append(c, QOR_BT_MESSAGE, text);
  r->line = c->pending_line;
  /* A line set by qor_bt_set_line serves one message and is then used up. */
  c->pending_line = 0;
}

void qor_bt_mark_failed(qor_bt_thread* c) {
  /* The failure is visible in the trace as a separate record, placed before the message that
     explains it. */
  qor_bt_record* r = qor_bt_append(c, QOR_BT_MESSAGE, qor_bt_strdup(QOR_BT_ERROR_LINE));
  r->line = c->pending_line; /* the pending line stays for the next message */
  c->failed = 1;
}

int qor_bt_check_pointer(qor_bt_thread* c, const qor_bt_record* record, const char** message) {
  if (c == NULL || record == NULL) {
    *message = "qor_bt_check_pointer(): NULL pointer";
    return -1;
  }
  /* Compare addresses first: a freed record is never dereferenced. */
  for (const qor_bt_record* r = c->last; r != NULL; r = r->prev) {
    if (r == record) {
      /* The address is in the list, so reading the record is possible; the magic number then shows
         whether its content is intact. */
      if (r->magic == QOR_BT_MAGIC) return 0;
      *message = "qor_bt_check_pointer(): bad magic number";
      return -1;
    }
  }
  *message = "qor_bt_check_pointer(): unknown pointer";
  return -1;
}

int qor_bt_check_parity(qor_bt_thread* c, const qor_bt_record* enter_record, char* message, size_t size) {
  /* Starts at -1 to cancel enter_record itself. Enter A, enter B, leave B gives -1 + 1 + 1 - 1 =
     0; without the leave of B it is 1, reported as "1 more enter". */
  int count = -1;
  for (const qor_bt_record* r = enter_record; r != NULL; r = r->next) {
    if (r->kind == QOR_BT_ENTER)
      ++count;
    else if (r->kind == QOR_BT_LEAVE)
      --count;
  }
  (void)c;
  if (count == 0) return 0;
  snprintf(message, size, "qor_bt_check_parity(): enter/leave mismatch (%d more %s())", abs(count),
           count > 0 ? "enter" : "leave");
  return -1;
}

/* A failed consistency check: the trace goes to a file and the process ends. */
static void FailCheck(qor_bt_thread* c, const char* message) {
  /* Does not return, so callers need no error path after it. The context must be locked on entry;
     qor_bt_dump_locked releases it, and free accepts the NULL it gives when no file could be made. */
  qor_bt_mark_failed(c);
  qor_bt_append_message(c, qor_bt_strdup(message));
  free(qor_bt_dump_locked(c, NULL));
  abort();
}

static void FreeFrom(qor_bt_thread* c, qor_bt_record* r) {
  /* Removes r and everything newer. The list is cut before the records are freed, since r->prev
     can no longer be read afterwards. */
  c->last = r->prev;
  if (r->prev)
    r->prev->next = NULL;
  else
    c->first = NULL;
  qor_bt_free_records(r);
}

void qor_bt_free_records(qor_bt_record* r) {
  while (r != NULL) {
    /* Saved first because the record is gone after free. */
    qor_bt_record* next = r->next;
    free(r->file);
    free(r->function);
    free(r->text);
    r->magic = 0;
    free(r);
    r = next;
  }
}

/* The returned record is the token for qor_bt_leave. Without a context it is NULL, which
   qor_bt_leave ignores, so callers need no test of their own. */
qor_bt_record* qor_bt_enter(const char* file, int line, const char* function) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return NULL;
  qor_bt_record* r = qor_bt_append(c, QOR_BT_ENTER, NULL);
  r->file = qor_bt_strdup(file);
  r->line = line;
  r->function = qor_bt_strdup(function);
  qor_bt_unlock_context(c);
  return r;
}

void qor_bt_leave(qor_bt_record* enter_record, int keep) {
  if (enter_record == NULL) return;
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  const char* message = NULL;
  char parity[128];
  /* The pointer is checked before the parity walk, which dereferences it. */
  if (qor_bt_check_pointer(c, enter_record, &message) != 0) FailCheck(c, message);
  if (qor_bt_check_parity(c, enter_record, parity, sizeof(parity)) != 0) FailCheck(c, parity);
  /* With no failure, keep 0 and mode 0, the call is dropped from the trace; mode 1 would keep it.
     A keep of 1 drops it even then, but not once the context is marked failed. */
  if (c->failed || keep == -1 || (keep != 1 && c->keep_mode != 0)) {
    qor_bt_record* r = qor_bt_append(c, QOR_BT_LEAVE, NULL);
    /* Each record frees its own strings, so they are copied rather than shared with the ENTER
       record. */
    r->file = qor_bt_strdup(enter_record->file);
    r->line = enter_record->line;
    r->function = qor_bt_strdup(enter_record->function);
  } else {
    /* Takes away the ENTER record together with the messages and nested calls recorded since, so
       successful calls do not make the trace grow. */
    FreeFrom(c, enter_record);
  }
  qor_bt_unlock_context(c);
}

/* Drops what is newer than record and keeps record itself, for instance one taken earlier from
   qor_bt_get_last. Unlike in qor_bt_leave, a NULL record fails the check and ends the process when
   the thread has a context. */
void qor_bt_truncate(qor_bt_record* record) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  const char* message = NULL;
  if (qor_bt_check_pointer(c, record, &message) != 0) FailCheck(c, message);
  if (record->next != NULL) {
    qor_bt_record* newer = record->next;
    FreeFrom(c, newer);
  }
  qor_bt_unlock_context(c);
}

/* The lock is released before the pointer is returned, so it holds good only until that record is
   dropped by a leave, a truncate or the finish. */
qor_bt_record* qor_bt_get_last(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return NULL;
  qor_bt_record* r = c->last;
  qor_bt_unlock_context(c);
  return r;
}

const char* qor_bt_get_last_text(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return NULL;
  /* ENTER and LEAVE records have no text, so NULL does not mean that the trace is empty. */
  const char* text = c->last ? c->last->text : NULL;
  qor_bt_unlock_context(c);
  return text;
}

int qor_bt_record_kind(const qor_bt_record* record) { return record ? (int)record->kind : 0; }
const char* qor_bt_record_text(const qor_bt_record* record) { return record ? record->text : NULL; }

void qor_bt_set_line(int line) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  c->pending_line = line;
  qor_bt_unlock_context(c);
}

static void AppendFormatted(int failed, const char* format, va_list args) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  if (failed) qor_bt_mark_failed(c);
  /* A NULL format is stored as NULL text, which rendering shows as "(*NULL*)". */
  qor_bt_append_message(c, format ? qor_bt_format(format, args) : NULL);
  qor_bt_unlock_context(c);
}

void qor_bt_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(0, format, args);
  va_end(args);
}

void qor_bt_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(1, format, args);
  va_end(args);
}

void qor_bt_binary(const void* data, int length) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  /* A binary record does not use the pending line; that stays for the next message. */
  qor_bt_append(c, QOR_BT_BINARY, QOR_Base64_Encode(data, length, 72, "\n"));
  qor_bt_unlock_context(c);
}

/* Zero in which selects the failed flag, another value the keep mode. Setting the flag also adds
   the error line to the trace; clearing it adds nothing and leaves earlier error lines in place. */
static void SetFlag(int which, int value) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  if (which == 0) {
    if (value)
      qor_bt_mark_failed(c);
    else
      c->failed = 0;
  } else {
    c->keep_mode = (uint32_t)value;
  }
  qor_bt_unlock_context(c);
}

void qor_bt_set_error(void) { SetFlag(0, 1); }
void qor_bt_clear_error(void) { SetFlag(0, 0); }
void qor_bt_set_mode(int mode) { SetFlag(1, mode); }

int qor_bt_is_error(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return 0;
  int failed = (int)c->failed;
  qor_bt_unlock_context(c);
  return failed;
}

int qor_bt_set_retcode(int code) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  /* The code comes back even without a context, so callers can write return
     qor_bt_set_retcode(code). */
  if (c == NULL) return code;
  char text[64];
  snprintf(text, sizeof(text), "*** retcode was set to %d", code);
  qor_bt_append_message(c, qor_bt_strdup(text));
  c->retcode = code;
  qor_bt_unlock_context(c);
  return code;
}

int qor_bt_get_retcode(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return 0;
  int code = c->retcode;
  qor_bt_unlock_context(c);
  return code;
}

static void SetLastError(const char* format, va_list args) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return;
  /* The old text is freed before the new one is formatted, so the arguments must not point into
     it. */
  free(c->last_error);
  c->last_error = format ? qor_bt_format(format, args) : NULL;
  qor_bt_unlock_context(c);
}

void qor_bt_set_last_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetLastError(format, args);
  va_end(args);
}

/* The text belongs to the context: it is valid until the next call that sets the last error, or
   until the context is freed. */
const char* qor_bt_get_last_error(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return "";
  const char* text = c->last_error;
  qor_bt_unlock_context(c);
  return text;
}

static void AppendAndSetLast(int failed, const char* format, va_list args) {
  va_list copy;
  /* Formatting the record uses up args, so the second formatting needs its own copy. The context
     is locked separately for each of the two steps. */
  va_copy(copy, args);
  AppendFormatted(failed, format, args);
  SetLastError(format, copy);
  va_end(copy);
}

void qor_bt_message_set_last(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendAndSetLast(0, format, args);
  va_end(args);
}

void qor_bt_error_set_last(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendAndSetLast(1, format, args);
  va_end(args);
}

long long qor_bt_get_elapsed(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return 0;
  qor_bt_time wall, cpu;
  qor_bt_now(&wall, &cpu);
  /* The microsecond part may be negative and still comes out right: from 10 s 900000 us to 12 s
     100000 us is 2000 - 800 = 1200 ms. */
  long long ms =
      ((long long)wall.sec - c->start_wall.sec) * 1000 + ((long long)wall.usec - c->start_wall.usec) / 1000;
  qor_bt_unlock_context(c);
  return ms;
}
