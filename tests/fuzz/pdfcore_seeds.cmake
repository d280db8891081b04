# Seeds for the PDF targets: the hostile files of tests/pdfcore, written at build time into
# <build>/fuzz/seeds/pdfcore. Run e.g.
#   fuzz/pdfcore_open -timeout=10 -rss_limit_mb=2048 -max_total_time=600 corpus/ fuzz/seeds/pdfcore
if(TARGET make_hostile_pdfs)
  set(pdfcore_seeds ${CMAKE_CURRENT_BINARY_DIR}/seeds/pdfcore)
  add_custom_target(pdfcore_fuzz_seeds ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pdfcore_seeds}
    COMMAND make_hostile_pdfs ${pdfcore_seeds}
    COMMENT "Hostile PDF files as seeds of the PDF fuzz targets")
  # Every PDF target runs each seed once within the fuzzing timeout (the targets are made by
  # the lists beside this one); the signing one signs with the test PKI's key.
  foreach(target pdfcore_open pdfcore_parser pdfcore_signatures pdfcore_tokens pdfcore_objects mrv_pades_open
                 mrv_pades_sign)
    mrv_fuzz_replay(${target}_seeds ${target} "\"${pdfcore_seeds}\"/*.pdf" FIXTURE mrv_pki)
  endforeach()
endif()
