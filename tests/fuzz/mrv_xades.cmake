mrv_fuzzer(mrv_xades DEPS mrvapi)
