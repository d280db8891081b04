#!/usr/bin/env bash
# Seeds of the image target: PNG, JPEG and GIF files of every kind the decoders take
# (image_seeds.py; cjpeg and gifbuild make the JPEG and GIF files).
# Usage: image_seeds.sh <fixture folder> <out folder>
set -euo pipefail
out=$2
rm -rf "$out"
python3 "$(dirname "$0")/image_seeds.py" "$out"
echo "seeds written to $out"
