#!/usr/bin/env bash
# Seeds of the first export family's reading targets, made from the test PKI:
# <out>/signed-data (CMS and CAdES signatures of openssl, one with signature time stamps)
# <out>/timestamp (tokens of openssl ts -reply) and <out>/certificate (certificates of the
# PKI in DER and PEM, the QC and SAN ones among them).
# Usage: mrv_seeds.sh <fixture folder> <seed maker> <out folder>
set -euo pipefail
fixtures=$1
add_token=$2
out=$3
. "$(dirname "$0")/seed_scratch.sh"
mkdir -p "$out/signed-data" "$out/timestamp" "$out/certificate"
printf 'seed content\n' >"$work/content.txt"

# Tokens: with and without nonce and TSA certificate, fractions of a second.
sed "s|^serial.*|serial = $work/serial|" "$fixtures/tsa.cnf" >"$work/tsa.cnf"
echo "clock_precision_digits = 3" >>"$work/tsa.cnf"
echo 01 >"$work/serial"
token() {
  local name=$1
  shift
  openssl ts -query -data "$work/content.txt" -sha256 "$@" -out "$work/$name.tsq"
  openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/$name.tsq" -out "$work/$name.tsr" 2>/dev/null
  openssl ts -reply -in "$work/$name.tsr" -token_out -out "$out/timestamp/$name.der" 2>/dev/null
}
token with-certificate -cert
token without-certificate
token without-nonce -cert -no_nonce

# Signatures: enveloping and detached, RSA and EC, CAdES attributes, two signers, none
# of the certificates carried.
sign() {
  local name=$1
  shift
  openssl cms -sign -binary -in "$work/content.txt" -outform DER -md sha256 "$@" -out "$out/signed-data/$name.der"
}
sign rsa-enveloping -nodetach -signer "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key" -certfile "$fixtures/chain.pem"
sign ec-detached -signer "$fixtures/ee-ec.pem" -inkey "$fixtures/ee-ec.key"
sign rsa-cades -cades -nodetach -signer "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key"
sign two-signers -nodetach -signer "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key" \
  -signer "$fixtures/ee-ec.pem" -inkey "$fixtures/ee-ec.key"
sign no-certificates -nodetach -nocerts -signer "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key"
sign no-attributes -noattr -signer "$fixtures/ee-ec.pem" -inkey "$fixtures/ee-ec.key"
"$add_token" "$out/signed-data/rsa-cades.der" "$out/timestamp/with-certificate.der" "$out/signed-data/cades-t.der"
"$add_token" "$out/signed-data/two-signers.der" "$out/timestamp/without-nonce.der" \
  "$out/signed-data/two-signers-t.der"
for name in root int ee-rsa ee-ec ee-pss ee-qc ee-cross ee-expired tsa; do
  cp "$fixtures/$name.der" "$out/certificate/$name.der"
done
cp "$fixtures/ee-rsa.pem" "$out/certificate/ee-rsa.pem"
echo "seeds written to $out"
