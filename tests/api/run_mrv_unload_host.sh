#!/usr/bin/env bash
# Runs the load/unload host (tests/api/mrv_unload_host.c) and has outside checkers judge every
# round's signatures: openssl cms -verify for CAdES, pdfsig and qpdf --check for PAdES,
# xmlsec1 --verify for XAdES.
# Usage: run_mrv_unload_host.sh <host> <libMorvaneExt.so> <mrvx_fill_store> <fixture folder>
#          <source folder> <rounds> [command the host runs under, e.g. valgrind ...]
set -euo pipefail
host=$1
library=$2
fill=$3
fixtures=$4
source=$5
rounds=$6
shift 6
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-unload-XXXXXX")
trap '[ -n "${MRV_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The host loads the library itself: it must not link it.
needed=$(readelf -d "$host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if echo "$needed" | grep -q '^libMorvaneExt\.so'; then
  fail "the host links libMorvaneExt"
fi

base64 -w0 "$fixtures/ee-rsa.p12" >"$work/ee-rsa.p12.b64"
cp "$fixtures/ee-rsa.pem" "$work/"
head -c 100003 /dev/urandom >"$work/content.bin"
base64 -w0 "$work/content.bin" >"$work/content.b64"
base64 -w0 "$source/examples/document.pdf" >"$work/document.pdf.b64"
base64 -w0 "$source/examples/signature.png" >"$work/signature.png.b64"

# The extended family's world: its home folder with the font, a private runtime folder, and
# a personal store holding the RSA signer with its key.
mkdir -p "$work/home" "$work/user" "$work/run"
chmod 700 "$work/run"
cp /usr/share/fonts/truetype/freefont/FreeSans.ttf "$work/home/"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run" MORVANEEXT_STORE_ROOT="$work/stores"
unset XDG_CACHE_HOME DISPLAY WAYLAND_DISPLAY
"$fill" "$fixtures" ee-rsa

status=0
"$@" "$host" "$library" "$work" /usr/share/fonts/truetype/freefont/FreeSans.ttf "$work/home/" "$rounds" ||
  status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"

# cms <name> [detached]: the signature verifies over content.bin.
cms() {
  local name=$1 detached=${2:-}
  if [ ! -s "$work/$name.b64" ]; then
    fail "$name was not written"
    return
  fi
  base64 -d "$work/$name.b64" >"$work/$name.der"
  # openssl 3.0's cms command has no -untrusted: the intermediate joins the CA file.
  local args=(cms -verify -binary -inform DER -in "$work/$name.der" -CAfile "$fixtures/chain.pem" -purpose any
    -out "$work/$name.out")
  [ -n "$detached" ] && args+=(-content "$work/content.bin")
  openssl "${args[@]}" >"$work/$name.verify" 2>&1 || fail "$name: $(cat "$work/$name.verify")"
  cmp -s "$work/$name.out" "$work/content.bin" || fail "$name: the content differs"
}

for round in $(seq "$rounds"); do
  cms "cades-$round" detached
  cms "mrvx-cades-$round"

  pdf="$work/pades-$round.pdf"
  if [ -s "$work/pades-$round.b64" ]; then
    base64 -d "$work/pades-$round.b64" >"$pdf"
    qpdf --check "$pdf" >"$work/pades-$round.qpdf" 2>&1 && ! grep -q WARNING "$work/pades-$round.qpdf" ||
      fail "pades-$round: qpdf: $(cat "$work/pades-$round.qpdf")"
    HOME="$work" pdfsig -no-ocsp "$pdf" >"$work/pades-$round.pdfsig" 2>&1
    grep -q 'Signature is Valid.' "$work/pades-$round.pdfsig" &&
      grep -q 'Total document signed' "$work/pades-$round.pdfsig" ||
      fail "pades-$round: pdfsig: $(cat "$work/pades-$round.pdfsig")"
  else
    fail "pades-$round was not written"
  fi

  # The reference names content.bin, which xmlsec1 reads beside the signature.
  if [ -s "$work/xades-$round.b64" ]; then
    base64 -d "$work/xades-$round.b64" >"$work/xades-$round.xml"
    (cd "$work" && xmlsec1 --verify --trusted-pem "$fixtures/root.pem" --untrusted-pem "$fixtures/int.pem" \
      --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" "xades-$round.xml") \
      >"$work/xades-$round.verify" 2>&1 || fail "xades-$round: xmlsec1: $(cat "$work/xades-$round.verify")"
  else
    fail "xades-$round was not written"
  fi
done

[ "$failures" -eq 0 ] && echo "mrv_unload_host: $rounds rounds, every check passed"
[ "$failures" -eq 0 ]
