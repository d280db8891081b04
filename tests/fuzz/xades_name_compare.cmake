mrv_fuzzer(xades_name_compare DEPS qorcryptxml xmlsecext)
