mrv_fuzzer(pades_image DEPS pades)
