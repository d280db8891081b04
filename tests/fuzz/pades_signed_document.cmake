# Signed documents as the signing API reads them. Seed it with signed PDFs, e.g. those the
# PAdES tests leave in their work folders (/tmp/pdfcore-test-*/ *.pdf with a /ByteRange):
#   fuzz/pades_signed_document -timeout=10 -rss_limit_mb=2048 -max_total_time=600 corpus/ seeds/
mrv_fuzzer(pades_signed_document DEPS pades)
