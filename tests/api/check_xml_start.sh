#!/usr/bin/env bash
# Starts and finalises both export families in a host whose XML signature engine starts, then
# in one whose engine cannot start (its OpenSSL back end refused by a preloaded stand-in): the
# starts give 0 and then 0x878800BE, the finalisations 0 both times. Around the starts the
# host calls every XAdES export of both families: while the engine is not started (before any
# start, after the refused start, after the finalisation) each answers the family's code for
# a library that did not start, and nothing reaches the host's stderr (xmlsec1 called without
# its start prints assertion lines there). Each way, a host that uses xmlsec1 itself can close
# the library after finalising it and go on: xmlsec1 reports its errors through its own
# reporter again, and the process ends normally.
# Usage: check_xml_start.sh <mrv_start_host> <refusing back end (shared library)>
#          <mrv_xmlsec_callback_host> <libMorvaneExt.so> <fixture folder>
set -euo pipefail
host=$1
refusal=$2
callback_host=$3
library=$4
fixtures=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-xml-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/user" "$work/run"
chmod 700 "$work/run"
cp /usr/share/fonts/truetype/freefont/FreeSans.ttf "$work/home/"
mkdir "$work/input"
base64 -w0 "$fixtures/ee-rsa.p12" >"$work/input/ee-rsa.p12.b64"
cp "$fixtures/ee-rsa.pem" "$work/input/"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run"
unset XDG_CACHE_HOME

# A sanitizer build's runtime has to come first among the preloaded libraries.
runtime=$(ldd "$host" | awk '/libasan\.so/ {print $3}')

not_started=0x878800BE
# The lines of one round of first-family XAdES exports: <title> <code of every export>
# [<code of the getters that read one signature>] [kept: the handle of the last round is used]
xades_round() {
  local getter
  printf -- '-- %s\nMrvSignXadesDetached %s\n' "$1" "$2"
  [ "${4:-}" = kept ] || printf 'MrvOpenXades %s\n' "$2"
  printf 'MrvGetXadesCountSignatures %s\nMrvGetXadesSignatureProfile %s\n' "$2" "$2"
  for getter in Certificate CertificateDer CertificatePem SignedDataHashAlgName SignedDataHashValue; do
    printf 'MrvGetXadesSignature%s %s\n' "$getter" "${3:-$2}"
  done
}
extended_round() {
  printf -- '-- %s\nMrvxXadesSignDetached 0x87820001\nMrvxXadesVerifyHashDetached 0x87820001\n' "$1"
}
# The expected lines with an engine that starts ($1 = 0x00000000) or is refused.
results() {
  echo "MrvOpenMemCertStore 0x00000000"
  xades_round "before any start" $not_started
  extended_round "before any start"
  echo "MrvInitializeLibrary $1"
  if [ "$1" = 0x00000000 ]; then
    # A document without signatures: the getters of one signature say there is none.
    xades_round "after MrvInitializeLibrary" 0x00000000 0x8788008A
    echo "MrvFinalizeLibrary 0x00000000"
    xades_round "after MrvFinalizeLibrary" $not_started $not_started kept
    echo "MrvCloseXades 0x00000000"
    echo "MrvxInitializeLibrary 0x00000000"
  else
    xades_round "after MrvInitializeLibrary" $not_started
    echo "MrvFinalizeLibrary 0x00000000"
    xades_round "after MrvFinalizeLibrary" $not_started
    echo "MrvxInitializeLibrary $1"
    extended_round "after a failed MrvxInitializeLibrary"
  fi
  echo "MrvxFinalizeLibrary 0x00000000"
  extended_round "after MrvxFinalizeLibrary"
  echo "MrvCloseCertStore 0x00000000"
}

status=0
check() {
  local name=$1 expected=$2 got
  shift 2
  got=$(env "$@" "$host" "$work/home/" "$work/input" 2>"$work/stderr") ||
    { echo "$name: the host failed: $(cat "$work/stderr")"; status=1; return; }
  if [ "$got" != "$expected" ]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$name" "$expected" "$got"; status=1
  fi
  if [ -s "$work/stderr" ]; then
    printf '%s: the host'"'"'s stderr is not empty:\n%s\n' "$name" "$(cat "$work/stderr")"; status=1
  fi
}
check "engine starts" "$(results 0x00000000)"
check "engine refused" "$(results 0x878800BE)" LD_PRELOAD="${runtime:+$runtime }$refusal"
closing() {
  local name=$1 code=$2 report
  shift 2
  report=$(env "$@" "$callback_host" "$library" "$code" 2>&1) || { printf '%s: %s\n' "$name" "$report"; status=1; return; }
  grep -q "func=xmlSecBufferGetSize" <<<"$report" ||
    { printf '%s: xmlsec1 did not report its error itself: %s\n' "$name" "$report"; status=1; }
}
closing "closed after a start" 0
closing "closed after a refused start" 878800BE LD_PRELOAD="${runtime:+$runtime }$refusal"
[ $status -eq 0 ] && echo "both families start with the engine, report 0x878800BE without it, keep the XAdES exports away from a stopped engine, and close after"
exit $status
