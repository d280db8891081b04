# Signed documents as the signing API reads them. Seed it with signed PDFs (files with a
# /ByteRange; the tests remove the ones they write):
#   fuzz/pades_signed_document -timeout=10 -rss_limit_mb=2048 -max_total_time=600 corpus/ seeds/
mrv_fuzzer(pades_signed_document DEPS pades)
