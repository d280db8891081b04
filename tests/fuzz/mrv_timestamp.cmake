mrv_fuzzer(mrv_timestamp DEPS mrvapi)
