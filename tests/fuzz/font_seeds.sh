#!/usr/bin/env bash
# Seeds of the font target: TrueType fonts of fonts-freefont-ttf cut down by font_subset.py to
# the characters of the target's text (and to a few letters), with kerning pairs where the
# font has them, one with a symbol character map.
# Usage: font_seeds.sh <fixture folder> <out folder>
set -euo pipefail
out=$2
fonts=/usr/share/fonts/truetype/freefont
subset() { python3 "$(dirname "$0")/font_subset.py" "$@"; }
rm -rf "$out"
mkdir -p "$out"
text=$(printf '%s' ' !"#$%&'\''()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`' \
  'abcdefghijklmnopqrstuvwxyz{|}~áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽΔﬁ')
subset "$fonts/FreeSans.ttf" "$text" "$out/free-sans.ttf"
subset "$fonts/FreeSerif.ttf" "$text" "$out/free-serif.ttf"
subset "$fonts/FreeSerif.ttf" 'AVTWYavy.,' "$out/free-serif-kerned-few.ttf"
subset --symbol "$fonts/FreeMonoBold.ttf" "$text" "$out/free-mono-bold-symbol.ttf"
echo "seeds written to $out"
