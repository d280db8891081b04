# Seeds of the OpenSSL-extension targets, made with openssl from the test PKI at test time
# into <build>/fuzz/seeds/opensslext; every target then runs each seed once with its
# dictionary. Fuzz e.g.
#   fuzz/x509ext_decoders -dict=tests/fuzz/x509ext_decoders.dict corpus/ fuzz/seeds/opensslext/x509ext
mrv_fuzz_seeds(opensslext opensslext_seeds.sh opensslext_fuzz_seeds)
set(opensslext_seeds ${CMAKE_CURRENT_BINARY_DIR}/seeds/opensslext)
foreach(pair ts_response_decoder:ts-response x509ext_decoders:x509ext)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 folder)
  mrv_fuzz_replay(${target}_seeds ${target} "\"${opensslext_seeds}/${folder}\"/*" FIXTURE opensslext_fuzz_seeds
    DICT)
endforeach()
