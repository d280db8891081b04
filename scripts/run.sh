#!/usr/bin/env bash
# Sets everything up and runs the library's main job end to end (see README): a C host
# of the export family opens a PKCS#12 store of the test PKI, signs a document as a
# detached CMS signature through libMorvaneExt.so, and openssl verifies the signature
# against the test PKI's root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# MRV_SKIP_SETUP=1 runs the job on an existing build (the test suite does).
[ "${MRV_SKIP_SETUP:-}" = 1 ] || "$root/scripts/setup.sh"
fixtures="$build/fixtures"
bash "$root/tests/fixtures/make_pki.sh" "$fixtures"
document=${1:-$root/README.md}
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A host holds its key store and document as Base64 texts.
base64 -w0 "$fixtures/ee-rsa.p12" >"$work/signer.p12.b64"
base64 -w0 "$document" >"$work/document.b64"
# The test PKI's PKCS#12 password (a test value, see $fixtures/README.txt).
export MRV_SIGN_P12_PASSWORD=${MRV_SIGN_P12_PASSWORD:-test1234}
"$build/examples/mrv_sign" "$work/signer.p12.b64" "$work/document.b64" "$work/signature.b64"

signature="$build/signature.p7s"
base64 -d "$work/signature.b64" >"$signature"
echo "Signature: $signature"
echo "Checked by openssl:"
openssl cms -verify -binary -inform DER -in "$signature" -content "$document" \
  -CAfile "$fixtures/chain.pem" -out /dev/null 2>&1
