# Signed PDFs (one signature, two, a signature time stamp, a document time stamp), signed
# with openssl from the test PKI at test time into <build>/fuzz/seeds/pades-signed; every
# target that reads signatures then runs each once. Fuzz e.g.
#   fuzz/pades_signed_document -dict=tests/fuzz/pdf.dict corpus/ fuzz/seeds/pades-signed fuzz/seeds/pdfcore
mrv_fuzz_seeds(pades-signed pades_seeds.sh pades_fuzz_seeds ARGS $<TARGET_FILE:mrv_seed_with_token>)
foreach(target pdfcore_signatures pades_signed_document mrv_pades_open mrv_pades_sign pdfcore_open)
  mrv_fuzz_replay(${target}_signed_seeds ${target} "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/pades-signed\"/*.pdf"
    FIXTURE pades_fuzz_seeds)
endforeach()
