#!/usr/bin/env bash
# Seeds of the caller-text targets: content URIs (after a first byte 1, which also signs
# through both families; among them fragments, escaped NULs, "" and only whitespace, which
# name no whole content, and "%2500", a '%' and "00", which does) and texts of every kind
# the checks sort: ASCII, two- to four-byte UTF-8, XML's excluded characters, surrogates,
# overlong and cut sequences, values past U+10FFFF, and wide text in 4-byte units.
# Usage: text_seeds.sh <fixture folder> <out folder>
set -euo pipefail
out=$2
rm -rf "$out"
mkdir -p "$out/uri" "$out/text"
n=0
uri() {
  n=$((n + 1))
  printf '\001%s' "$1" >"$out/uri/$n"
}
uri 'document.pdf'
uri 'Invoice%20%2312%20100%25.pdf'
uri '50%2525.pdf'
uri 'čeština.pdf'
uri '報告🚀.pdf'
uri 'odd {|}^`\"<>	.pdf'
uri 'file:///srv/data/x.pdf'
uri 'http://[::1]:8080/a/b?x=1'
uri '../up/./x.pdf'
uri '100%.pdf'
uri 'x[1].pdf'
uri 'a#b'
uri '#frag'
uri 'a%00b.pdf'
uri '  spaced  name  '
uri '#'
uri 'name.pdf#'
uri '%00'
uri '%2500'
uri 'a%2500b.pdf'
uri '%2300.pdf'
uri ''
uri '   '
uri $' \t\r\n '
n=0
text() {
  n=$((n + 1))
  printf "$1" >"$out/text/$n"
}
text 'plain ASCII text'
text 'Dvo\305\231\303\241kov\303\241 \316\224 \342\202\254 \360\237\226\213'
text 'tab\tLF\nCR\r ok'
text 'control \001 and \177'
text 'noncharacters \357\277\276 \357\277\277'
text 'surrogate \355\240\200\355\260\200'
text 'overlong \300\257 \340\200\257'
text 'past U+10FFFF \364\220\200\200'
text 'cut \342\202'
text 'NUL \000 inside'
text 'W\000\000\000i\000\000\000d\000\000\000e\000\000\000'
text '\000\330\000\000\000\334\000\000'
text '\000\000\021\000\377\377\000\000'
text '\376\377\000\000\377\377\377\377'
echo "seeds written to $out"
