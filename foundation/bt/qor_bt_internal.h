/* Internal state of lib_qor_bt. */
#ifndef QOR_BT_INTERNAL_H
#define QOR_BT_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "foundation/bt/qor_bt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t sec;
  int32_t usec;
} qor_bt_time;

struct qor_bt_record {
  uint32_t kind;
  char* file;
  int32_t line;
  char* function;
  qor_bt_time wall;
  qor_bt_time cpu;
  char* text;
  qor_bt_record* next; /* newer */
  qor_bt_record* prev; /* older */
  uint32_t magic;
};

struct qor_bt_thread {
  uint32_t tid;
  uint32_t number;
  char* indent;
  char* directory;
  char* base_name;
  qor_bt_record* first;
  qor_bt_record* last;
  uint32_t keep_mode;
  uint32_t failed;
  int32_t retcode;
  int32_t pending_line;
  qor_bt_time start_wall;
  qor_bt_time start_cpu;
  char* last_error;
  qor_bt_thread* prev;
  qor_bt_thread* next;
  pthread_mutex_t mutex;
};

typedef struct qor_bt_extension {
  uint32_t key;
  const char* text;
  qor_bt_errtext_fn error_text;
  qor_bt_cleanup_fn cleanup;
  struct qor_bt_extension* next;
  pthread_mutex_t mutex;
} qor_bt_extension;

typedef struct {
  uint32_t creator_tid;
  uint32_t next_number;
  qor_bt_thread* current;
  char* indent;
  char* directory;
  char* base_name;
  qor_bt_extension* extensions;
} qor_bt_root;

/* Calling thread's context, locked; NULL (nothing locked) when it has none.
   With root_locked the caller already holds the root mutex and keeps it. */
qor_bt_thread* qor_bt_lock_context(int root_locked);
void qor_bt_unlock_context(qor_bt_thread* context);

/* Both take the context locked; 0 when consistent, else -1 and *message. */
int qor_bt_check_pointer(qor_bt_thread* context, const qor_bt_record* record, const char** message);
int qor_bt_check_parity(qor_bt_thread* context, const qor_bt_record* enter_record, char* message,
                        size_t size);

/* strdup that ends the process when memory runs out (NULL gives ""). */
char* qor_bt_strdup(const char* text);
/* Frees a record and every newer one. */
void qor_bt_free_records(qor_bt_record* record);

/* Appends a record of the given kind to a locked context. */
qor_bt_record* qor_bt_append(qor_bt_thread* context, uint32_t kind, char* text);
/* Appends a message record with the context's pending line (text is taken over). */
void qor_bt_append_message(qor_bt_thread* context, char* text);
void qor_bt_mark_failed(qor_bt_thread* context);
/* Formats like printf into a new text of at most 8191 characters (EILSEQ notice on a
   bad multibyte sequence). */
char* qor_bt_format(const char* format, va_list args);

void qor_bt_now(qor_bt_time* wall, qor_bt_time* cpu);
/* "%d.%03d", "%d:%d.%03d" or "%d:%d:%d.%03d" of an elapsed time. */
void qor_bt_format_elapsed(char* buffer, size_t size, qor_bt_time elapsed);
/* The rendered trace of a locked context; the caller frees it. */
char* qor_bt_render(qor_bt_thread* context);
/* Writes the trace of a locked context and releases the context's mutex. */
char* qor_bt_dump_locked(qor_bt_thread* context, FILE* file);
/* Creates "<stem>" exclusively (mode 0600), else "<stem>-01" ... "<stem>-98";
   NULL after 99 failed names. *path gets the name used (caller frees). */
FILE* qor_bt_create_dump_file(const char* stem, char** path);

#ifdef __cplusplus
}
#endif

#endif
