mrv_fuzzer(x509cert_crl_load DEPS qorcrypt2)
