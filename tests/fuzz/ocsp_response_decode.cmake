mrv_fuzzer(ocsp_response_decode DEPS qorocsp2)
