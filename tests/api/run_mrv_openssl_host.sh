#!/usr/bin/env bash
# Runs the host with extension methods of its own (tests/api/mrv_openssl_host.c) in a
# scratch home folder, plainly or under the command given (valgrind ...).
# Usage: run_mrv_openssl_host.sh <host> [command the host runs under]
set -euo pipefail
host=$1
shift
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-openssl-host-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/run"
chmod 700 "$work/run"
export HOME="$work/user" XDG_RUNTIME_DIR="$work/run"
unset XDG_CACHE_HOME XDG_DATA_HOME
"$@" "$host"
