mrv_fuzzer(tsp_response_decode DEPS qortsp2)
