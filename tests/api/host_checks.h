#ifndef MRV_TESTS_HOST_CHECKS_H
#define MRV_TESTS_HOST_CHECKS_H

/* What the C hosts of the tests share: checks that report a failure with its source line
 * and count it, and the texts their run scripts prepare. */

#include <stdint.h>
#include <wchar.h>

/* The failures reported so far; a host ends with status 1 when there are any. */
extern int failures;

void fail_at(const char* file, int line, const char* what);
void check_code_at(const char* file, int line, const char* what, int32_t actual, int32_t expected);

#define CHECK_CODE(what, actual, expected) check_code_at(__FILE__, __LINE__, (what), (actual), (expected))
#define EXPECT_CODE(expected, expr) CHECK_CODE(#expr, (expr), (expected))
#define EXPECT_TRUE(cond)                            \
  do {                                               \
    if (!(cond)) fail_at(__FILE__, __LINE__, #cond); \
  } while (0)

/* The text of <folder>/<name> without its closing line feeds (free it); a file that cannot
 * be read ends the host with status 2. */
char* read_file(const char* folder, const char* name);

/* An ASCII text as a new wide text (free it). */
wchar_t* widen(const char* text);

#endif
