#!/usr/bin/env bash
# Starts and finalises both export families in a host whose XML signature engine starts, then
# in one whose engine cannot start (its OpenSSL back end refused by a preloaded stand-in): the
# starts give 0 and then 0x878800BE, the finalisations 0 both times. Each way, a host that uses
# xmlsec1 itself can close the library after finalising it and go on: xmlsec1 reports its
# errors through its own reporter again, and the process ends normally.
# Usage: check_xml_start.sh <mrv_start_host> <refusing back end (shared library)>
#          <mrv_xmlsec_callback_host> <libMorvaneExt.so>
set -euo pipefail
host=$1
refusal=$2
callback_host=$3
library=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-xml-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/user" "$work/run"
chmod 700 "$work/run"
cp /usr/share/fonts/truetype/freefont/FreeSans.ttf "$work/home/"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run"
unset XDG_CACHE_HOME

# A sanitizer build's runtime has to come first among the preloaded libraries.
runtime=$(ldd "$host" | awk '/libasan\.so/ {print $3}')

results() {
  printf 'MrvInitializeLibrary %s\nMrvFinalizeLibrary 0x00000000\n' "$1"
  printf 'MrvxInitializeLibrary %s\nMrvxFinalizeLibrary 0x00000000\n' "$1"
}

status=0
check() {
  local name=$1 expected=$2 got
  shift 2
  got=$(env "$@" "$host" "$work/home/") || { echo "$name: the host failed"; status=1; return; }
  if [ "$got" != "$expected" ]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$name" "$expected" "$got"; status=1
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
[ $status -eq 0 ] && echo "both families start with the engine, report 0x878800BE without it, and close after"
exit $status
