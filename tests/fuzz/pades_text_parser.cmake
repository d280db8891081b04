mrv_fuzzer(pades_text_parser DEPS pades)
