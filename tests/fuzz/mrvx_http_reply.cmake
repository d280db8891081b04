mrv_fuzzer(mrvx_http_reply DEPS mrvxapi)
