# Signs with the test PKI's key, read from the fixture folder (made by the fuzz. ctest entries).
mrv_fuzzer(mrv_pades_anchor DEPS mrvapi)
target_compile_definitions(mrv_pades_anchor PRIVATE MRV_FIXTURE_DIR="${MRV_FIXTURE_DIR}")
