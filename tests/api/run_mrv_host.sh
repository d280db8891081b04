#!/usr/bin/env bash
# Runs the C host (tests/api/mrv_host.c) and has openssl judge what it signed.
# Usage: run_mrv_host.sh <mrv_host executable> <fixture folder>
set -euo pipefail
host=$1
fixtures=$2
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-host-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The host links only libMorvaneExt (besides the C runtime and, in sanitizer builds,
# the sanitizer runtimes).
needed=$(readelf -d "$host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -q '^libMorvaneExt\.so' || fail "mrv_host does not link libMorvaneExt: $needed"
others=$(echo "$needed" | grep -Ev '^(libMorvaneExt\.so|libc\.so|libasan\.so|libubsan\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so)' || true)
[ -z "$others" ] || fail "mrv_host links more than libMorvaneExt: $others"

# Inputs: Base64 texts as a host would hold them, and the subject lines openssl prints.
base64 -w0 "$fixtures/ee-rsa.p12" >"$work/ee-rsa.p12.b64"
base64 -w0 "$fixtures/ee-ec.p12" >"$work/ee-ec.p12.b64"
openssl pkcs12 -export -in "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key" -certfile "$fixtures/chain.pem" \
  -passout pass: -out "$work/empty-password.p12"
base64 -w0 "$work/empty-password.p12" >"$work/empty-password.p12.b64"
head -c 300007 /dev/urandom >"$work/content.bin"
base64 -w0 "$work/content.bin" >"$work/content.b64"
nameopt=sep_comma_plus,dump_unknown,esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_nostr,dump_der
for name in ee-rsa ee-ec; do
  openssl x509 -in "$fixtures/$name.pem" -noout -subject -nameopt "$nameopt" | sed 's/^subject=//' >"$work/$name.subject"
done

"$host" "$fixtures" "$work" || fail "mrv_host reported failures"

# verify <signature> <number of signers> [detached]: every signer verifies, the content
# comes back byte for byte.
verify() {
  local name=$1 signers=$2 detached=${3:-}
  local der="$work/$name.der"
  if [ ! -s "$work/$name" ]; then
    fail "$name was not written"
    return
  fi
  base64 -d "$work/$name" >"$der"
  # openssl 3.0's cms command has no -untrusted: the intermediate joins the CA file.
  local args=(cms -verify -binary -inform DER -in "$der" -CAfile "$fixtures/chain.pem"
    -signer "$work/$name.signers" -out "$work/$name.out")
  [ -n "$detached" ] && args+=(-content "$work/content.bin")
  if ! openssl "${args[@]}" 2>"$work/$name.err"; then
    fail "$name: $(cat "$work/$name.err")"
    return
  fi
  cmp -s "$work/$name.out" "$work/content.bin" || fail "$name: content differs"
  local count
  count=$(grep -c 'BEGIN CERTIFICATE' "$work/$name.signers")
  [ "$count" = "$signers" ] || fail "$name: $count signers, expected $signers"
}

verify cms-rsa.b64 1
verify cms-rsa-detached.b64 1 detached
verify cms-ec.b64 1
verify cms-ec-detached.b64 1 detached
verify cms-cosigned.b64 2
verify cms-cosigned-detached.b64 2 detached
verify cms-empty-password.b64 1 detached

[ "$failures" -eq 0 ] && echo "mrv_host: every check passed"
[ "$failures" -eq 0 ]
