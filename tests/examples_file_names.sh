#!/usr/bin/env bash
# The main job (scripts/run.sh) over documents whose names hold what a URI reads as syntax
# ('#', '%', '[', ']', spaces) or what an IRI may not hold raw (noncharacters, C1 controls,
# line separators, bidi controls): the host writes each name percent-encoded as the XAdES
# reference's URI, xmlsec1 verifies the signature beside the document (the job's own check)
# and the XAdES schema takes it. Beside "50%25.pdf" lies a "50%.pdf" of other bytes: the
# signature must name its own file, not the one its escapes would name when read twice. A name
# with a '#' or a "%00" is no fragment or NUL once encoded, and signs. A name that begins with
# '-' is no option to the checkers.
# Usage: examples_file_names.sh <source folder> <build folder>
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-file-names-XXXXXX")
out="$build/example-out"
decoys=()
cleanup() {
  rm -rf "$work"
  if [ "${#decoys[@]}" -gt 0 ]; then rm -f "${decoys[@]}"; fi
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Each row: the document's name, the URI its XAdES must hold, a name beside it (in the
# folder where xmlsec1 resolves the URI) that holds other bytes, or "".
rows=(
  "Invoice #12 100%.pdf|Invoice%20%2312%20100%25.pdf|Invoice "
  "50%25.pdf|50%2525.pdf|50%.pdf"
  "100%.pdf|100%25.pdf|"
  "x[1].pdf|x%5B1%5D.pdf|"
  "Отчёт №5 [final] (copy).pdf|Отчёт%20№5%20%5Bfinal%5D%20(copy).pdf|"
  "a#b.pdf|a%23b.pdf|a"
  "x.pdf#a|x.pdf%23a|x.pdf"
  "a%00b.pdf|a%2500b.pdf|a"
  "-draft.pdf|-draft.pdf|"
  # What an IRI may not hold raw is escaped as its UTF-8 bytes: a noncharacter (U+FFFE), a C1
  # control (U+0085, NEL), the line separator (U+2028) and a bidi override (U+202E).
  $'a\xef\xbf\xbeb.pdf|a%EF%BF%BEb.pdf|'
  $'nel\xc2\x85x.pdf|nel%C2%85x.pdf|'
  $'line\xe2\x80\xa8x.pdf|line%E2%80%A8x.pdf|'
  $'rlo\xe2\x80\xaefdp.pdf|rlo%E2%80%AEfdp.pdf|'
)
mkdir -p "$out"
for row in "${rows[@]}"; do
  IFS='|' read -r name uri decoy <<<"$row"
  echo "== $name"
  mkdir "$work/doc"
  cp "$root/examples/document.pdf" "$work/doc/$name"
  if [ -n "$decoy" ]; then
    printf 'other bytes\n' >"$out/$decoy"
    decoys+=("$out/$decoy")
  fi
  status=0
  LC_ALL=C.UTF-8 MRV_SKIP_SETUP=1 BUILD_DIR="$build" bash "$root/scripts/run.sh" "$work/doc/$name" \
    >"$work/run.log" 2>&1 || status=$?
  sed "s/^/  /" "$work/run.log"
  [ "$status" -eq 0 ] || fail "$name: the main job ended with status $status"
  grep -q "PASS xmlsec1 --verify (XAdES-BES): OK" "$work/run.log" || fail "$name: xmlsec1 did not verify"
  xades="$out/$name.xml"
  if [ -s "$xades" ]; then
    grep -qF "URI=\"$uri\"" "$xades" || fail "$name: the reference does not hold the URI $uri"
    schema=$(xmllint --noout --nonet --schema "$root/schemas/XAdESv141.xsd" "$xades" 2>&1) ||
      fail "$name: the schema refuses the XAdES: $schema"
  else
    fail "$name: no XAdES signature at $xades"
  fi
  if [ -n "$decoy" ]; then
    [ "$(cat "$out/$decoy")" = "other bytes" ] || fail "$name: $decoy was changed"
  fi
  rm -rf "$work/doc"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "document names with URI syntax: every check passed"
