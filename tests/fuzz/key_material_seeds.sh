#!/usr/bin/env bash
# Seeds of the key-material targets, made with openssl from the test PKI. Each seed starts
# with the byte its target reads first:
# <out>/param (opensslext_param: 0 PEM, 1 DER, 2 PKCS#12 opened with the password "x"):
#   certificates, a certificate chain, PKCS#7 certificate bundles, keys (plain and encrypted
#   with "x"), certificate requests, PKCS#12 files (with "x" and with no password), no bytes;
# <out>/memory-store (qorcrypt2_memory_store: bit 0 PKCS#12, bits 1-2 the password: none, "",
#   "x", "é"): PEM certificates with and without keys, PKCS#12 files under each password,
#   legacy and modern encryption, with and without chain.
# Usage: key_material_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out/param" "$out/memory-store"
mkdir -p "$out/param" "$out/memory-store"

# seed <folder> <name> <first byte (octal escape)> <file>
seed() {
  { printf "$3"; cat "$4"; } >"$out/$1/$2"
}

# pkcs12 <out> <password> [options]: ee-rsa or ee-ec with its chain.
pkcs12() {
  local file=$1 password=$2
  shift 2
  openssl pkcs12 -export -passout "pass:$password" "$@" -out "$file" 2>/dev/null
}
pkcs12 "$work/rsa-x.p12" x -inkey "$fixtures/ee-rsa.key" -in "$fixtures/ee-rsa.pem" -certfile "$fixtures/chain.pem"
pkcs12 "$work/ec-x.p12" x -inkey "$fixtures/ee-ec.key" -in "$fixtures/ee-ec.pem"
pkcs12 "$work/rsa-x-legacy.p12" x -legacy -inkey "$fixtures/ee-rsa.key" -in "$fixtures/ee-rsa.pem"
pkcs12 "$work/certificates-x.p12" x -nokeys -in "$fixtures/ee-rsa-fullchain.pem"
pkcs12 "$work/ec-empty.p12" '' -inkey "$fixtures/ee-ec.key" -in "$fixtures/ee-ec.pem"
pkcs12 "$work/ec-none.p12" '' -keypbe NONE -certpbe NONE -nomac -inkey "$fixtures/ee-ec.key" \
  -in "$fixtures/ee-ec.pem"
pkcs12 "$work/rsa-accent.p12" 'é' -inkey "$fixtures/ee-rsa.key" -in "$fixtures/ee-rsa.pem" \
  -certfile "$fixtures/chain.pem"

# Parameters.
openssl crl2pkcs7 -nocrl -certfile "$fixtures/ee-rsa-fullchain.pem" -out "$work/chain.p7b"
openssl crl2pkcs7 -nocrl -certfile "$fixtures/ee-ec.pem" -outform DER -out "$work/ec.p7b.der"
openssl pkcs8 -topk8 -in "$fixtures/ee-ec.key" -passout pass:x -v2 aes-128-cbc -out "$work/ec-x.key"
openssl req -new -key "$fixtures/ee-rsa.key" -subj "/CN=Jan Novák/C=CZ" -utf8 -out "$work/request.pem"
openssl req -in "$work/request.pem" -outform DER -out "$work/request.der"
seed param certificate.pem '\000' "$fixtures/ee-rsa.pem"
seed param chain.pem '\000' "$fixtures/ee-rsa-fullchain.pem"
seed param bundle.p7b '\000' "$work/chain.p7b"
seed param key.pem '\000' "$fixtures/ee-rsa.key"
seed param key-traditional.pem '\000' "$fixtures/ee-rsa-trad.key"
seed param key-encrypted.pem '\000' "$work/ec-x.key"
seed param request.pem '\000' "$work/request.pem"
seed param certificate.der '\001' "$fixtures/ee-qc.der"
seed param bundle.der '\001' "$work/ec.p7b.der"
seed param request.der '\001' "$work/request.der"
seed param key.der '\001' "$fixtures/ee-rsa-pub.der"
seed param rsa.p12 '\002' "$work/rsa-x.p12"
seed param ec.p12 '\002' "$work/ec-x.p12"
seed param legacy.p12 '\002' "$work/rsa-x-legacy.p12"
seed param certificates.p12 '\002' "$work/certificates-x.p12"
# Read without a password: PKCS#12 files that need none (a key with its chain; certificates
# only), a PKCS#8 key in DER, and each encoding with no bytes.
pkcs12 "$work/rsa-open.p12" '' -keypbe NONE -certpbe NONE -nomac -inkey "$fixtures/ee-rsa.key" \
  -in "$fixtures/ee-rsa.pem" -certfile "$fixtures/chain.pem"
pkcs12 "$work/certificates-open.p12" '' -nokeys -in "$fixtures/ee-rsa-fullchain.pem"
openssl pkcs8 -topk8 -nocrypt -in "$fixtures/ee-ec.key" -outform DER -out "$work/ec-pkcs8.der"
seed param rsa-open.p12 '\002' "$work/rsa-open.p12"
seed param certificates-open.p12 '\002' "$work/certificates-open.p12"
seed param key-pkcs8.der '\001' "$work/ec-pkcs8.der"
seed param empty-pem '\000' /dev/null
seed param empty-der '\001' /dev/null
seed param empty-p12 '\002' /dev/null

# Memory stores.
cat "$fixtures/ee-ec.pem" "$fixtures/ee-ec.key" >"$work/ec-with-key.pem"
seed memory-store chain.pem '\000' "$fixtures/ee-rsa-fullchain.pem"
seed memory-store certificate-and-key.pem '\000' "$work/ec-with-key.pem"
seed memory-store crls.pem '\000' "$fixtures/crls.pem"
seed memory-store rsa-x.p12 '\005' "$work/rsa-x.p12"
seed memory-store ec-x.p12 '\005' "$work/ec-x.p12"
seed memory-store legacy-x.p12 '\005' "$work/rsa-x-legacy.p12"
seed memory-store certificates-x.p12 '\005' "$work/certificates-x.p12"
seed memory-store ec-empty.p12 '\003' "$work/ec-empty.p12"
seed memory-store ec-none.p12 '\001' "$work/ec-none.p12"
seed memory-store rsa-accent.p12 '\007' "$work/rsa-accent.p12"
echo "seeds written to $out"
