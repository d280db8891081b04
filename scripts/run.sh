#!/usr/bin/env bash
# Sets everything up and runs the library's main job end to end (see README): a C host of
# the first export family (examples/mrv_sign.c, linked only with libMorvaneExt.so) signs a
# document with the test PKI's PKCS#12 store (a PDF as a visible PAdES-BES signature, every
# document as a detached CAdES-T and a detached XAdES-BES signature), time-stamped by a local
# authority (openssl ts -reply on 127.0.0.1), and reads them back; then outside checkers
# judge what it wrote to <build>/example-out. Runs on one build folder take turns: each holds
# <build>/example.lock while it prepares and uses example-home and example-out.
# Usage: scripts/run.sh [document]   (default: examples/document.pdf)
# MRV_SIGN_HOST names another build of examples/mrv_sign.c to run in place of
# <build>/examples/mrv_sign (the tests run hosts built against an installed library).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
document=$(realpath "${1:-$root/examples/document.pdf}")
[ -f "$document" ] || { echo "no such document: $document" >&2; exit 2; }
# MRV_SKIP_SETUP=1 runs the job on an existing build (the test suite does).
[ "${MRV_SKIP_SETUP:-}" = 1 ] || "$root/scripts/setup.sh"
# The host is a path (a relative one from the working folder), never a name looked up in PATH.
host=$(realpath -m -- "${MRV_SIGN_HOST:-$build/examples/mrv_sign}")
[ -f "$host" ] && [ -x "$host" ] || { echo "no host program: $host" >&2; exit 2; }
fixtures="$build/fixtures"
bash "$root/tests/fixtures/make_pki.sh" "$fixtures"

work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-run-XXXXXX")
authority=
fresh=
cleanup() {
  if [ -n "$authority" ]; then
    kill "$authority" 2>/dev/null || true
    wait "$authority" 2>/dev/null || true
  fi
  rm -rf "$work"
  if [ -n "$fresh" ]; then rm -rf "$fresh"; fi
}
trap cleanup EXIT

# The shared folders are this run's alone until it ends (the lock goes with the process).
mkdir -p "$build"
exec 9>"$build/example.lock"
flock -w 600 9 || { echo "another run on $build still holds $build/example.lock" >&2; exit 1; }

# The library's home folder: the appearance font and the XML schemas beside it. Each is
# made whole under a new name and then renamed into place, so that a run stopped half-way
# leaves no half-made schema folder or font behind.
home="$build/example-home"
out="$build/example-out"
mkdir -p "$home" "$out"
rm -rf "$home"/schemas.new.* "$home"/FreeSans.ttf.new.*  # left by a run that was killed
fresh="$home/schemas.new.$$"
mkdir "$fresh"
cp "$root"/schemas/*.xsd "$fresh/"
rm -rf "$home/schemas"
mv -T "$fresh" "$home/schemas"
fresh="$home/FreeSans.ttf.new.$$"
cp /usr/share/fonts/truetype/freefont/FreeSans.ttf "$fresh"
mv -f -T "$fresh" "$home/FreeSans.ttf"
fresh=

# The time-stamp authority on 127.0.0.1 (an ephemeral port), stopped on every exit. Its
# output file exists before the loop below reads it: the background job may open it later.
: >"$work/authority.out"
python3 "$root/tests/peers/http_peer.py" --tsa-config "$fixtures/tsa.cnf" >"$work/authority.out" 2>&1 9>&- &
authority=$!
port=
for _ in $(seq 600); do
  port=$(sed -n 's/^PORT //p' "$work/authority.out")
  [ -n "$port" ] && break
  kill -0 "$authority" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "the time-stamp authority did not start: $(cat "$work/authority.out")" >&2; exit 1; }
export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"

# The test PKI's PKCS#12 password (a test value, see $fixtures/README.txt).
export MRV_DEMO_P12_PASSWORD=${MRV_DEMO_P12_PASSWORD-test1234}
name=$(basename "$document")
# Outputs of an earlier run go; a name too long for the folder names none (the host says why).
for old in "$out/$name.p7s" "$out/$name.xml" "$out/${name%.pdf}-signed.pdf"; do
  if [ -e "$old" ] || [ -L "$old" ]; then rm -f "$old"; fi
done
"$host" "$home" "$fixtures/ee-rsa.p12" "$document" "$out" "http://127.0.0.1:$port/tsa" \
  "$root/examples/signature.png"

echo "Checks:"
failures=0
# check <name> <command...>: one verdict line per check, the checker's own words.
check() {
  local name=$1 output status=0
  shift
  output=$("$@" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "  PASS $name: $(echo "$output" | grep -v '^$' | tail -n 1)"
  else
    echo "  FAIL $name:"
    echo "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}
signed_pdf="$out/${name%.pdf}-signed.pdf"
# The host signs a PDF (a file that begins with "%PDF-") in PAdES too: its output must be there.
if [ "$(head -c 5 "$document")" = "%PDF-" ]; then
  check "pdfsig (PAdES-BES)" sh -c 'pdfsig -nocert "$1" | grep -m1 -o "Signature is Valid."' - "$signed_pdf"
  check "qpdf --check (signed PDF)" sh -c 'qpdf --check "$1" | grep -m1 "No syntax or stream encoding errors"' - \
    "$signed_pdf"
fi
signature="$out/$name.p7s"
# openssl 3.0's cms command has no -untrusted: the intermediate joins the CA file.
check "openssl cms -verify (CAdES-T)" openssl cms -verify -binary -inform DER -in "$signature" \
  -content "$document" -CAfile "$fixtures/chain.pem" -purpose any -out /dev/null
check "signing-certificate attribute (CAdES)" sh -c \
  'openssl cms -cmsout -print -inform DER -in "$1" | grep -m1 -o signingCertificateV2' - "$signature"
check "signature time stamp (CAdES)" sh -c \
  'openssl cms -cmsout -print -inform DER -in "$1" | grep -m1 -o id-smime-aa-timeStampToken' - "$signature"
# The XAdES reference names the document by its file name: xmlsec1 reads it beside the
# signature in the output folder.
[ "$document" -ef "$out/$name" ] || cp "$document" "$out/$name"
check "xmlsec1 --verify (XAdES-BES)" sh -c 'cd "$1" && xmlsec1 --verify --trusted-pem "$2" --untrusted-pem "$3" \
  --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" "$4" 2>&1 | grep -m1 -x OK' - \
  "$out" "$fixtures/root.pem" "$fixtures/int.pem" "./$name.xml"

if [ "$failures" -ne 0 ]; then
  echo "Main job failed: $failures check(s) failed." >&2
  exit 1
fi
echo "Main job done: every check passed."
