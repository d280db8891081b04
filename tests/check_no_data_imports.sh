#!/usr/bin/env bash
# Fails when a library refers to a variable (a data symbol) of one of the named libraries:
# a library loaded at its first call is reached through function trampolines, and no
# trampoline can stand in for a variable.
#   check_no_data_imports.sh <library> <soname>...
set -euo pipefail
library=$1
shift
PATH=$PATH:/usr/sbin:/sbin
undefined=$(nm -D --undefined-only "$library" | awk '{sub(/@.*/, "", $2); print $2}' | sort -u)
if [ -z "$undefined" ]; then
  echo "$library imports nothing: not a build of the library"; exit 1
fi
status=0
for soname in "$@"; do
  path=$(ldconfig -p | awk -v name="$soname" '$1 == name && /x86-64/ && path == "" {path = $NF} END {print path}')
  if [ -z "$path" ]; then
    echo "$soname is not known to the loader"; status=1; continue
  fi
  variables=$(readelf --dyn-syms -W "$path" |
    awk '$4 == "OBJECT" && $7 != "UND" {sub(/@.*/, "", $8); print $8}' | sort -u)
  found=$(comm -12 <(echo "$undefined") <(echo "$variables"))
  if [ -n "$found" ]; then
    echo "$library refers to variables of $soname:"; echo "$found"; status=1
  fi
done
[ $status -eq 0 ] && echo "$library refers to no variable of: $*"
exit $status
