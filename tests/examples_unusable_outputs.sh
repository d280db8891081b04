#!/usr/bin/env bash
# Outputs the main job's host cannot write. A document whose output names the output folder
# cannot take (a PDF's "<name without .pdf>-signed.pdf", "<name>.p7s" and "<name>.xml", each
# at most NAME_MAX bytes) gets no signature and no output, and the host says why; the longest
# name that fits signs. An output folder that is missing or no folder is refused before
# anything is signed. A write that fails (here past a file-size limit) names its reason and
# leaves none of the outputs behind.
# Usage: examples_unusable_outputs.sh <source folder> <build folder>
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-outputs-XXXXXX")
out="$build/example-out"
fixtures="$build/fixtures"
host="$build/examples/mrv_sign"
authority=
cleanup() {
  if [ -n "$authority" ]; then
    kill "$authority" 2>/dev/null || true
    wait "$authority" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The names in the output folder, one a line.
listing() { ls -A "$out" | LC_ALL=C sort; }

# "-signed.pdf" takes the place of ".pdf": 11 bytes on the stem.
mkdir -p "$out" "$work/doc"
name_max=$(getconf NAME_MAX "$out")
stem=$(head -c $((name_max - 11)) /dev/zero | tr '\0' n)
for row in "$stem.pdf|0" "${stem}x.pdf|1" "${stem}xxxxxxx.txt|1"; do
  IFS='|' read -r name refused <<<"$row"
  echo "== a name of ${#name} bytes"
  if [ "${name%.pdf}" != "$name" ]; then
    cp "$root/examples/document.pdf" "$work/doc/$name"
  else
    printf 'not a PDF\n' >"$work/doc/$name"
  fi
  listing >"$work/before"
  status=0
  MRV_SKIP_SETUP=1 BUILD_DIR="$build" bash "$root/scripts/run.sh" "$work/doc/$name" >"$work/run.log" 2>&1 ||
    status=$?
  sed "s/^/  /" "$work/run.log"
  if [ "$refused" = 0 ]; then
    [ "$status" -eq 0 ] || fail "${#name} bytes: the main job ended with status $status"
    grep -q "Main job done: every check passed" "$work/run.log" || fail "${#name} bytes: not every check passed"
  else
    [ "$status" -ne 0 ] || fail "${#name} bytes: the main job succeeded"
    grep -q "bytes long, the output folder takes at most $name_max (File name too long)" "$work/run.log" ||
      fail "${#name} bytes: no message naming the reason"
    ! grep -q "^Signer:" "$work/run.log" || fail "${#name} bytes: the host went on to sign"
    listing | cmp -s - "$work/before" || fail "${#name} bytes: the output folder changed"
  fi
  rm -f "$work/doc/$name"
done

echo "== output folders that are none"
cp "$root/examples/document.pdf" "$work/doc/document.pdf"
printf 'a file\n' >"$work/file"
for folder in "$work/file" "$work/missing"; do
  status=0
  "$host" "$build/example-home" "$fixtures/ee-rsa.p12" "$work/doc/document.pdf" "$folder" \
    "http://127.0.0.1:9/tsa" >"$work/host.log" 2>&1 || status=$?
  sed "s/^/  /" "$work/host.log"
  [ "$status" -ne 0 ] || fail "$folder: the host succeeded"
  grep -qE "cannot write in the output folder $folder: (Not a directory|No such file or directory)" \
    "$work/host.log" || fail "$folder: no message naming the reason"
  ! grep -q "^Signer:" "$work/host.log" || fail "$folder: the host went on to sign"
done

echo "== a write past the file-size limit"
# The time-stamp authority on 127.0.0.1; its first line names its port.
exec 8< <(exec python3 "$root/tests/peers/http_peer.py" --tsa-config "$fixtures/tsa.cnf" 2>&1)
authority=$!
word= port=
read -r -t 60 word port <&8 || true
[ "$word" = PORT ] || fail "the time-stamp authority did not start: $word $port"
mkdir "$work/out"
printf 'not a PDF\n' >"$work/doc/notes.txt"
# The limit (bash counts in KiB) lies between the sizes of the XAdES signature, written first,
# and the larger CAdES signature, cut short. SIGXFSZ is ignored, so the write fails with EFBIG.
status=0
(
  trap '' XFSZ
  ulimit -f 4
  export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 MRV_DEMO_P12_PASSWORD=test1234
  exec "$host" "$build/example-home" "$fixtures/ee-rsa.p12" "$work/doc/notes.txt" \
    "$work/out" "http://127.0.0.1:$port/tsa"
) >"$work/host.log" 2>&1 || status=$?
sed "s/^/  /" "$work/host.log"
[ "$status" -ne 0 ] || fail "file-size limit: the host succeeded"
grep -q "^Written: $work/out/notes.txt.xml" "$work/host.log" || fail "file-size limit: the first output was not written"
grep -q "cannot write $work/out/notes.txt.p7s: File too large" "$work/host.log" ||
  fail "file-size limit: no message naming the reason"
grep -q "removed $work/out/notes.txt.xml" "$work/host.log" || fail "file-size limit: the first output was not removed"
[ -z "$(ls -A "$work/out")" ] || fail "file-size limit: outputs were left: $(ls -A "$work/out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "unusable outputs: every check passed"
