# Content URIs and caller texts of every kind the checks sort, written at test time into
# <build>/fuzz/seeds/text; the text targets then run each once. Fuzz e.g.
#   fuzz/xml_content_uri -dict=tests/fuzz/xml_content_uri.dict corpus/ fuzz/seeds/text/uri
mrv_fuzz_seeds(text text_seeds.sh text_fuzz_seeds)
mrv_fuzz_replay_seeds(text text_fuzz_seeds TARGETS xml_content_uri:uri foundation_caller_text:text)
