mrv_fuzzer(pdfcore_signatures DEPS pdfcore)
