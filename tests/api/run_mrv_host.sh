#!/usr/bin/env bash
# Runs the C host (tests/api/mrv_host.c) against a local time-stamp authority and has
# openssl judge what it signed.
# Usage: run_mrv_host.sh <mrv_host executable> <fixture folder> <peers folder>
set -euo pipefail
host=$1
fixtures=$2
peers=$3
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-host-XXXXXX")
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The host links only libMorvaneExt (besides the C runtime and, in sanitizer builds,
# the sanitizer runtimes).
needed=$(readelf -d "$host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -q '^libMorvaneExt\.so' || fail "mrv_host does not link libMorvaneExt: $needed"
others=$(echo "$needed" | grep -Ev '^(libMorvaneExt\.so|libc\.so|libasan\.so|libubsan\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so)' || true)
[ -z "$others" ] || fail "mrv_host links more than libMorvaneExt: $others"

# Inputs: Base64 texts as a host would hold them, and the subject lines openssl prints.
base64 -w0 "$fixtures/ee-rsa.p12" >"$work/ee-rsa.p12.b64"
base64 -w0 "$fixtures/ee-ec.p12" >"$work/ee-ec.p12.b64"
openssl pkcs12 -export -in "$fixtures/ee-rsa.pem" -inkey "$fixtures/ee-rsa.key" -certfile "$fixtures/chain.pem" \
  -passout pass: -out "$work/empty-password.p12"
base64 -w0 "$work/empty-password.p12" >"$work/empty-password.p12.b64"
head -c 300007 /dev/urandom >"$work/content.bin"
base64 -w0 "$work/content.bin" >"$work/content.b64"
nameopt=sep_comma_plus,dump_unknown,esc_2253,esc_ctrl,esc_msb,use_quote,utf8,dump_nostr,dump_der
for name in ee-rsa ee-ec; do
  openssl x509 -in "$fixtures/$name.pem" -noout -subject -nameopt "$nameopt" | sed 's/^subject=//' >"$work/$name.subject"
done

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

# A three-page PDF for the PAdES part.
"$python" - "$work/sample.pdf" <<'PDF'
import sys
pages = 3
objects = ["<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (3 + i) for i in range(pages)), pages)]
objects += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 %d 0 R >> >> "
            "/Contents %d 0 R >>" % (3 + pages, 4 + pages)] * pages
objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
text = b"BT /F1 12 Tf 72 760 Td (A page to sign.) Tj ET"
objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text.decode()))
out = b"%PDF-1.7\n"
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (number, body.encode())
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)
PDF
base64 -w0 "$work/sample.pdf" >"$work/sample.pdf.b64"

# The time-stamp authority on 127.0.0.1, and a port nobody listens on.

mkdir "$work/peer"
"$python" "$peers/http_peer.py" --scratch "$work/peer" --tsa-config "$fixtures/tsa.cnf" >"$work/peer.out" 2>&1 &
peer_pid=$!
for _ in $(seq 600); do
  grep -q '^PORT ' "$work/peer.out" && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/peer.out")
[ -n "$port" ] || { echo "the time-stamp peer did not start: $(cat "$work/peer.out")" >&2; exit 1; }
closed=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$host" "$fixtures" "$work" "http://127.0.0.1:$port/tsa" "http://127.0.0.1:$closed/tsa" \
  /usr/share/fonts/truetype/freefont/FreeSans.ttf ||
  fail "mrv_host reported failures"

# verify <signature> <number of signers> [detached]: every signer verifies, the content
# comes back byte for byte.
verify() {
  local name=$1 signers=$2 detached=${3:-}
  local der="$work/$name.der"
  if [ ! -s "$work/$name" ]; then
    fail "$name was not written"
    return
  fi
  base64 -d "$work/$name" >"$der"
  # openssl 3.0's cms command has no -untrusted: the intermediate joins the CA file.
  local args=(cms -verify -binary -inform DER -in "$der" -CAfile "$fixtures/chain.pem"
    -signer "$work/$name.signers" -out "$work/$name.out")
  [ -n "$detached" ] && args+=(-content "$work/content.bin")
  if ! openssl "${args[@]}" 2>"$work/$name.err"; then
    fail "$name: $(cat "$work/$name.err")"
    return
  fi
  cmp -s "$work/$name.out" "$work/content.bin" || fail "$name: content differs"
  local count
  count=$(grep -c 'BEGIN CERTIFICATE' "$work/$name.signers")
  [ "$count" = "$signers" ] || fail "$name: $count signers, expected $signers"
}

# tokens <signature> <number of tokens>: every signature time stamp is a token of the
# authority over the SHA-256 of its signer's signature value.
tokens() {
  local name=$1 expected=$2
  local der="$work/$name.der" count=0
  [ -s "$der" ] || return
  # Each signer's signature value is the OCTET STRING before its unsigned attributes [1];
  # a token is the SEQUENCE inside the SET after the attribute's type.
  while read -r sigoff sighl sigl tokoff tokhl tokl; do
    count=$((count + 1))
    local digest
    digest=$(head -c $((sigoff + sighl + sigl)) "$der" | tail -c "$sigl" | openssl dgst -sha256 -r | cut -d' ' -f1)
    head -c $((tokoff + tokhl + tokl)) "$der" | tail -c $((tokhl + tokl)) >"$work/$name.token$count"
    openssl ts -verify -token_in -in "$work/$name.token$count" -digest "$digest" -CAfile "$fixtures/root.pem" \
      -untrusted "$fixtures/int.pem" >"$work/$name.ts$count" 2>&1 ||
      fail "$name: token $count: $(cat "$work/$name.ts$count")"
  done < <(openssl asn1parse -inform DER -in "$der" |
    sed -E 's/^ *([0-9]+):d=[0-9]+ +hl= *([0-9]+) +l= *([0-9]+) +/\1 \2 \3 /' | awk '
    /cont \[ 1 \]/ && previous ~ /OCTET STRING/ { signature = previousFields }
    pending > 0 { if (--pending == 0) print signature, $1, $2, $3 }
    /:id-smime-aa-timeStampToken/ { pending = 2 }
    { previous = $0; previousFields = $1 " " $2 " " $3 }')
  [ "$count" = "$expected" ] || fail "$name: $count time stamps, expected $expected"
}

verify cms-rsa.b64 1
verify cms-rsa-detached.b64 1 detached
verify cms-ec.b64 1
verify cms-ec-detached.b64 1 detached
verify cms-cosigned.b64 2
verify cms-cosigned-detached.b64 2 detached
verify cms-empty-password.b64 1 detached
verify cades-rsa.b64 1
verify cades-ec-detached.b64 1 detached
verify cades-as-cms-detached.b64 1 detached
verify cades-cosigned.b64 2
verify cades-t-rsa.b64 1
verify cades-t-ec-detached.b64 1 detached
verify cades-upgraded.b64 1
verify cades-upgraded-detached.b64 1 detached
verify cades-cosigned-upgraded.b64 2
tokens cades-rsa.b64 0
tokens cades-t-rsa.b64 1
tokens cades-t-ec-detached.b64 1
tokens cades-upgraded.b64 1
tokens cades-upgraded-detached.b64 1
tokens cades-cosigned-upgraded.b64 2

# CAdES signatures carry the ESS signing-certificate attribute (v2), plain CMS none.
# (The printout is taken whole before grep -q, which stops reading at its first match: a
# writer cut off by that fails the pipe under pipefail.)
for name in cades-rsa.b64 cades-t-rsa.b64; do
  printed=$(openssl cms -cmsout -print -inform DER -in "$work/$name.der")
  grep -q 'id-smime-aa-signingCertificateV2' <<<"$printed" || fail "$name has no signing-certificate attribute"
done
printed=$(openssl cms -cmsout -print -inform DER -in "$work/cades-as-cms-detached.b64.der")
if grep -q 'signingCertificate' <<<"$printed"; then
  fail "profile 0x7fffffff made more than plain CMS"
fi

# pades <name> <signed|stamp>: the input is a byte prefix, qpdf finds no fault; a signature
# is valid over the whole document for pdfsig, a document time stamp's token verifies over
# the covered bytes. The newest signature's value is left in <name>.der.
pades() {
  local name=$1 kind=$2
  local pdf="$work/$name.pdf"
  if [ ! -s "$work/$name" ]; then
    fail "$name was not written"
    return
  fi
  base64 -d "$work/$name" >"$pdf"
  cmp -s -n "$(stat -c %s "$work/sample.pdf")" "$work/sample.pdf" "$pdf" || fail "$name: the input is no prefix"
  qpdf --check "$pdf" >"$work/$name.qpdf" 2>&1 && ! grep -q WARNING "$work/$name.qpdf" ||
    fail "$name: qpdf: $(cat "$work/$name.qpdf")"
  "$python" - "$pdf" "$work/$name.der" "$work/$name.covered" <<'CUT'
import re, sys
pdf = open(sys.argv[1], "rb").read()
a, b, c, d = map(int, re.findall(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", pdf)[-1])
value = bytes.fromhex(pdf[a + b + 1:c - 1].decode())
length, header = value[1], 2
if length & 0x80:
    count = length & 0x7F
    length, header = int.from_bytes(value[2:2 + count], "big"), 2 + count
open(sys.argv[2], "wb").write(value[:header + length])
open(sys.argv[3], "wb").write(pdf[a:a + b] + pdf[c:c + d])
CUT
  if [ "$kind" = stamp ]; then
    openssl ts -verify -token_in -in "$work/$name.der" -data "$work/$name.covered" -CAfile "$fixtures/root.pem" \
      -untrusted "$fixtures/int.pem" >"$work/$name.ts" 2>&1 || fail "$name: $(cat "$work/$name.ts")"
  else
    HOME="$work" pdfsig -no-ocsp "$pdf" >"$work/$name.pdfsig" 2>&1
    grep -q 'Signature is Valid.' "$work/$name.pdfsig" && grep -q 'Total document signed' "$work/$name.pdfsig" ||
      fail "$name: pdfsig: $(cat "$work/$name.pdfsig")"
  fi
}

pades pades-bes.b64 signed
pades pades-basic.b64 signed
pades pades-bes-t-placed.b64 signed
pades pades-bes-stamped.b64 signed
pades pades-doc-ts.b64 stamp
tokens pades-bes.b64 0
tokens pades-bes-t-placed.b64 1
tokens pades-bes-stamped.b64 1

# The XAdES signature verifies for xmlsec1 against the content beside it, which its
# reference names.
if [ -s "$work/xades-rsa.b64" ]; then
  base64 -d "$work/xades-rsa.b64" >"$work/xades-rsa.xml"
  (cd "$work" && xmlsec1 --verify --trusted-pem "$fixtures/root.pem" --untrusted-pem "$fixtures/int.pem" \
    xades-rsa.xml) >"$work/xades-rsa.verify" 2>&1 || fail "xades-rsa: xmlsec1: $(cat "$work/xades-rsa.verify")"
else
  fail "xades-rsa.b64 was not written"
fi

[ "$failures" -eq 0 ] && echo "mrv_host: every check passed"
[ "$failures" -eq 0 ]
