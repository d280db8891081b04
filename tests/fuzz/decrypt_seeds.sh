#!/usr/bin/env bash
# Seeds of the decryption targets, each behind the bytes its target reads first (see
# mrv_decrypt.cpp and mrvx_decrypt_key.cpp): a key encrypted with openssl pkeyutl for the test
# PKI's RSA certificate, and a text encrypted with openssl enc under the fixed key and IV of
# mrv_decrypt in each algorithm and the ECB and CBC modes, padded and not.
# Usage: decrypt_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out"
mkdir -p "$out/mrv" "$out/mrvx"
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
iv=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf

# seed <folder> <name> <leading bytes (printf escapes)> <file>
seed() {
  { printf "$3"; cat "$4"; } >"$out/$1/$2"
}

printf '0123456789abcdef0123456789ABCDEF' >"$work/secret.bin"
openssl pkeyutl -encrypt -certin -inkey "$fixtures/ee-rsa.pem" -in "$work/secret.bin" -out "$work/wrapped.bin"
seed mrv key-transport '\000\000' "$work/wrapped.bin"
seed mrvx key '\000' "$work/wrapped.bin"
seed mrvx key-for-rsa '\002' "$work/wrapped.bin"
openssl base64 -A -in "$work/wrapped.bin" >"$work/wrapped.txt"
seed mrvx key-as-text '\004' "$work/wrapped.txt"

# encrypt <name> <first byte> <openssl cipher> <key bytes> <IV bytes (0: none)> [options]
printf 'seed content for the cipher\n' >"$work/content.txt"
printf 'thirty-two bytes of seed content' >"$work/blocks.txt"
encrypt() {
  local name=$1 first=$2 cipher=$3 key_bytes=$4 iv_bytes=$5
  shift 5
  local iv_option=()
  [ "$iv_bytes" -gt 0 ] && iv_option=(-iv "${iv:0:$((2 * iv_bytes))}")
  openssl enc "-$cipher" -K "${key:0:$((2 * key_bytes))}" "${iv_option[@]}" "$@" -out "$work/$name.bin"
  # The second byte: pieces of 16 bytes where the first asks for pieces.
  seed mrv "$name" "$first\\017" "$work/$name.bin"
}
# First byte: 1 | algorithm << 2 | mode << 4 | no padding << 6 | pieces << 7.
encrypt des-ede3-cbc '\021' des-ede3-cbc 24 8 -in "$work/content.txt"
encrypt aes-128-ecb '\005' aes-128-ecb 16 0 -in "$work/content.txt"
encrypt aes-192-cbc-no-padding '\131' aes-192-cbc 24 16 -nopad -in "$work/blocks.txt"
encrypt aes-256-cbc '\035' aes-256-cbc 32 16 -in "$work/content.txt"
encrypt aes-256-cbc-pieces '\235' aes-256-cbc 32 16 -in "$work/content.txt"
echo "seeds written to $out"
