#!/usr/bin/env bash
# Fails when a shared library exports anything but its C export families.
set -euo pipefail
status=0
for lib in "$@"; do
  extra=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -Ev '^(Mrv|Mrvx|VTL_)' || true)
  if [ -n "$extra" ]; then
    echo "$lib exports internal symbols:"; echo "$extra" | head -20; status=1
  fi
done
exit $status
