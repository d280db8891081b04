mrv_fuzzer(foundation_text DEPS foundation)
