#!/usr/bin/env bash
# Fails when a file of the build names libcurl as a dependency, directly or through another
# library: libcurl is loaded when the first transfer needs it, so hosts that never make one
# do not pay for it and its dependencies at start.
#   check_libcurl_not_linked.sh <shared library or executable>...
set -euo pipefail
status=0
for file in "$@"; do
  if readelf -d "$file" | grep -E 'NEEDED.*libcurl'; then
    echo "$file names libcurl in its dynamic section"; status=1
  fi
  if ldd "$file" | grep libcurl; then
    echo "$file loads libcurl at start"; status=1
  fi
done
[ $status -eq 0 ] && echo "no libcurl at start in: $*"
exit $status
