/* lib_qor_bt: per-thread in-memory call trace, written to a file when something failed. */
#ifndef QOR_BT_H
#define QOR_BT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* qor_bt_check_version compares the caller's numbers with these; both must be equal. */
#define QOR_BT_VERSION_MAJOR 2
#define QOR_BT_VERSION_MINOR 0

/* Record kinds. */
#define QOR_BT_ENTER 256
/* Closes an ENTER record: rendering goes back one indent step here. */
#define QOR_BT_LEAVE 512
#define QOR_BT_MESSAGE 1024
/* The record's text is the Base64 form of the data. */
#define QOR_BT_BINARY 2048

/* Set when a record is appended and zeroed just before it is freed; qor_bt_check_pointer tests it. */
#define QOR_BT_MAGIC 0x12345678u

typedef struct qor_bt_record qor_bt_record;
typedef struct qor_bt_thread qor_bt_thread;

/* Error-text function of an extension: gets the thread's indent text, returns a new
   text (freed by the library with free) or NULL. */
typedef char* (*qor_bt_errtext_fn)(const char* indent);
typedef void (*qor_bt_cleanup_fn)(void);

/* Set-up */
const char* qor_bt_get_version(int* major, int* minor);
int qor_bt_check_version(const char* major, const char* minor, int abort_flag);
/* Returns 0 when accepted and 1 once qor_bt_init has built the root. */
int qor_bt_set_single_thread(void);
int qor_bt_set_multi_thread(void);
/* The first call fixes the texts; a later call from another thread just adds that thread's
   context, with its own keep_mode. */
void qor_bt_init(const char* directory, const char* base_name, const char* indent, int keep_mode);
/* In the creating thread this frees the whole library state, in another thread just its own
   context. */
void qor_bt_finish(void);

/* Per-thread trace */
qor_bt_record* qor_bt_enter(const char* file, int line, const char* function);
/* Takes the record qor_bt_enter returned. A keep of -1 keeps the records, 1 drops them, other
   values follow the mode; a failed trace is kept regardless. */
void qor_bt_leave(qor_bt_record* enter_record, int keep);
void qor_bt_truncate(qor_bt_record* record);
qor_bt_record* qor_bt_get_last(void);
/* Points into the record, so it is valid until that record is freed. */
const char* qor_bt_get_last_text(void);
void qor_bt_set_line(int line);
void qor_bt_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qor_bt_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qor_bt_binary(const void* data, int length);
void qor_bt_set_error(void);
void qor_bt_clear_error(void);
int qor_bt_is_error(void);
void qor_bt_set_mode(int mode);
int qor_bt_set_retcode(int code);
int qor_bt_get_retcode(void);
void qor_bt_set_last_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Gives "" without a context, but NULL when a context has no last error. */
const char* qor_bt_get_last_error(void);
void qor_bt_message_set_last(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qor_bt_error_set_last(const char* format, ...) __attribute__((format(printf, 1, 2)));
long long qor_bt_get_elapsed(void);
char* qor_bt_dump_to_string(void);
char* qor_bt_dump_to_file(FILE* file);

/* Extensions */
void qor_bt_register_extension(unsigned key, const char* text, qor_bt_errtext_fn error_text,
                               qor_bt_cleanup_fn cleanup);
void qor_bt_message_ext(unsigned key);
void qor_bt_error_ext(unsigned key);
void qor_bt_message_ext_set_last(unsigned key);
void qor_bt_error_ext_set_last(unsigned key);

/* Record accessors (NULL record gives 0 or NULL). */
int qor_bt_record_kind(const qor_bt_record* record);
const char* qor_bt_record_text(const qor_bt_record* record);

#ifdef __cplusplus
}
#endif

#endif
