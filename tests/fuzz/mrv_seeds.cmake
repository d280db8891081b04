# Seeds of the reading targets of the first export family, made from the test PKI at test
# time into <build>/fuzz/seeds/mrv; every target then runs each seed once. Fuzz e.g.
#   fuzz/mrv_signed_data -timeout=10 -rss_limit_mb=2048 corpus/ fuzz/seeds/mrv/signed-data
add_executable(mrv_seed_with_token ${CMAKE_CURRENT_SOURCE_DIR}/mrv_seed_with_token.cpp)
target_link_libraries(mrv_seed_with_token PRIVATE mrv_build_flags OpenSSL::Crypto)

set(mrv_seeds ${CMAKE_CURRENT_BINARY_DIR}/seeds/mrv)
add_test(NAME fuzz.mrv_seeds
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/mrv_seeds.sh ${MRV_FIXTURE_DIR} $<TARGET_FILE:mrv_seed_with_token>
    ${mrv_seeds})
set_tests_properties(fuzz.mrv_seeds PROPERTIES LABELS fuzz FIXTURES_REQUIRED mrv_pki
  FIXTURES_SETUP mrv_fuzz_seeds)
foreach(pair mrv_signed_data:signed-data mrv_timestamp:timestamp mrv_certificate:certificate)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 folder)
  add_test(NAME ${target}_seeds
    COMMAND sh -c "\"$<TARGET_FILE:${target}>\" -timeout=10 -rss_limit_mb=2048 \"${mrv_seeds}/${folder}\"/*")
  set_tests_properties(${target}_seeds PROPERTIES LABELS fuzz FIXTURES_REQUIRED mrv_fuzz_seeds)
endforeach()
