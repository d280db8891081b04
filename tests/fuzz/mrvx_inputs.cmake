mrv_fuzzer(mrvx_inputs DEPS mrvxapi)
