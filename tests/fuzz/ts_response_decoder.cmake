mrv_fuzzer(ts_response_decoder DEPS opensslext)
