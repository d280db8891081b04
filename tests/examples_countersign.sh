#!/usr/bin/env bash
# The main job (scripts/run.sh) countersigns a PDF that already holds signatures: its own
# output, and a contract another signer signed first with pdfsig in a visible field where the
# job's default box would go. pdfsig finds every signature valid, the earlier ones no longer
# covering the whole document; qpdf --check passes; the widgets' boxes, as qpdf's JSON gives
# them, lie apart on the last page. On a page with no room above the earlier box the job says
# so and writes nothing.
# Usage: examples_countersign.sh <source folder> <build folder>
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-countersign-XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$build/example-out"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# job <document> <log>: the main job on this build; its exit status.
job() {
  local status=0
  MRV_SKIP_SETUP=1 BUILD_DIR="$build" bash "$root/scripts/run.sh" "$1" >"$2" 2>&1 || status=$?
  sed "s/^/  /" "$2"
  return "$status"
}

# pdf <file> <page height> [field rectangle]: a one-page contract; with a rectangle, an
# unsigned signature field "Other" whose widget has that /Rect.
pdf() {
  python3 -B - "$root/tests/fuzz" "$@" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from pdf_seed_signer import classic
path, height = sys.argv[2], sys.argv[3].encode()
rect = sys.argv[4].encode() if len(sys.argv) > 4 else None
text = b"BT /F1 12 Tf 72 %d Td (Contract) Tj ET" % (int(height) - 40)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R" + (b" /AcroForm << /Fields [6 0 R] >>" if rect else b"") + b" >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 " + height + b"] /Resources << /Font << /F1 4 0 R >> >>"
    b" /Contents 5 0 R" + (b" /Annots [6 0 R]" if rect else b"") + b" >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
]
if rect:
    objects.append(b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Other) /F 4 /Rect [" + rect + b"] /P 3 0 R >>")
open(path, "wb").write(classic(objects))
EOF
}

# signed_by_all <pdf> <count>: pdfsig finds count signatures, each valid, and only the last
# covers the whole document.
signed_by_all() {
  local report
  report=$(pdfsig -nocert "$1" 2>&1) || true
  echo "$report" | sed "s/^/  [pdfsig] /"
  [ "$(grep -c '^Signature #' <<<"$report")" -eq "$2" ] || fail "$1: pdfsig does not list $2 signatures"
  [ "$(grep -c 'Signature Validation: Signature is Valid\.' <<<"$report")" -eq "$2" ] ||
    fail "$1: not every signature is valid"
  [ "$(grep -c -- '- Not total document signed' <<<"$report")" -eq $(($2 - 1)) ] ||
    fail "$1: the earlier signatures do not read as covering part of the document"
  [ "$(grep -- 'document signed' <<<"$report" | tail -n 1)" = "  - Total document signed" ] ||
    fail "$1: the last signature does not cover the whole document"
  qpdf --check "$1" >"$work/qpdf.log" 2>&1 || fail "$1: qpdf --check: $(cat "$work/qpdf.log")"
}

# boxes_apart <pdf> <count>: count signature widgets with boxes, all on the last page, none
# covering another (qpdf's JSON: the fields' pages and the widgets' /Rect).
boxes_apart() {
  qpdf --json --json-key=pages --json-key=acroform --json-key=qpdf "$1" | python3 -c '
import json, sys
document = json.load(sys.stdin)
objects = document["qpdf"][1]
boxes = []
for field in document["acroform"]["fields"]:
    if field["fieldtype"] == "/Sig":
        x0, y0, x1, y1 = objects["obj:" + field["annotation"]["object"]]["value"]["/Rect"]
        boxes.append((field["pageposfrom1"], min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)))
        print("  box on page %d: %g %g %g %g" % boxes[-1])
if len(boxes) != int(sys.argv[1]):
    sys.exit("%d signature boxes, expected %s" % (len(boxes), sys.argv[1]))
if any(page != len(document["pages"]) or right <= left or top <= bottom for page, left, bottom, right, top in boxes):
    sys.exit("a box is empty or not on the last page")
for i, a in enumerate(boxes):
    for b in boxes[:i]:
        if a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]:
            sys.exit("boxes %s and %s overlap" % (b, a))
' "$2" || fail "$1: the signature boxes are not apart on the last page"
}

echo "== the job over its own output"
cp "$root/examples/document.pdf" "$work/contract.pdf"
job "$work/contract.pdf" "$work/own-1.log" || fail "own output: the first job ended with status $?"
job "$out/contract-signed.pdf" "$work/own-2.log" || fail "own output: the second job ended with status $?"
grep -q "Main job done: every check passed" "$work/own-2.log" || fail "own output: not every check passed"
grep -q "placing it 80 units higher" "$work/own-2.log" || fail "own output: the box was not moved above the first"
signed_by_all "$out/contract-signed-signed.pdf" 2
boxes_apart "$out/contract-signed-signed.pdf" 2

echo "== a contract another signer signed first"
fixtures="$build/fixtures"
mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
# Another person's RSA key: poppler 22.12 signs with EC keys a digest that often mismatches.
pk12util -d "sql:$work/nss" -i "$fixtures/ee-qc.p12" -W test1234 -K "" >/dev/null
nick=$(certutil -L -d "sql:$work/nss" | sed -n 's/^\(.*[^ ]\) *u,u,u$/\1/p' | head -n 1)
pdf "$work/field.pdf" 842 "340 70 540 120"
pdfsig -nssdir "sql:$work/nss" -sign Other -nick "$nick" "$work/field.pdf" "$work/other.pdf" 2>&1 |
  grep -v '^NSS_Shutdown' || true
if [ -s "$work/other.pdf" ]; then
  job "$work/other.pdf" "$work/other.log" || fail "other signer: the job ended with status $?"
  grep -q "Main job done: every check passed" "$work/other.log" || fail "other signer: not every check passed"
  signed_by_all "$out/other-signed.pdf" 2
  boxes_apart "$out/other-signed.pdf" 2
else
  fail "pdfsig did not sign the other signer's field"
fi

echo "== no room above the earlier box"
pdf "$work/low.pdf" 200
job "$work/low.pdf" "$work/low-1.log" || fail "low page: the first job ended with status $?"
status=0
job "$out/low-signed.pdf" "$work/low-2.log" || status=$?
[ "$status" -ne 0 ] || fail "low page: the second job succeeded"
grep -q "no room for another visible signature on the last page" "$work/low-2.log" ||
  fail "low page: no message saying there is no room"
for file in "$out/low-signed-signed.pdf" "$out/low-signed.pdf.p7s" "$out/low-signed.pdf.xml"; do
  [ ! -e "$file" ] || fail "low page: $file was written"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "countersigning: every check passed"
