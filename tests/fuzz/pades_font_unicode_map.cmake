mrv_fuzzer(pades_font_unicode_map DEPS pades)
