/* A shared library that is no PKCS#11 module: it lacks C_GetFunctionList. */
__attribute__((visibility("default"))) int mrvtest_not_a_module(void) { return 1; }
