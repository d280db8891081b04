# XML-DSig and XAdES documents signed by xmlsec1 with the test PKI's keys at test time into
# <build>/fuzz/seeds/xml; the XML targets then run each once. Fuzz e.g.
#   fuzz/xmlsec_driver_verify -dict=tests/fuzz/xml.dict corpus/ fuzz/seeds/xml
mrv_fuzz_seeds(xml xml_seeds.sh xml_fuzz_seeds)
foreach(target xmlsec_driver_verify xades_elements xml_signed_document mrv_xades)
  mrv_fuzz_replay(${target}_seeds ${target} "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/xml\"/*" FIXTURE xml_fuzz_seeds)
endforeach()
