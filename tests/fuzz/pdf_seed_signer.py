#!/usr/bin/env python3
"""Small signed PDFs for the fuzz targets' seeds, signed with the openssl command.

pdf_seed_signer.py base <out.pdf>
    A one-page document (classic cross-reference table) whose page shows "Signature".
pdf_seed_signer.py prepare <in.pdf> <kind> <out.pdf> <signed-bytes>
    Appends an incremental update with a new signature field of kind "cades" (PAdES-BES,
    ETSI.CAdES.detached), "pkcs7" (adbe.pkcs7.detached) or "timestamp" (a document time
    stamp, ETSI.RFC3161) whose /Contents is reserved, and writes the bytes its /ByteRange
    covers to <signed-bytes>.
pdf_seed_signer.py fill <in.pdf> <contents.der> <out.pdf>
    Writes the DER into the reserved /Contents of the last signature.
"""
import re
import sys

RESERVED = 8192  # bytes of DER the /Contents holds
CATALOG, PAGE = 1, 3


def classic(objects, trailer=b""):
    """A document of numbered object bodies with a cross-reference table; trailer holds
    more trailer entries (b" /Info 7 0 R", say)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, CATALOG, trailer, xref)
    return bytes(out)


def base():
    content = b"BT /F1 12 Tf 72 720 Td (Contract text) Tj 0 -400 Td (Signature) Tj ET"
    return classic([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
    ])


def last_int(pattern, data):
    found = re.findall(pattern, data)
    if not found:
        sys.exit("not found: %r" % pattern)
    return int(found[-1])


def prepare(data, kind):
    size = last_int(rb"/Size (\d+)", data)
    previous = last_int(rb"startxref\s+(\d+)", data)
    fields = re.findall(rb"/Fields \[([^\]]*)\]", data)
    annots = re.findall(rb"/Annots \[([^\]]*)\]", data)
    signature, field = size, size + 1
    if kind == "timestamp":
        head = b"/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161"
    else:
        sub = b"/ETSI.CAdES.detached" if kind == "cades" else b"/adbe.pkcs7.detached"
        head = b"/Type /Sig /Filter /Adobe.PPKLite /SubFilter " + sub + b" /M (D:20260101120000Z)"
    placeholder = b"/ByteRange [0 0000000000 0000000000 0000000000]"
    objects = {
        signature: b"<< " + head + b" " + placeholder + b" /Contents <" + b"0" * (2 * RESERVED) + b"> >>",
        field: b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature%d) /V %d 0 R /F 132"
               b" /Rect [0 0 0 0] /P %d 0 R >>" % (field, signature, PAGE),
        CATALOG: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%s %d 0 R] /SigFlags 3 >> >>"
                 % (fields[-1] if fields else b"", field),
        PAGE: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >>"
              b" /Contents 5 0 R /Annots [%s %d 0 R] >>" % (annots[-1] if annots else b"", field),
    }
    out = bytearray(data)
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for number in sorted(objects):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        field + 1, CATALOG, previous, xref)
    start = out.rindex(b"/Contents <") + len(b"/Contents ")
    end = start + 2 * RESERVED + 2
    ranges = b"/ByteRange [0 %010d %010d %010d]" % (start, end, len(out) - end)
    at = out.rindex(placeholder)
    out[at:at + len(placeholder)] = ranges
    return bytes(out), bytes(out[:start] + out[end:])


def fill(data, der):
    if len(der) > RESERVED:
        sys.exit("%d bytes do not fit the reserved contents" % len(der))
    start = data.rindex(b"/Contents <") + len(b"/Contents <")
    hexed = der.hex().encode().ljust(2 * RESERVED, b"0")
    return data[:start] + hexed + data[start + 2 * RESERVED:]


def main(argv):
    if len(argv) == 3 and argv[1] == "base":
        open(argv[2], "wb").write(base())
    elif len(argv) == 6 and argv[1] == "prepare":
        document, signed = prepare(open(argv[2], "rb").read(), argv[3])
        open(argv[4], "wb").write(document)
        open(argv[5], "wb").write(signed)
    elif len(argv) == 5 and argv[1] == "fill":
        open(argv[4], "wb").write(fill(open(argv[2], "rb").read(), open(argv[3], "rb").read()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
