# Signs with the test PKI's keys, read from the fixture folder (made by the fuzz. ctest entries).
mrv_fuzzer(xml_content_uri DEPS mrvxapi)
target_compile_definitions(xml_content_uri PRIVATE MRV_FIXTURE_DIR="${MRV_FIXTURE_DIR}")
