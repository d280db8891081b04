#!/usr/bin/env python3
"""Documents with an anchor property, the seeds of the anchored-signature target.

anchor_pdfs.py <out folder>
    Each document's Info /Keywords holds JSON with the anchor property under the name the
    target asks for ("MrvAnchor", or "Podpis_č" where the file ends in a CR), "[NAME] x y w h"
    in millimetres, and its last pages show the placeholder word: "Signature", or NAME
    followed by the next number of Info /AnchorConsumed under AnchorVer 2.3 to 2.5. Others
    hold no JSON, JSON of another shape, a property of no use, or no placeholder.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_seed_signer import classic  # noqa: E402

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def literal(text):
    """A PDF literal string of bytes."""
    return b"(" + text.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def text_string(text, utf16=False):
    """A PDF text string: PDFDocEncoding (Latin-1 here) or UTF-16BE with its mark, as hex."""
    if utf16:
        return b"<FEFF" + text.encode("utf-16-be").hex().upper().encode() + b">"
    return literal(text.encode("latin-1"))


def words(*lines):
    """A content stream showing each (x, y, text) with Helvetica."""
    shown = b" ".join(b"BT /F1 12 Tf %g %g Td %s Tj ET" % (x, y, literal(t.encode())) for x, y, t in lines)
    return shown


def document(pages, keywords=None, consumed=None, utf16=False, page_extra=b""):
    """A document of one page per content stream, with an Info dictionary."""
    count = len(pages)
    first_page = 4
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, FONT]
    kids = []
    for index, content in enumerate(pages):
        page = first_page + 2 * index
        kids.append(b"%d 0 R" % page)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                       b" /Contents %d 0 R%s >>" % (page + 1, page_extra))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), count)
    info = b"<< /Producer (anchor seeds)"
    if keywords is not None:
        info += b" /Keywords " + text_string(keywords, utf16)
    if consumed is not None:
        info += b" /AnchorConsumed " + text_string(consumed, utf16)
    objects.append(info + b" >>")
    return classic(objects, b" /Info %d 0 R" % len(objects))


def anchor(value, version="2.4", name="MrvAnchor", **more):
    """The JSON of an anchor property."""
    fields = {} if version is None else {"AnchorVer": version}
    fields[name] = value
    fields.update(more)
    return json.dumps(fields, ensure_ascii=False)


FILLER = words((72, 760, "Contract text"), (72, 740, "Second line"))

SEEDS = {
    # A series: the first placeholder of SIG is SIG1.
    "series-v24.pdf": document([FILLER + b" " + words((300, 120, "SIG1"))], anchor("SIG 10 -5 50 20")),
    # Placeholders SIG1 and SIG2 used already: SIG3, on the second to last of three pages.
    "series-consumed-v25.pdf": document(
        [FILLER, words((100, 200, "Name"), (300, 200, "SIG3")), FILLER],
        anchor(" SIG 0 0 40.5 12.25", "2.5"), consumed="SIG1 SIG2 OTHER7 SIG 4294967296SIG"),
    # No version: the name is not a series; the placeholder is the appearance's word.
    "placeholder-v20.pdf": document([FILLER + b" " + words((72, 100, "Signature"))], anchor("-25 0 50 10", None)),
    # An empty property takes the default one.
    "empty-property.pdf": document([words((72, 100, "Signature"))], anchor("", "2.3")),
    # The property is not there: the default one again.
    "missing-property.pdf": document([words((400, 80, "Signature"))], anchor("1 2 30 10", name="Other")),
    # A property that is no string.
    "property-not-text.pdf": document([words((72, 100, "Signature"))],
                                      json.dumps({"AnchorVer": "2.4", "MrvAnchor": [1, 2, 30, 10]})),
    # Keywords of old documents: no JSON.
    "legacy-keywords.pdf": document([words((72, 100, "Signature"))], "contract, invoice, 2026"),
    # JSON that is no object, and JSON nested deeper than the reader takes.
    "json-array.pdf": document([words((72, 100, "Signature"))], '["MrvAnchor", "0 0 50 10"]'),
    "json-deep.pdf": document([words((72, 100, "Signature"))],
                              '{"MrvAnchor": "0 0 50 10", "x": ' + "[" * 70 + "]" * 70 + "}"),
    # Keywords and the consumed list as UTF-16 text with a name in another script.
    "utf16-keywords.pdf": document(
        [FILLER + b" " + words((200, 150, "PODPIS2"))],
        anchor("PODPIS 5 5 60 15", name="Podpis_č", MrvAnchor="PODPIS 5 5 60 15", poznámka="žluťoučký kůň"),
        consumed="PODPIS1", utf16=True),
    # Numbers of every form the property reads, and an unknown version.
    "numbers.pdf": document([words((72, 100, "Signature"))], anchor("\t-15 .5 3. 7.25 99", "3.0")),
    # The word on a turned page with a crop box and a user unit.
    "rotated-90.pdf": document([words((300, 400, "Signature"))], anchor("0 0 50 10", None),
                               page_extra=b" /Rotate 90 /CropBox [10 20 585 822] /UserUnit 2"),
    "rotated-270.pdf": document([words((300, 400, "SIG1"))], anchor("SIG 0 0 50 10"),
                                page_extra=b" /Rotate -90 /CropBox [585 822 10 20]"),
    # The word in a TJ array with kerning, and as hex string, under a text matrix.
    "tj-array.pdf": document([FILLER, b"BT /F1 10 Tf 1 0 0 1 150 300 Tm [(Sig) -20 (nature)] TJ ET"
                              b" BT /F1 10 Tf 2 0 0 2 100 100 Tm <5369676E6174757265> Tj ET"],
                             anchor("5 5 50 10", None)),
    # The word only on the first of three pages: not found.
    "not-found.pdf": document([words((72, 100, "Signature")), FILLER, FILLER], anchor("0 0 50 10", None)),
    # A box that does not fit the page.
    "too-large.pdf": document([words((72, 100, "Signature"))], anchor("0 0 5000 5000", None)),
}


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for name, pdf in SEEDS.items():
        # The target reads its choice from the last byte: a CR picks PAdES-Basic and the name
        # "Podpis_č".
        if name == "utf16-keywords.pdf":
            pdf = pdf[:-1] + b"\r"
        with open(os.path.join(out, name), "wb") as file:
            file.write(pdf)


if __name__ == "__main__":
    main(sys.argv)
