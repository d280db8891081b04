mrv_fuzzer(mrv_certificate DEPS mrvapi)
