mrv_fuzzer(opensslext_param DEPS opensslext)
