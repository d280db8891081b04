#!/usr/bin/env bash
# Fails unless a shared library names each given library in its dynamic section (DT_NEEDED):
# the libraries the product calls are linked, so the loader reports a missing one at start and
# package tools see every dependency.
#   check_needed.sh <shared library> <library name without ".so">...
set -euo pipefail
file=$1
shift
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "$file names no library: not a shared library of the build"; exit 1
fi
status=0
for name in "$@"; do
  grep -qx "$(sed 's/[.+]/\\&/g' <<<"$name")\.so\(\.[0-9]\+\)*" <<<"$needed" ||
    { echo "$file does not name $name"; status=1; }
done
if [ $status -eq 0 ]; then
  echo "$file names $*"
else
  echo "its dynamic section names:"; echo "$needed"
fi
exit $status
