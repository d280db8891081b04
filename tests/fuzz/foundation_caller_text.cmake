mrv_fuzzer(foundation_caller_text DEPS mrvxapi)
