#!/usr/bin/env python3
"""Cuts a TrueType font down to the glyphs of a few characters, for fuzz seeds small enough to
mutate: the glyphs (and the parts of composite ones) are renumbered from 0; cmap becomes one
format 4 subtable, Unicode (3,1) or with --symbol the symbol encoding (3,0) at U+F000 plus the
code; kerning pairs (kern format 0) and the family and style names are kept; hinting, layout
and glyph-name tables are dropped.

Usage: font_subset.py [--symbol] <font.ttf> <characters> <out.ttf>
"""
import struct
import sys

KEPT_TABLES = {b"head", b"hhea", b"maxp", b"OS/2", b"cmap", b"hmtx", b"loca", b"glyf", b"post", b"name", b"kern"}
NAME_IDS = {1, 2, 3, 4, 5, 6}


def tables_of(font):
    count = struct.unpack_from(">H", font, 4)[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        tables[tag] = font[offset : offset + length]
    return tables


def unicode_map(cmap):
    """Character code to glyph of the font's Windows Unicode (3,1) format 4 subtable."""
    count = struct.unpack_from(">H", cmap, 2)[0]
    for i in range(count):
        platform, encoding, offset = struct.unpack_from(">HHI", cmap, 4 + 8 * i)
        if (platform, encoding) == (3, 1) and struct.unpack_from(">H", cmap, offset)[0] == 4:
            break
    else:
        raise SystemExit("no (3,1) format 4 cmap")
    segments = struct.unpack_from(">H", cmap, offset + 6)[0] // 2
    ends = offset + 14
    starts = ends + 2 * segments + 2
    deltas = starts + 2 * segments
    ranges = deltas + 2 * segments
    mapping = {}
    for s in range(segments):
        end, start = struct.unpack_from(">H", cmap, ends + 2 * s)[0], struct.unpack_from(">H", cmap, starts + 2 * s)[0]
        delta, range_offset = struct.unpack_from(">hH", cmap, deltas + 2 * s)[0], struct.unpack_from(
            ">H", cmap, ranges + 2 * s
        )[0]
        for code in range(start, end + 1):
            if range_offset == 0:
                glyph = (code + delta) & 0xFFFF
            else:
                at = ranges + 2 * s + range_offset + 2 * (code - start)
                glyph = struct.unpack_from(">H", cmap, at)[0]
                glyph = (glyph + delta) & 0xFFFF if glyph else 0
            if glyph:
                mapping[code] = glyph
    return mapping


def glyph_data(tables, glyph):
    long_offsets = struct.unpack_from(">h", tables[b"head"], 50)[0] == 1
    loca = tables[b"loca"]
    if long_offsets:
        start, end = struct.unpack_from(">II", loca, 4 * glyph)
    else:
        start, end = (2 * v for v in struct.unpack_from(">HH", loca, 2 * glyph))
    return tables[b"glyf"][start:end]


def components(data):
    """(offset of the glyph index, glyph) of each part of a composite glyph."""
    if len(data) < 10 or struct.unpack_from(">h", data, 0)[0] >= 0:
        return []
    parts = []
    at = 10
    while True:
        flags, glyph = struct.unpack_from(">HH", data, at)
        parts.append((at + 2, glyph))
        at += 4 + (4 if flags & 0x0001 else 2)
        at += 8 if flags & 0x0080 else 4 if flags & 0x0040 else 2 if flags & 0x0008 else 0
        if not flags & 0x0020:
            return parts


def pad(data, to=4):
    return data + b"\0" * (-len(data) % to)


def format4(pairs):
    """A format 4 subtable with one segment per code."""
    codes = sorted(pairs) + [0xFFFF]
    count = len(codes)
    search = 2 ** (count.bit_length() - 1)
    head = struct.pack(">HHHHHHH", 4, 0, 0, 2 * count, 2 * search, search.bit_length() - 1, 2 * count - 2 * search)
    ends = b"".join(struct.pack(">H", c) for c in codes)
    deltas = b"".join(struct.pack(">H", (pairs.get(c, 0) - c) & 0xFFFF) for c in codes)
    body = head + ends + b"\0\0" + ends + deltas + b"\0\0" * count
    return body[:2] + struct.pack(">H", len(body)) + body[4:]


def kern(table, remap):
    if table is None or len(table) < 18:
        return None
    version, count = struct.unpack_from(">HH", table, 0)
    length, coverage = struct.unpack_from(">HH", table, 6)
    if version != 0 or count < 1 or coverage >> 8 != 0:
        return None
    pairs_count = struct.unpack_from(">H", table, 10)[0]
    pairs = []
    for i in range(pairs_count):
        left, right, value = struct.unpack_from(">HHh", table, 18 + 6 * i)
        if left in remap and right in remap:
            pairs.append((remap[left], remap[right], value))
    if not pairs:
        return None
    pairs.sort()
    search = 2 ** (len(pairs).bit_length() - 1)
    body = struct.pack(">HHHH", len(pairs), 6 * search, search.bit_length() - 1, 6 * (len(pairs) - search))
    body += b"".join(struct.pack(">HHh", *p) for p in pairs)
    return struct.pack(">HHHHH", 0, 1, 0, 6 + len(body), coverage) + body


def names(table):
    count, storage = struct.unpack_from(">HH", table, 2)
    records, strings = [], b""
    for i in range(count):
        platform, encoding, language, name_id, length, offset = struct.unpack_from(">6H", table, 6 + 12 * i)
        if name_id in NAME_IDS:
            text = table[storage + offset : storage + offset + length]
            records.append(struct.pack(">6H", platform, encoding, language, name_id, length, len(strings)))
            strings += text
    return struct.pack(">HHH", 0, len(records), 6 + 12 * len(records)) + b"".join(records) + strings


def checksum(data):
    data = pad(data)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def subset(font, characters, symbol):
    tables = tables_of(font)
    mapping = unicode_map(tables[b"cmap"])
    wanted = [0]
    for character in characters:
        glyph = mapping.get(ord(character))
        if glyph and glyph not in wanted:
            wanted.append(glyph)
    # Parts of composite glyphs come along.
    for glyph in wanted:
        for _, part in components(glyph_data(tables, glyph)):
            if part not in wanted:
                wanted.append(part)
    remap = {old: new for new, old in enumerate(wanted)}

    metrics_count = struct.unpack_from(">H", tables[b"hhea"], 34)[0]
    hmtx = tables[b"hmtx"]
    glyf, loca, metrics = b"", [], b""
    for old in wanted:
        data = bytearray(glyph_data(tables, old))
        for at, part in components(bytes(data)):
            struct.pack_into(">H", data, at, remap[part])
        loca.append(len(glyf))
        glyf += pad(bytes(data))
        width_at = min(old, metrics_count - 1)
        width = struct.unpack_from(">H", hmtx, 4 * width_at)[0]
        if old < metrics_count:
            bearing = struct.unpack_from(">h", hmtx, 4 * old + 2)[0]
        else:
            bearing = struct.unpack_from(">h", hmtx, 4 * metrics_count + 2 * (old - metrics_count))[0]
        metrics += struct.pack(">Hh", width, bearing)
    loca.append(len(glyf))

    out = {}
    head = bytearray(tables[b"head"])
    struct.pack_into(">I", head, 8, 0)
    struct.pack_into(">h", head, 50, 1)  # long offsets
    out[b"head"] = head
    hhea = bytearray(tables[b"hhea"])
    struct.pack_into(">H", hhea, 34, len(wanted))
    out[b"hhea"] = bytes(hhea)
    maxp = bytearray(tables[b"maxp"])
    struct.pack_into(">H", maxp, 4, len(wanted))
    out[b"maxp"] = bytes(maxp)
    out[b"OS/2"] = tables[b"OS/2"]
    out[b"hmtx"] = metrics
    out[b"glyf"] = glyf
    out[b"loca"] = b"".join(struct.pack(">I", offset) for offset in loca)
    out[b"post"] = struct.pack(">I", 0x00030000) + tables[b"post"][4:32]
    out[b"name"] = names(tables[b"name"])
    pairs = {}
    for character in characters:
        glyph = mapping.get(ord(character))
        if glyph:
            pairs[(0xF000 | (ord(character) & 0xFF)) if symbol else ord(character)] = remap[glyph]
    subtable = format4(pairs)
    out[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 0 if symbol else 1, 12) + subtable
    kerning = kern(tables.get(b"kern"), remap)
    if kerning:
        out[b"kern"] = kerning
    assert set(out) <= KEPT_TABLES

    tags = sorted(out)
    search = 2 ** (len(tags).bit_length() - 1)
    header = struct.pack(">IHHHH", 0x00010000, len(tags), 16 * search, search.bit_length() - 1, 16 * (len(tags) - search))
    offset = len(header) + 16 * len(tags)
    directory, body = b"", b""
    for tag in tags:
        data = bytes(out[tag])
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += pad(data)
    result = bytearray(header + directory + body)
    head_at = offset + sum(len(pad(bytes(out[t]))) for t in tags[: tags.index(b"head")])
    struct.pack_into(">I", result, head_at + 8, (0xB1B0AFBA - checksum(bytes(result))) & 0xFFFFFFFF)
    return bytes(result)


def main(args):
    symbol = args[:1] == ["--symbol"]
    if symbol:
        args = args[1:]
    if len(args) != 3:
        raise SystemExit(__doc__)
    with open(args[0], "rb") as source:
        font = source.read()
    with open(args[2], "wb") as out:
        out.write(subset(font, args[1], symbol))


if __name__ == "__main__":
    main(sys.argv[1:])
