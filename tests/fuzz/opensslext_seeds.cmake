# Seeds of the OpenSSL-extension targets, made with openssl from the test PKI at test time
# into <build>/fuzz/seeds/opensslext; every target then runs each seed once with its
# dictionary. Fuzz e.g.
#   fuzz/x509ext_decoders -dict=tests/fuzz/x509ext_decoders.dict corpus/ fuzz/seeds/opensslext/x509ext
set(opensslext_seeds ${CMAKE_CURRENT_BINARY_DIR}/seeds/opensslext)
add_test(NAME fuzz.opensslext_seeds
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/opensslext_seeds.sh ${MRV_FIXTURE_DIR} ${opensslext_seeds})
set_tests_properties(fuzz.opensslext_seeds PROPERTIES LABELS fuzz FIXTURES_REQUIRED mrv_pki
  FIXTURES_SETUP opensslext_fuzz_seeds)
foreach(pair ts_response_decoder:ts-response x509ext_decoders:x509ext)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 folder)
  add_test(NAME ${target}_seeds
    COMMAND sh -c "\"$<TARGET_FILE:${target}>\" -dict=${CMAKE_CURRENT_SOURCE_DIR}/${target}.dict -timeout=10 -rss_limit_mb=2048 \"${opensslext_seeds}/${folder}\"/*")
  set_tests_properties(${target}_seeds PROPERTIES LABELS fuzz FIXTURES_REQUIRED opensslext_fuzz_seeds)
endforeach()
