#!/usr/bin/env bash
# Sets everything up and runs the library's main job end to end (see README): a
# document is signed with a key from a PKCS#12 store of the test PKI, the signature is
# verified by the library and by openssl, and the signer's path is validated with CRLs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
fixtures="$build/fixtures"
bash "$root/tests/fixtures/make_pki.sh" "$fixtures"
document=${1:-$root/README.md}
# The test PKI's PKCS#12 password (a test value, see $fixtures/README.txt).
export MRV_DEMO_P12_PASSWORD=${MRV_DEMO_P12_PASSWORD:-test1234}
"$build/examples/morvane_demo" "$fixtures" "$document"
echo "Cross-check with openssl:"
openssl smime -verify -binary -inform DER -in "$fixtures/demo-signature.p7s" -content "$document" \
  -CAfile "$fixtures/root.pem" -purpose any > /dev/null
