#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct mrv_probe_triple {
  long first, second, third;
};

int mrv_probe_add(int a, int b);
double mrv_probe_mix(int a, double b, long c, double d, int e, int f, int g, double h, long i, long j);
double mrv_probe_sum(int count, ...);
struct mrv_probe_triple mrv_probe_triple_of(long x);
const char* mrv_probe_name(void);
/* In no library: the group that names it cannot be loaded. */
int mrv_probe_missing(void);
/* In a library that does not exist. */
int mrv_absent_function(void);

#ifdef __cplusplus
}
#endif
