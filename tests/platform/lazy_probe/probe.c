/* A library the trampoline tests load on first call: each function checks that its
 * arguments, in registers of every class and on the stack, arrive as the caller gave them. */
#include "probe.h"

#include <stdarg.h>

int mrv_probe_add(int a, int b) { return a + b; }

double mrv_probe_mix(int a, double b, long c, double d, int e, int f, int g, double h, long i, long j) {
  return a + b + c + d + e + f + g + h + i + j;
}

double mrv_probe_sum(int count, ...) {
  va_list arguments;
  double sum = 0;
  va_start(arguments, count);
  for (int k = 0; k < count; ++k) sum += va_arg(arguments, double);
  va_end(arguments);
  return sum;
}

struct mrv_probe_triple mrv_probe_triple_of(long x) {
  struct mrv_probe_triple triple = {x, x * 2, x * 3};
  return triple;
}

const char* mrv_probe_name(void) { return "probe"; }
