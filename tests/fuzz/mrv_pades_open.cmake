mrv_fuzzer(mrv_pades_open DEPS mrvapi)
