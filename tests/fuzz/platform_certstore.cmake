mrv_fuzzer(platform_certstore DEPS platform)
