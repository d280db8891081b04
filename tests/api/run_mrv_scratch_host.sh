#!/usr/bin/env bash
# Runs a C host of the host's-state tests (tests/api/mrv_openssl_host.c, mrv_xmlsec_host.c,
# mrv_provider_host.c) in a scratch home folder, with the folder of its inputs as its
# argument, plainly or under the command given (valgrind -q ...), and fails when anything
# reaches its stderr: xmlsec1 and OpenSSL print their complaints there.
# The input folder holds ee-rsa.key, ee-rsa.pem, and as Base64 texts (.b64), as a host
# would hold them, ee-rsa.p12, ee-rsa-legacy.p12 and rc4.pdf (a document qpdf encrypted
# with 128-bit RC4 and an empty user password).
# Usage: run_mrv_scratch_host.sh <host> <fixture folder> [command the host runs under]
set -euo pipefail
host=$1
fixtures=$2
shift 2
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-scratch-host-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/run" "$work/input"
chmod 700 "$work/run"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run"
unset XDG_CACHE_HOME XDG_DATA_HOME
cp "$fixtures/ee-rsa.key" "$fixtures/ee-rsa.pem" "$work/input/"
for name in ee-rsa ee-rsa-legacy; do
  base64 -w0 "$fixtures/$name.p12" >"$work/input/$name.p12.b64"
done
qpdf --empty --allow-weak-crypto --encrypt "" owner 128 --use-aes=n -- "$work/rc4.pdf"
base64 -w0 "$work/rc4.pdf" >"$work/input/rc4.pdf.b64"
status=0
"$@" "$host" "$work/input" 2>"$work/stderr" || status=$?
if [ -s "$work/stderr" ]; then
  echo "the host's stderr is not empty:"
  cat "$work/stderr"
  [ $status -ne 0 ] || status=1
fi
exit $status
