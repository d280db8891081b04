#!/usr/bin/env bash
# Seeds of the anchored-signature target: documents whose Info /Keywords holds the anchor
# property as JSON and whose last pages show the placeholder (anchor_pdfs.py).
# Usage: anchor_seeds.sh <fixture folder> <out folder>
set -euo pipefail
out=$2
rm -rf "$out"
python3 "$(dirname "$0")/anchor_pdfs.py" "$out"
echo "seeds written to $out"
