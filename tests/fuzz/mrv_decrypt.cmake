# Decrypts with the test PKI's RSA key, read from the fixture folder (made by the fuzz. ctest entries).
mrv_fuzzer(mrv_decrypt DEPS mrvapi)
target_compile_definitions(mrv_decrypt PRIVATE MRV_FIXTURE_DIR="${MRV_FIXTURE_DIR}")
