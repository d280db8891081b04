/* lib_qor_bt: root, thread contexts and set-up. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/bt/qor_bt_internal.h"

/* Guards the root pointer, the context ring and the extension list. It is taken before a context's
   mutex, never while one is being waited for in the other order. */
static pthread_mutex_t g_root_mutex = PTHREAD_MUTEX_INITIALIZER;
/* Atomic so that callers can return early without the mutex when tracing is not set up; they read
   it again once they hold the mutex. */
static _Atomic(qor_bt_root*) g_root = NULL;
static atomic_int g_single_context = 1;

static uint32_t CurrentTid(void) {
  /* In single mode each thread maps to id 0, so they share one context. */
  if (atomic_load(&g_single_context)) return 0;
  return (uint32_t)syscall(SYS_gettid);
}

const char* qor_bt_get_version(int* major, int* minor) {
  if (major) *major = QOR_BT_VERSION_MAJOR;
  if (minor) *minor = QOR_BT_VERSION_MINOR;
  return "lib_qor_bt verze 02.00 (" __DATE__ " " __TIME__ ")";
}

int qor_bt_check_version(const char* major, const char* minor, int abort_flag) {
  /* The numbers arrive as text and are compared by value, so "02" and "00" match 2 and 0. */
  if (major && minor && atoi(major) == QOR_BT_VERSION_MAJOR && atoi(minor) == QOR_BT_VERSION_MINOR) return 0;
  fprintf(stderr, "%s: neshoda verze knihovny s hlavickovymi soubory knihovny (%s.%s).\n",
          qor_bt_get_version(NULL, NULL), major ? major : "(null)", minor ? minor : "(null)");
  if (abort_flag) abort();
  return 1;
}

static int SetSingle(int value) {
  pthread_mutex_lock(&g_root_mutex);
  /* The mode may not change while a root exists: contexts are looked up by the id CurrentTid
     gives, and a switch would leave existing ones unfindable. */
  int refused = atomic_load(&g_root) != NULL;
  if (!refused) atomic_store(&g_single_context, value);
  pthread_mutex_unlock(&g_root_mutex);
  return refused ? 1 : 0;
}

int qor_bt_set_single_thread(void) { return SetSingle(1); }
int qor_bt_set_multi_thread(void) { return SetSingle(0); }

/* Ring member of tid, starting the walk at the current context; needs the root mutex. */
static qor_bt_thread* FindContext(qor_bt_root* root, uint32_t tid) {
  qor_bt_thread* start = root->current;
  if (start == NULL) return NULL;
  if (start->tid == tid) return start;
  for (qor_bt_thread* c = start->next; c != start; c = c->next) {
    if (c->tid == tid) {
      /* Remembering the hit lets the next call from the same thread succeed on the first
         comparison. */
      root->current = c;
      return c;
    }
  }
  return NULL;
}

/* Adds a context for tid and makes it current. The caller holds the root mutex and has made sure
   that tid has no context yet, since the ring is not searched here. */
static void CreateContext(qor_bt_root* root, uint32_t tid, int keep_mode) {
  qor_bt_thread* c = calloc(1, sizeof(*c));
  if (c == NULL) abort();
  c->tid = tid;
  /* Numbers start at 0 and are not reused while the root lives; they also end up in dump file
     names. */
  c->number = root->next_number++;
  c->indent = qor_bt_strdup(root->indent);
  c->directory = qor_bt_strdup(root->directory);
  c->base_name = qor_bt_strdup(root->base_name);
  c->keep_mode = (uint32_t)keep_mode;
  qor_bt_now(&c->start_wall, &c->start_cpu);
  if (pthread_mutex_init(&c->mutex, NULL) != 0) abort();
  if (root->current == NULL) {
    c->prev = c->next = c;
  } else {
    qor_bt_thread* cur = root->current;
    /* Inserts just before the current member. With A -> B -> A and A current, adding C gives A ->
       B -> C -> A. */
    c->next = cur;
    c->prev = cur->prev;
    cur->prev->next = c;
    cur->prev = c;
  }
  root->current = c;
}

static char* DefaultDirectory(void) {
  const char* base = getenv("QOR_DIR_BASE");
  if (base == NULL) return qor_bt_strdup(".");
  /* sizeof counts the terminator too: a base of 6 characters needs 6 + 11 = 17 bytes. */
  size_t size = strlen(base) + sizeof("/log/debug");
  char* dir = malloc(size);
  if (dir == NULL) abort();
  snprintf(dir, size, "%s%clog%cdebug", base, '/', '/');
  return dir;
}

void qor_bt_init(const char* directory, const char* base_name, const char* indent, int keep_mode) {
  pthread_mutex_lock(&g_root_mutex);
  uint32_t tid = CurrentTid();
  qor_bt_root* root = atomic_load(&g_root);
  if (root != NULL) {
    /* A repeated call by the creating thread changes nothing, and neither does one by a thread
       that already has a context. */
    if (tid != root->creator_tid && FindContext(root, tid) == NULL) CreateContext(root, tid, keep_mode);
    pthread_mutex_unlock(&g_root_mutex);
    return;
  }
  root = calloc(1, sizeof(*root));
  if (root == NULL) abort();
  root->creator_tid = tid;
  root->indent = qor_bt_strdup(indent ? indent : "  ");
  root->directory = directory ? qor_bt_strdup(directory) : DefaultDirectory();
  root->base_name = qor_bt_strdup(base_name ? base_name : "bt");
  CreateContext(root, tid, keep_mode);
  atomic_store(&g_root, root);
  pthread_mutex_unlock(&g_root_mutex);
}

static void FreeContext(qor_bt_thread* c) {
  /* The context is already out of the ring, so no new user can find it; taking the mutex waits for
     one that still holds it. */
  pthread_mutex_lock(&c->mutex);
  qor_bt_free_records(c->first);
  free(c->indent);
  free(c->directory);
  free(c->base_name);
  free(c->last_error);
  pthread_mutex_unlock(&c->mutex);
  pthread_mutex_destroy(&c->mutex);
  free(c);
}

static void Unlink(qor_bt_root* root, qor_bt_thread* c) {
  /* A lone member links to itself, and removing it empties the ring. */
  if (c->next == c) {
    root->current = NULL;
  } else {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    /* The current pointer must not stay on a context that is about to be freed. */
    if (root->current == c) root->current = c->next;
  }
}

void qor_bt_finish(void) {
  if (atomic_load(&g_root) == NULL) return;
  pthread_mutex_lock(&g_root_mutex);
  qor_bt_root* root = atomic_load(&g_root);
  if (root == NULL) {
    pthread_mutex_unlock(&g_root_mutex);
    return;
  }
  uint32_t tid = CurrentTid();
  if (tid != root->creator_tid) {
    qor_bt_thread* c = FindContext(root, tid);
    /* Unlinking under the root mutex and freeing after its release keeps a wait for the context's
       mutex from blocking the other threads. */
    if (c != NULL) Unlink(root, c);
    pthread_mutex_unlock(&g_root_mutex);
    if (c != NULL) FreeContext(c);
    return;
  }
  /* Once the pointer is cleared, other threads find no root, so the teardown below can run without
     the root mutex. Cleanup functions that call back into the library then return early instead of
     blocking. */
  atomic_store(&g_root, NULL);
  pthread_mutex_unlock(&g_root_mutex);
  /* Contexts go before extensions: ExtensionRecord uses an extension while it holds its context's
     mutex, and FreeContext waits for that mutex. */
  while (root->current != NULL) {
    qor_bt_thread* c = root->current;
    Unlink(root, c);
    FreeContext(c);
  }
  qor_bt_extension* e = root->extensions;
  while (e != NULL) {
    qor_bt_extension* next = e->next;
    if (e->cleanup) e->cleanup();
    pthread_mutex_destroy(&e->mutex);
    free(e);
    e = next;
  }
  free(root->indent);
  free(root->directory);
  free(root->base_name);
  free(root);
}

qor_bt_thread* qor_bt_lock_context(int root_locked) {
  if (atomic_load(&g_root) == NULL) return NULL;
  if (!root_locked) pthread_mutex_lock(&g_root_mutex);
  qor_bt_root* root = atomic_load(&g_root);
  qor_bt_thread* c = root ? FindContext(root, CurrentTid()) : NULL;
  /* The context is locked before the root mutex is released; otherwise qor_bt_finish could free it
     between the lookup and the lock. */
  if (c != NULL) pthread_mutex_lock(&c->mutex);
  if (!root_locked) pthread_mutex_unlock(&g_root_mutex);
  return c;
}

void qor_bt_unlock_context(qor_bt_thread* context) {
  if (context != NULL) pthread_mutex_unlock(&context->mutex);
}

/* Extensions: the root mutex guards the list, each extension's own mutex its
   error-text function; order root -> context -> extension. */
void qor_bt_register_extension(unsigned key, const char* text, qor_bt_errtext_fn error_text,
                               qor_bt_cleanup_fn cleanup) {
  if (atomic_load(&g_root) == NULL) return;
  pthread_mutex_lock(&g_root_mutex);
  qor_bt_root* root = atomic_load(&g_root);
  if (root != NULL) {
    qor_bt_extension* e = calloc(1, sizeof(*e));
    if (e == NULL) abort();
    e->key = key;
    /* The pointer is stored without a copy, so the text must outlive the registration. */
    e->text = text;
    e->error_text = error_text;
    e->cleanup = cleanup;
    if (pthread_mutex_init(&e->mutex, NULL) != 0) abort();
    /* New entries go to the front, so a later registration with the same key hides the earlier
       one. */
    e->next = root->extensions;
    root->extensions = e;
  }
  pthread_mutex_unlock(&g_root_mutex);
}

static void ExtensionRecord(unsigned key, int failed, int set_last) {
  if (atomic_load(&g_root) == NULL) return;
  pthread_mutex_lock(&g_root_mutex);
  qor_bt_root* root = atomic_load(&g_root);
  qor_bt_extension* ext = NULL;
  for (qor_bt_extension* e = root ? root->extensions : NULL; e != NULL; e = e->next) {
    /* The low eight bits select the extension: 0x1234 looks for 0x34. A key must therefore be
       registered as 0 to 255 to be found. */
    if (e->key == (key & 0xFFu)) {
      ext = e;
      break;
    }
  }
  /* The argument 1 says the root mutex is already held; locking it a second time here would block. */
  qor_bt_thread* c = qor_bt_lock_context(1);
  pthread_mutex_unlock(&g_root_mutex);
  if (c == NULL) return;
  char* text = NULL;
  if (ext != NULL) {
    pthread_mutex_lock(&ext->mutex);
    /* Runs with the context's and the extension's mutexes held, so the function must not call the
       trace functions itself. */
    text = ext->error_text ? ext->error_text(c->indent) : NULL;
    pthread_mutex_unlock(&ext->mutex);
    if (text == NULL) text = qor_bt_strdup("can't retrieve an error");
  } else {
    text = qor_bt_strdup("unregistered extension");
  }
  if (failed) qor_bt_mark_failed(c);
  qor_bt_append_message(c, text);
  if (set_last) {
    free(c->last_error);
    /* The last error gets the registered text, while the record above holds the text the extension
       returned. */
    c->last_error = qor_bt_strdup(ext != NULL ? ext->text : "unregistered extension");
  }
  qor_bt_unlock_context(c);
}

void qor_bt_message_ext(unsigned key) { ExtensionRecord(key, 0, 0); }
void qor_bt_error_ext(unsigned key) { ExtensionRecord(key, 1, 0); }
void qor_bt_message_ext_set_last(unsigned key) { ExtensionRecord(key, 0, 1); }
void qor_bt_error_ext_set_last(unsigned key) { ExtensionRecord(key, 1, 1); }
