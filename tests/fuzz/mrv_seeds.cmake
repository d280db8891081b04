# Seeds of the reading targets of the first export family, made from the test PKI at test
# time into <build>/fuzz/seeds/mrv; every target then runs each seed once. Fuzz e.g.
#   fuzz/mrv_signed_data -timeout=10 -rss_limit_mb=2048 corpus/ fuzz/seeds/mrv/signed-data
add_executable(mrv_seed_with_token ${CMAKE_CURRENT_SOURCE_DIR}/mrv_seed_with_token.cpp)
target_link_libraries(mrv_seed_with_token PRIVATE mrv_build_flags OpenSSL::Crypto)

mrv_fuzz_seeds(mrv mrv_seeds.sh mrv_fuzz_seeds ARGS $<TARGET_FILE:mrv_seed_with_token>)
mrv_fuzz_replay_seeds(mrv mrv_fuzz_seeds TARGETS mrv_signed_data:signed-data mrv_timestamp:timestamp
  mrv_certificate:certificate mrv_cades_cosign:signed-data)
