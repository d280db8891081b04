/* lib_qor_bt: rendering a trace and writing it to a file. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "foundation/bt/qor_bt_internal.h"
#include "foundation/cutil/qor_buffer.h"
#include "foundation/cutil/qor_time.h"

#define QOR_BT_MAX_DUMP_NAMES 99

/* Only milliseconds are zero-padded: 65 s and 7000 us give "1:5.007", and 3725 s with 42000 us
   gives "1:2:5.042". */
void qor_bt_format_elapsed(char* buffer, size_t size, qor_bt_time elapsed) {
  int ms = elapsed.usec / 1000;
  int s = elapsed.sec;
  if (s < 60)
    snprintf(buffer, size, "%d.%03d", s, ms);
  else if (s < 3600)
    snprintf(buffer, size, "%d:%d.%03d", s / 60, s % 60, ms);
  else
    snprintf(buffer, size, "%d:%d:%d.%03d", s / 3600, (s % 3600) / 60, s % 60, ms);
}

static qor_bt_time Elapsed(qor_bt_time now, qor_bt_time start) {
  QOR_TIMEVAL x = {now.sec, now.usec};
  QOR_TIMEVAL y = {start.sec, start.usec};
  QOR_TIMEVAL d = {0, 0};
  QOR_Time_Subtract(&d, &x, &y);
  qor_bt_time out = {d.tv_sec, d.tv_usec};
  return out;
}

/* Both times count from the creation of the context, not from the previous record. The second is
   processor time of the whole process, so work in other threads raises it too. */
static void FormatTimes(char* buffer, size_t size, const qor_bt_thread* c, const qor_bt_record* r) {
  char wall[48], cpu[48];
  qor_bt_format_elapsed(wall, sizeof(wall), Elapsed(r->wall, c->start_wall));
  qor_bt_format_elapsed(cpu, sizeof(cpu), Elapsed(r->cpu, c->start_cpu));
  snprintf(buffer, size, "[%s/%s]", wall, cpu);
}

static void AppendIndent(QOR_BUFFER* out, const char* indent, int depth) {
  for (int i = 0; i < depth; ++i) QOR_Buffer_Append(out, indent, -1);
}

/* Message text; each line feed is followed by the continuation prefix. */
static void AppendMessage(QOR_BUFFER* out, const char* text, const char* indent, int depth, size_t pad) {
  if (text == NULL) {
    QOR_Buffer_Append(out, "(*NULL*)", -1);
    return;
  }
  for (const char* p = text; *p; ++p) {
    QOR_Buffer_AppendByte(out, (unsigned char)*p);
    if (*p == '\n') {
      AppendIndent(out, indent, depth);
      for (size_t i = 0; i < pad; ++i) QOR_Buffer_AppendByte(out, ' ');
    }
  }
}

/* Walks the records from oldest to newest, with depth as the number of ENTER records still open.
   The context must stay locked during the walk, because the list and its texts are read in place. */
char* qor_bt_render(qor_bt_thread* c) {
  QOR_BUFFER* out = QOR_Buffer_New();
  QOR_Buffer_Printf(out, "*** thread %lu (TID=%lu)\n", (unsigned long)c->number, (unsigned long)c->tid);
  int depth = 0;
  char times[112];
  for (const qor_bt_record* r = c->first; r != NULL; r = r->next) {
    /* Stepping back before the indent is written lines the closing tag up with its opening one.
       The test keeps depth from going negative on a LEAVE without an ENTER. */
    if (r->kind == QOR_BT_LEAVE && depth > 0) --depth;
    AppendIndent(out, c->indent, depth);
    FormatTimes(times, sizeof(times), c, r);
    switch (r->kind) {
      case QOR_BT_ENTER:
        QOR_Buffer_Printf(out, "<%s @ %s:%d %s>\n", r->function, r->file, r->line, times);
        ++depth;
        break;
      case QOR_BT_LEAVE:
        QOR_Buffer_Printf(out, "</%s %s>\n", r->function, times);
        break;
      case QOR_BT_MESSAGE:
        QOR_Buffer_Printf(out, "%s ", times);
        if (r->line != 0) QOR_Buffer_Printf(out, "L:%d ", r->line);
        /* The padding covers the times and the blank after them: "[0.005/0.001]" has 13
           characters, so continuation lines get 14 blanks after the indent. */
        AppendMessage(out, r->text, c->indent, depth, strlen(times) + 1);
        QOR_Buffer_AppendByte(out, '\n');
        break;
      default:
        QOR_Buffer_Printf(out, "%s ", times);
        if (r->line != 0) QOR_Buffer_Printf(out, "L:%d ", r->line);
        QOR_Buffer_Append(out, "(binary data)\n", -1);
        if (r->text) QOR_Buffer_Append(out, r->text, -1);
        QOR_Buffer_AppendByte(out, '\n');
        break;
    }
  }
  QOR_Buffer_Printf(out, "*** retcode is %d", c->retcode);
  return QOR_Buffer_Finish(out);
}

char* qor_bt_dump_to_string(void) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return NULL;
  char* text = qor_bt_render(c);
  qor_bt_unlock_context(c);
  return text;
}

FILE* qor_bt_create_dump_file(const char* stem, char** path) {
  /* Eight extra bytes hold the "-NN" suffix and the terminator. */
  size_t size = strlen(stem) + 8;
  char* name = malloc(size);
  if (name == NULL) abort();
  for (int attempt = 0; attempt < QOR_BT_MAX_DUMP_NAMES; ++attempt) {
    if (attempt == 0)
      snprintf(name, size, "%s", stem);
    else
      snprintf(name, size, "%s-%02i", stem, attempt);
    /* O_EXCL makes the call fail when the name exists, so an earlier dump is not overwritten. */
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    /* Whatever the reason for the failure, the next name is tried; with a missing directory each
       attempt fails and the caller gets NULL. */
    if (fd < 0) continue;
    FILE* file = fdopen(fd, "w");
    if (file == NULL) {
      close(fd);
      continue;
    }
    *path = name;
    return file;
  }
  free(name);
  *path = NULL;
  return NULL;
}

static char* DumpStem(const qor_bt_thread* c) {
  char* stem = NULL;
  struct timespec ts;
  struct tm local;
  /* localtime_r runs only if the clock could be read; if either fails, the name carries "notime"
     instead of a date. */
  int have_time = clock_gettime(CLOCK_REALTIME, &ts) == 0 && localtime_r(&ts.tv_sec, &local) != NULL;
  int n;
  if (have_time) {
    /* tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024-01. The context number
       at the end tells apart threads that dump in the same millisecond. */
    n = asprintf(&stem, "%s%c%s_%04i-%02i-%02i_%02i-%02i-%02i-%03i_%lu", c->directory, '/', c->base_name,
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, (int)(ts.tv_nsec / 1000000), (unsigned long)c->number);
  } else {
    n = asprintf(&stem, "%s%c%s_notime_%lu", c->directory, '/', c->base_name, (unsigned long)c->number);
  }
  if (n < 0) abort();
  return stem;
}

/* Takes over the caller's lock: the context is unlocked on each return path and must not be used
   or unlocked afterwards. The result is the path, or NULL when no file could be created. */
char* qor_bt_dump_locked(qor_bt_thread* c, FILE* file) {
  char* path = NULL;
  FILE* own = NULL;
  if (file == NULL) {
    char* stem = DumpStem(c);
    own = qor_bt_create_dump_file(stem, &path);
    free(stem);
    if (own == NULL) {
      qor_bt_unlock_context(c);
      return NULL;
    }
  } else {
    /* A heap copy, so that the caller can free the result in both cases. */
    path = strdup("*user_defined*");
    if (path == NULL) abort();
  }
  /* Rendering needs the lock but writing does not, so slow file output does not hold up others
     waiting for this context. */
  char* text = qor_bt_render(c);
  qor_bt_unlock_context(c);
  FILE* target = own ? own : file;
  fputs(text, target);
  fflush(target);
  free(text);
  if (own) {
    /* The umask can take bits away from the mode given to open; this sets exactly 0600. */
    fchmod(fileno(own), 0600);
    /* A file passed in by the caller is flushed but left open. */
    fclose(own);
  }
  return path;
}

char* qor_bt_dump_to_file(FILE* file) {
  qor_bt_thread* c = qor_bt_lock_context(0);
  if (c == NULL) return NULL;
  /* No unlock follows here, because qor_bt_dump_locked has already released the context. */
  return qor_bt_dump_locked(c, file);
}
