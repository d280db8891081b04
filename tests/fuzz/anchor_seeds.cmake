# Documents with the anchor property as JSON in Info /Keywords and the placeholder word on
# their last pages, made at test time into <build>/fuzz/seeds/pades-anchor; the signing
# targets then run each once. Fuzz e.g.
#   fuzz/mrv_pades_anchor -dict=tests/fuzz/pdf.dict corpus/ fuzz/seeds/pades-anchor
mrv_fuzz_seeds(pades-anchor anchor_seeds.sh anchor_fuzz_seeds)
foreach(target mrv_pades_anchor mrv_pades_sign)
  mrv_fuzz_replay(${target}_anchor_seeds ${target} "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/pades-anchor\"/*.pdf"
    FIXTURE anchor_fuzz_seeds)
endforeach()
