mrv_fuzzer(x509ext_decoders DEPS opensslext)
