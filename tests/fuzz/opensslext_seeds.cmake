# Seeds of the OpenSSL-extension targets, made with openssl from the test PKI at test time
# into <build>/fuzz/seeds/opensslext; every target then runs each seed once with its
# dictionary. Fuzz e.g.
#   fuzz/x509ext_decoders -dict=tests/fuzz/x509ext_decoders.dict corpus/ fuzz/seeds/opensslext/x509ext
mrv_fuzz_seeds(opensslext opensslext_seeds.sh opensslext_fuzz_seeds)
mrv_fuzz_replay_seeds(opensslext opensslext_fuzz_seeds DICT
  TARGETS ts_response_decoder:ts-response x509ext_decoders:x509ext)
