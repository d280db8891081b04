mrv_fuzzer(platform_cardregistry DEPS platform)
