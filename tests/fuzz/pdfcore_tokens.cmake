mrv_fuzzer(pdfcore_tokens DEPS pdfcore)
