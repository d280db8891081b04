#!/usr/bin/env bash
# Fails when a file's run path has an empty entry: the loader reads it as the current folder
# and looks there for every dependency (a wasted search at each start, and a library planted
# in the host's working folder would be loaded).
#   check_run_path.sh <shared library or executable>...
set -euo pipefail
status=0
for file in "$@"; do
  path=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  if [ -n "$path" ] && [[ ":$path:" == *"::"* ]]; then
    echo "$file: run path '$path' has an empty entry"; status=1
  fi
done
[ $status -eq 0 ] && echo "no empty run path entry in: $*"
exit $status
