#!/usr/bin/env bash
# Sets everything up and runs the library's main job end to end (see README): a C host
# of the export family opens a PKCS#12 store of the test PKI, signs a document as
# detached CMS and CAdES-BES signatures through libMorvaneExt.so, and openssl verifies
# them against the test PKI's root.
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
"$build/examples/mrv_sign" "$work/signer.p12.b64" "$work/document.b64" "$work"

echo "Checked by openssl:"
for kind in cms cades; do
  signature="$build/signature-$kind.p7s"
  base64 -d "$work/$kind.b64" >"$signature"
  echo "$signature:"
  openssl cms -verify -binary -inform DER -in "$signature" -content "$document" \
    -CAfile "$fixtures/chain.pem" -out /dev/null 2>&1
done
# CAdES-BES names its signer certificate in a signed attribute.
openssl cms -cmsout -print -inform DER -in "$build/signature-cades.p7s" | grep -q signingCertificateV2
echo "Main job done: both signatures verified."
