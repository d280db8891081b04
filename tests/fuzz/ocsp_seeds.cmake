# OCSP replies of openssl ocsp as the test PKI's responder, made at test time into
# <build>/fuzz/seeds/ocsp; the OCSP target then runs each once. Fuzz e.g.
#   fuzz/ocsp_response_decode corpus/ fuzz/seeds/ocsp
mrv_fuzz_seeds(ocsp ocsp_seeds.sh ocsp_fuzz_seeds)
mrv_fuzz_replay(ocsp_response_decode_seeds ocsp_response_decode "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/ocsp\"/*"
  FIXTURE ocsp_fuzz_seeds)
