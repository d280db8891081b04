mrv_fuzzer(mrv_xades DEPS mrvapi)
target_compile_definitions(mrv_xades PRIVATE MRV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
