#!/usr/bin/env bash
# The main job (scripts/run.sh) over a document whose name is not ASCII, "čeština.pdf": in a
# UTF-8 locale the host signs it, every check passes and the outputs carry the name; in the
# C locale the host says that the name cannot be converted and writes nothing.
# Usage: examples_non_ascii_name.sh <source folder> <build folder>
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-non-ascii-XXXXXX")
trap 'rm -rf "$work"' EXIT
stem="čeština"
cp "$root/examples/document.pdf" "$work/$stem.pdf"
out="$build/example-out"
outputs=("$out/$stem-signed.pdf" "$out/$stem.pdf.p7s" "$out/$stem.pdf.xml")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run <locale> <log>: the main job on this build in that locale; its exit status.
run() {
  local status=0
  LC_ALL=$1 MRV_SKIP_SETUP=1 BUILD_DIR="$build" bash "$root/scripts/run.sh" "$work/$stem.pdf" >"$2" 2>&1 ||
    status=$?
  sed "s/^/  [$1] /" "$2"
  return "$status"
}

status=0
run C "$work/c.log" || status=$?
[ "$status" -ne 0 ] || fail "the C locale: the job succeeded"
grep -q "cannot convert the document name to wide text" "$work/c.log" ||
  fail "the C locale: no message naming the document name"
for file in "${outputs[@]}"; do
  [ ! -e "$file" ] || fail "the C locale: $file was written"
done

status=0
run C.UTF-8 "$work/utf8.log" || status=$?
[ "$status" -eq 0 ] || fail "C.UTF-8: the job ended with status $status"
grep -q "Main job done: every check passed" "$work/utf8.log" || fail "C.UTF-8: not every check passed"
for file in "${outputs[@]}"; do
  [ -s "$file" ] || fail "C.UTF-8: $file is missing"
done
grep -q "URI=\"$stem.pdf\"" "${outputs[2]}" || fail "C.UTF-8: the XAdES reference does not name $stem.pdf"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "non-ASCII document name: every check passed"
