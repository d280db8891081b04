mrv_fuzzer(mrv_signed_data DEPS mrvapi)
