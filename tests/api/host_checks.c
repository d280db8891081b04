/*
 * A failed check adds to one shared counter and prints a line to stderr, then the host runs on, so
 * one run can report several failures. Input that cannot be read and memory that cannot be had end
 * the process with status 2 instead. The texts handed out come from malloc and belong to the
 * caller.
 */
#include "host_checks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int failures = 0;

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

void fail_at(const char* file, int line, const char* what) {
  ++failures;
  fprintf(stderr, "%s:%d: FAILED %s\n", base_name(file), line, what);
}

void check_code_at(const char* file, int line, const char* what, int32_t actual, int32_t expected) {
  if (actual == expected) return;
  ++failures;
  /* The step through uint32_t keeps a negative code at eight digits where long has 64 bits:
     0x8781006F, not 0xFFFFFFFF8781006F. */
  fprintf(stderr, "%s:%d: %s gave 0x%08lX, expected 0x%08lX\n", base_name(file), line, what,
          (unsigned long)(uint32_t)actual, (unsigned long)(uint32_t)expected);
}

char* read_file(const char* folder, const char* name) {
  char path[4096];
  FILE* file;
  long size;
  char* text;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    exit(2);
  }
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  if (text == NULL || fread(text, 1, (size_t)size, file) != (size_t)size) exit(2);
  text[size] = '\0';
  fclose(file);
  /* Texts made by the shell end in a line feed. */
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) text[--size] = '\0';
  return text;
}

wchar_t* widen(const char* text) {
  size_t i, n = strlen(text);
  wchar_t* wide = malloc((n + 1) * sizeof(wchar_t));
  if (wide == NULL) exit(2);
  /* The bound includes n, so the closing NUL is copied too. */
  for (i = 0; i <= n; ++i) wide[i] = (wchar_t)(unsigned char)text[i];
  return wide;
}
