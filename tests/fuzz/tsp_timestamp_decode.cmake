mrv_fuzzer(tsp_timestamp_decode DEPS qortsp2)
