mrv_fuzzer(xades_elements DEPS qorcryptxml xmlsecext)
