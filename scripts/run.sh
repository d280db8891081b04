#!/usr/bin/env bash
# Sets everything up and runs the library's main job end to end (see README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
bash "$root/tests/fixtures/make_pki.sh" "$build/fixtures"
"$build/examples/morvane_demo" "$build/fixtures"
