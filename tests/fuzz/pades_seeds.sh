#!/usr/bin/env bash
# Seeds of the signed-PDF targets, signed with openssl from the test PKI: one PAdES-BES
# signature (RSA), one adbe.pkcs7.detached signature (EC), both in one document, a PAdES-BES
# signature with a signature time stamp, and a signature followed by a document time stamp.
# Every file holds a /ByteRange.
# Usage: pades_seeds.sh <fixture folder> <seed maker> <out folder>
set -euo pipefail
fixtures=$1
add_token=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out"
mkdir -p "$out"
pdf() { python3 "$here/pdf_seed_signer.py" "$@"; }
sed "s|^serial.*|serial = $work/serial|" "$fixtures/tsa.cnf" >"$work/tsa.cnf"
echo 01 >"$work/serial"

# A token of the test authority over the bytes of a file.
token() {
  openssl ts -query -data "$1" -sha256 -cert -out "$work/query.tsq"
  openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/query.tsq" -token_out -out "$2" 2>/dev/null
}

# sign <in.pdf> <kind> <key name> <out.pdf> [stamped]: a new signature over the document.
sign() {
  local in=$1 kind=$2 key=$3 result=$4
  pdf prepare "$in" "$kind" "$work/prepared.pdf" "$work/signed.bin"
  if [ "$kind" = timestamp ]; then
    token "$work/signed.bin" "$work/contents.der"
  else
    local cades=()
    [ "$kind" = cades ] && cades=(-cades)
    openssl cms -sign -binary -in "$work/signed.bin" -outform DER -md sha256 -nosmimecap "${cades[@]}" \
      -signer "$fixtures/$key.pem" -inkey "$fixtures/$key.key" -out "$work/contents.der"
    if [ "${5:-}" = stamped ]; then
      "$add_token" --signature-value "$work/contents.der" "$work/value.bin"
      token "$work/value.bin" "$work/token.der"
      "$add_token" "$work/contents.der" "$work/token.der" "$work/stamped.der"
      mv "$work/stamped.der" "$work/contents.der"
    fi
  fi
  pdf fill "$work/prepared.pdf" "$work/contents.der" "$result"
}

pdf base "$work/base.pdf"
sign "$work/base.pdf" cades ee-rsa "$out/pades-bes-rsa.pdf"
sign "$work/base.pdf" pkcs7 ee-ec "$out/pkcs7-ec.pdf"
sign "$out/pades-bes-rsa.pdf" pkcs7 ee-ec "$out/two-signatures.pdf"
sign "$work/base.pdf" cades ee-rsa "$out/pades-t.pdf" stamped
sign "$out/pades-bes-rsa.pdf" timestamp tsa "$out/document-time-stamp.pdf"
echo "seeds written to $out"
