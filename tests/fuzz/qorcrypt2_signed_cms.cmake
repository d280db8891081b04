mrv_fuzzer(qorcrypt2_signed_cms DEPS qorcrypt2)
