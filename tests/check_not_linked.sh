#!/usr/bin/env bash
# Fails when a file of the build names a library as a dependency, directly or through
# another library: the libraries the code loads when it first needs them (libcurl,
# pcsc-lite, the XML stack, the image and font libraries) stay out of every host's start.
#   check_not_linked.sh <library name pattern> <shared library or executable>...
set -euo pipefail
pattern=$1
shift
status=0
for file in "$@"; do
  if readelf -d "$file" | grep -E "NEEDED.*$pattern"; then
    echo "$file names $pattern in its dynamic section"; status=1
  fi
  if ldd "$file" | grep -E "$pattern"; then
    echo "$file loads $pattern at start"; status=1
  fi
done
[ $status -eq 0 ] && echo "no $pattern at start in: $*"
exit $status
