mrv_fuzzer(pdfcore_objects DEPS pdfcore)
