#!/usr/bin/env bash
# Fails when a shared library exports anything but its C export families.
#   check_exports.sh <library>...
# With --header, also fails when the library's exports of one family differ from the
# functions the family's public header declares:
#   check_exports.sh --header <header> <family prefix regex> <library>
set -euo pipefail
if [ "${1:-}" = "--header" ]; then
  header=$2 family=$3 lib=$4
  declared=$(grep -oE '^MRVX?_API [^(]*\b(Mrv[A-Za-z0-9_]*)\(' "$header" | sed -E 's/.*\b(Mrv[A-Za-z0-9_]*)\($/\1/' |
    grep -E "$family" | sort -u)
  exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -E "$family" | sort -u)
  if [ "$declared" != "$exported" ]; then
    echo "exports of $lib and declarations of $header differ (< declared only, > exported only):"
    diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' || true
    exit 1
  fi
  echo "$(echo "$declared" | wc -l) functions declared and exported"
  exit 0
fi
status=0
for lib in "$@"; do
  extra=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -Ev '^(Mrv|Mrvx|VTL_)' || true)
  if [ -n "$extra" ]; then
    echo "$lib exports internal symbols:"; echo "$extra" | head -20; status=1
  fi
done
exit $status
