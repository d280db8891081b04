# Decrypts with the test PKI's RSA key in a scratch user key store (made from the fixture folder).
mrv_fuzzer(mrvx_decrypt_key DEPS mrvxapi)
target_compile_definitions(mrvx_decrypt_key PRIVATE MRV_FIXTURE_DIR="${MRV_FIXTURE_DIR}")
