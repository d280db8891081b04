mrv_fuzzer(pdfcore_parser DEPS pdfcore)
