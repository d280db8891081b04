#!/usr/bin/env bash
# Seeds of the OCSP target, answered by openssl ocsp as the test PKI's responder (its CA
# database is only read): good, revoked and unknown certificates, several in one reply, with
# and without nonce, certificates and responder name; the refusals a responder sends without
# a body; and the PKI's own replies.
# Usage: ocsp_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out"
mkdir -p "$out"

# reply <name> <request options> -- <responder options>
reply() {
  local name=$1
  shift
  local request=()
  while [ "$1" != -- ]; do
    request+=("$1")
    shift
  done
  shift
  openssl ocsp -issuer "$fixtures/int.pem" "${request[@]}" -reqout "$work/$name.req"
  openssl ocsp -index "$fixtures/index.txt" -CA "$fixtures/int.pem" -rsigner "$fixtures/ocsp.pem" \
    -rkey "$fixtures/ocsp.key" -reqin "$work/$name.req" -respout "$out/$name.der" "$@" >/dev/null
}
reply good -cert "$fixtures/ee-rsa.pem" -- -ndays 30
reply revoked -cert "$fixtures/ee-revoked.pem" -- -ndays 30
reply unknown -serial 0x7777 -- -ndays 30
reply three -cert "$fixtures/ee-rsa.pem" -cert "$fixtures/ee-revoked.pem" -serial 0x7777 -- -ndays 30
reply no-nonce -no_nonce -cert "$fixtures/ee-ec.pem" -- -ndays 30
reply sha256-id -sha256 -cert "$fixtures/ee-qc.pem" -- -ndays 30
reply key-id-no-certificates -cert "$fixtures/ee-rsa.pem" -- -ndays 30 -resp_key_id -resp_no_certs
# Without -ndays the reply has no nextUpdate.
reply no-next-update -cert "$fixtures/ee-rsa.pem" --
# Replies with a status and no body: malformedRequest, tryLater, unauthorized.
printf '\x30\x03\x0a\x01\x01' >"$out/malformed-request.der"
printf '\x30\x03\x0a\x01\x03' >"$out/try-later.der"
printf '\x30\x03\x0a\x01\x06' >"$out/unauthorized.der"
for name in ocsp-int-rvk ocsp-ee-rvk ocsp-ee-rvk-unknown; do
  cp "$fixtures/$name.der" "$out/$name.der"
done
echo "seeds written to $out"
