#!/usr/bin/env bash
# Bytes that one signature adds to a PDF, and the fonts pdffonts then finds: the main job's
# visible signature (scripts/run.sh on this build: image, description, signature time stamp)
# beside the Debian 12 signers that run here with the test PKI's ee-rsa key: poppler's
# `pdfsig -add-signature` and PoDoFo's `podofosign` (libpodofo-utils) with a box that shows the
# same description in FreeSans. See README.md beside this file for the figures.
# Usage: bench/pades/signature_size.sh <pdf>...   (BUILD_DIR as for scripts/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
fixtures="$build/fixtures"
for tool in pdfsig podofosign pdffonts pdfinfo certutil pk12util; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (podofosign: apt-get install libpodofo-utils)" >&2; exit 2; }
done
bash "$root/tests/fixtures/make_pki.sh" "$fixtures" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-size-XXXXXX")
trap 'rm -rf "$work"' EXIT

# pdfsig signs with a key from an NSS database.
mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
pk12util -d "sql:$work/nss" -i "$fixtures/ee-rsa.p12" -W "${MRV_DEMO_P12_PASSWORD:-test1234}" -K '' >/dev/null
nick=$(certutil -L -d "sql:$work/nss" | sed -n 's/^\(.*[^ ]\)  *u,u,u$/\1/p' | head -n 1)

# fonts <pdf>: pdffonts' rows as "name type (emb yes|no, sub yes|no)", one a line.
fonts() {
  pdffonts "$1" 2>/dev/null | awk 'NR > 2 { n = NF; type = $2; for (i = 3; i <= n - 6; i++) type = type " " $i
    printf "%s %s (emb %s, sub %s)\n", $1, type, $(n-4), $(n-3) }'
}
report() {  # report <document> <signer> <signed file>: the fonts the signature added
  local added
  added=$(comm -13 <(fonts "$1" | sort) <(fonts "$3" | sort) | paste -s -d ';' | sed 's/;/; /g')
  printf '%s | %s | %d | %s\n' "$(basename "$1")" "$2" $(($(stat -c %s "$3") - $(stat -c %s "$1"))) "${added:-none}"
}

echo "document | signer | bytes added | fonts the signature added"
for pdf in "$@"; do
  pdf=$(realpath "$pdf")
  name=$(basename "$pdf")
  MRV_SKIP_SETUP=1 BUILD_DIR="$build" bash "$root/scripts/run.sh" "$pdf" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; exit 1; }
  report "$pdf" "MorvaneExt (main job)" "$build/example-out/${name%.pdf}-signed.pdf"

  pdfsig -nssdir "sql:$work/nss" -nick "$nick" -add-signature "$pdf" "$work/pdfsig.pdf" >/dev/null 2>&1
  report "$pdf" "pdfsig -add-signature" "$work/pdfsig.pdf"

  # The main job's box (330 x 60 pt from the lower-left corner, 220 x 70 pt) on the last page,
  # in the millimetres from the upper-left corner that podofosign takes.
  pages=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
  height=$(pdfinfo -f "$pages" -l "$pages" "$pdf" | awk '/^Page.*size:/ { print $5; exit }')
  box=$(awk -v h="$height" 'BEGIN { mm = 25.4 / 72; printf "%.2f,%.2f,%.2f,%.2f", 330 * mm, (h - 130) * mm, 220 * mm, 70 * mm }')
  podofosign -in "$pdf" -out "$work/podofo.pdf" -cert "$fixtures/ee-rsa.pem" -pkey "$fixtures/ee-rsa.key" \
    -digest sha256 -annot-position "$pages,$box" -annot-font "4,000000,FreeSans" \
    -annot-text "2,2,Signed with MorvaneExt" >/dev/null
  report "$pdf" "podofosign (FreeSans text)" "$work/podofo.pdf"
done
