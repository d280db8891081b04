mrv_fuzzer(pdfcore_open DEPS pdfcore)
