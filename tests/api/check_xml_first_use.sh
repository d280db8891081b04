#!/usr/bin/env bash
# Has the loader report what the library reaches in libxml2 and the signature engine while
# a host starts it, signs once and finalises it: a CAdES host reaches nothing of them (they
# are loaded at their first call, and nothing is bound to them before), and a XAdES host
# does reach them, so that the check can see a use.
# Usage: check_xml_first_use.sh <mrv_first_use_host> <fixture folder>
set -euo pipefail
host=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-first-use-XXXXXX")
trap 'rm -rf "$work"' EXIT
xml='lib(xml2|xmlsec1|xmlsec1-openssl)\.so'

# What the run of one mode reached: symbols of the XML libraries bound for the library, and
# the XML libraries loaded while it ran (a library loaded with dlopen at its first use).
reached() {
  local mode=$1
  LD_DEBUG=bindings,files LD_DEBUG_OUTPUT="$work/$mode" "$host" "$mode" "$fixtures" ||
    { echo "mrv_first_use_host $mode failed"; return 1; }
  cat "$work/$mode".* |
    sed -nE "s/.*binding file [^ ]*libMorvaneExt[^ ]* \[[0-9]+\] to [^ ]*$xml[^ ]* .*symbol \`([^']*)'.*/bound \2/p
             s/.*file=($xml[^ ]*) .*dynamically loaded by.*/loaded \1/p" | sort -u >"$work/$mode.reached"
  rm -f "$work/$mode".[0-9]*
}

status=0
reached cades
reached xades
if [ -s "$work/cades.reached" ]; then
  echo "a CAdES signature reached the XML libraries:"; cat "$work/cades.reached"; status=1
fi
if [ ! -s "$work/xades.reached" ]; then
  echo "a XAdES signature reached no XML library: the loader's report is not seen"; status=1
fi
[ $status -eq 0 ] && echo "CAdES reached no XML library; XAdES reached $(wc -l <"$work/xades.reached") symbols or libraries"
exit $status
