#!/usr/bin/env python3
"""Small images of every kind the appearance image decoders take, the seeds of pades_image.

image_seeds.py <out folder>
    PNG (written here with zlib): grey at bit depths 1, 2, 4, 8 and 16, grey with alpha, RGB
    and RGBA at 8 and 16 bits, palettes at 1, 2, 4 and 8 bits, transparency chunks, Adam7
    interlacing, every row filter. JPEG (cjpeg of libjpeg-turbo-progs, and a CMYK one written
    here): grey, YCbCr at two samplings, RGB, progressive, arithmetic coding, restart
    markers. GIF (gifbuild of giflib-tools): global and local colour maps of 2 to 256
    colours, with and without a transparent colour, interlaced, more than one frame.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# ---- PNG ----

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def sample(x, y, channel, depth):
    """A pattern that differs along both axes and between channels."""
    return (x * 7 + y * 13 + channel * 29 + x * y) % (1 << depth)


def pack_row(values, depth):
    """Samples of one row as bytes: packed from the high bits below 8, big-endian at 16."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    out = bytearray()
    per_byte = 8 // depth
    for start in range(0, len(values), per_byte):
        byte = 0
        group = values[start:start + per_byte]
        for index, value in enumerate(group):
            byte |= value << (8 - depth * (index + 1))
        out.append(byte)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(row, prior, kind, bpp):
    """One scanline with its filter byte (PNG filter method 0)."""
    out = bytearray([kind])
    for i, value in enumerate(row):
        left = row[i - bpp] if i >= bpp else 0
        up = prior[i] if prior else 0
        upper_left = prior[i - bpp] if prior and i >= bpp else 0
        predictor = [0, left, up, (left + up) // 2, paeth(left, up, upper_left)][kind]
        out.append((value - predictor) & 0xFF)
    return bytes(out)


def scanlines(points, width, color_type, depth):
    """Filtered rows of the pixels (x, y) given row by row, each row with the next filter."""
    channels = CHANNELS[color_type]
    bpp = max(1, channels * depth // 8)
    out = bytearray()
    prior = None
    for number, row_points in enumerate(points):
        values = [sample(x, y, c, depth) for x, y in row_points for c in range(channels)]
        row = pack_row(values, depth)
        out += filtered(row, prior, number % 5, bpp)
        prior = row
    return bytes(out)


def png(width, height, color_type, depth, interlaced=False, palette=0, trns=None, split=False):
    header = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlaced else 0)
    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            rows = [[(x, y) for x in range(x0, width, dx)] for y in range(y0, height, dy)]
            if rows and rows[0]:
                raw += scanlines(rows, len(rows[0]), color_type, depth)
    else:
        raw = scanlines([[(x, y) for x in range(width)] for y in range(height)], width, color_type, depth)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    if palette:
        out += chunk(b"PLTE", bytes((i * 37 + c * 91) % 256 for i in range(palette) for c in range(3)))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    data = zlib.compress(raw, 9)
    parts = [data[:len(data) // 2], data[len(data) // 2:]] if split else [data]
    for part in parts:
        out += chunk(b"IDAT", part)
    return out + chunk(b"IEND", b"")


def pngs():
    w, h = 13, 7  # odd sizes leave Adam7 passes partly empty
    seeds = {}
    for depth in (1, 2, 4, 8, 16):
        seeds["grey-%d.png" % depth] = png(w, h, 0, depth)
    seeds["grey-16-interlaced.png"] = png(w, h, 0, 16, interlaced=True)
    seeds["grey-2-interlaced.png"] = png(w, h, 0, 2, interlaced=True)
    seeds["grey-8-trns.png"] = png(w, h, 0, 8, trns=struct.pack(">H", 13))
    seeds["grey-alpha-8.png"] = png(w, h, 4, 8)
    seeds["grey-alpha-16-interlaced.png"] = png(w, h, 4, 16, interlaced=True)
    seeds["rgb-8.png"] = png(w, h, 2, 8, split=True)
    seeds["rgb-16.png"] = png(w, h, 2, 16)
    seeds["rgb-8-trns.png"] = png(w, h, 2, 8, trns=struct.pack(">HHH", 7, 13, 29))
    seeds["rgb-8-interlaced.png"] = png(w, h, 2, 8, interlaced=True)
    seeds["rgba-8.png"] = png(w, h, 6, 8)
    seeds["rgba-16.png"] = png(w, h, 6, 16)
    seeds["rgba-8-interlaced.png"] = png(w, h, 6, 8, interlaced=True)
    for depth in (1, 2, 4, 8):
        seeds["palette-%d.png" % depth] = png(w, h, 3, depth, palette=1 << depth)
    seeds["palette-4-trns.png"] = png(w, h, 3, 4, palette=16, trns=bytes([0, 128, 255, 64]))
    seeds["palette-8-trns-opaque.png"] = png(w, h, 3, 8, palette=256, trns=bytes([255] * 8))
    seeds["palette-8-interlaced.png"] = png(w, h, 3, 8, palette=256, interlaced=True)
    return seeds


# ---- JPEG ----

def netpbm(width, height, channels):
    """A binary PGM (1 channel) or PPM (3 channels) of the sample pattern."""
    magic = b"P5" if channels == 1 else b"P6"
    pixels = bytes(sample(x, y, c, 8) for y in range(height) for x in range(width) for c in range(channels))
    return b"%s\n%d %d\n255\n" % (magic, width, height) + pixels


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


def cmyk_jpeg(width, height):
    """A baseline CMYK JPEG with Adobe's marker (no colour transform). Every block holds a DC
    difference of 0 and then the end of block, each coded by a one-code Huffman table."""
    quant = segment(0xDB, b"\x00" + bytes([1] * 64))
    frame = segment(0xC0, struct.pack(">BHHB", 8, height, width, 4) +
                    b"".join(struct.pack(">BBB", i + 1, 0x11, 0) for i in range(4)))
    one_code = struct.pack("B", 1) + bytes(15) + b"\x00"  # one code of length 1, symbol 0
    tables = segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    scan = segment(0xDA, struct.pack("B", 4) + b"".join(struct.pack(">BB", i + 1, 0x00) for i in range(4)) +
                   b"\x00\x3F\x00")
    blocks = ((width + 7) // 8) * ((height + 7) // 8) * 4
    bits = "00" * blocks
    bits += "1" * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)).replace(b"\xff", b"\xff\x00")
    adobe = segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    return b"\xff\xd8" + adobe + quant + frame + tables + scan + data + b"\xff\xd9"


JPEG_VARIANTS = {
    "grey.jpg": (1, []),
    "grey-progressive.jpg": (1, ["-progressive"]),
    "ycbcr-420.jpg": (3, []),
    "ycbcr-444.jpg": (3, ["-sample", "1x1"]),
    "ycbcr-progressive.jpg": (3, ["-progressive"]),
    "ycbcr-arithmetic.jpg": (3, ["-arithmetic"]),
    "ycbcr-restart.jpg": (3, ["-restart", "1B", "-optimize"]),
    "rgb.jpg": (3, ["-rgb"]),
}


def jpegs(work):
    seeds = {}
    width, height = 20, 12  # not whole blocks nor whole sampling units
    for name, (channels, options) in JPEG_VARIANTS.items():
        source = os.path.join(work, "in.pnm")
        with open(source, "wb") as file:
            file.write(netpbm(width, height, channels))
        seeds[name] = subprocess.run(["cjpeg", "-quality", "80"] + options + [source], check=True,
                                     stdout=subprocess.PIPE).stdout
    seeds["cmyk.jpg"] = cmyk_jpeg(width, height)
    return seeds


# ---- GIF ----

def gif_map(colors):
    return "".join("\trgb %d %d %d\n" % ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256) for i in range(colors))


def gif_image(width, height, colors, interlaced=False, transparent=None, local_map=False, left=0, top=0):
    """One image of a gifbuild description, rows in hex pairs of colour indexes."""
    text = ""
    if transparent is not None:
        text += "graphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 0\n" \
                "\ttransparent index %d\nend\n" % transparent
    text += "image\nimage left %d\nimage top %d\n" % (left, top)
    if interlaced:
        text += "image interlaced\n"
    if local_map:
        text += "image map\n" + gif_map(colors) + "end\n"
    text += "image bits %d by %d hex\n" % (width, height)
    for y in range(height):
        text += "".join("%02x" % ((x * 3 + y * 5) % colors) for x in range(width)) + "\n"
    return text


def gif_spec(width, height, colors, images, global_map=True, comment=False):
    text = "screen width %d\nscreen height %d\nscreen colors %d\nscreen background 0\n" % (width, height, colors)
    if global_map:
        text += "screen map\n" + gif_map(colors) + "end\n"
    if comment:
        text += "comment\nseed\nend\n"
    return text + "".join(images)


def gifs():
    w, h = 11, 9
    return {
        "plain.gif": gif_spec(w, h, 4, [gif_image(w, h, 4)]),
        "two-colours.gif": gif_spec(w, h, 2, [gif_image(w, h, 2)]),
        "transparent.gif": gif_spec(w, h, 16, [gif_image(w, h, 16, transparent=3)]),
        "interlaced.gif": gif_spec(w, h, 16, [gif_image(w, h, 16, interlaced=True)]),
        "interlaced-transparent.gif": gif_spec(w, h, 256, [gif_image(w, h, 256, interlaced=True, transparent=0)]),
        "local-map.gif": gif_spec(w, h, 8, [gif_image(w, h, 8, local_map=True)], global_map=False),
        "offset-frames.gif": gif_spec(w + 4, h + 4, 4, [gif_image(w, h, 4, left=2, top=3),
                                                        gif_image(4, 4, 4, transparent=1)], comment=True),
    }


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        seeds = pngs()
        seeds.update(jpegs(work))
        for name, spec in gifs().items():
            seeds[name] = subprocess.run(["gifbuild"], input=spec.encode(), check=True,
                                         stdout=subprocess.PIPE).stdout
    for name, data in seeds.items():
        if not data:
            sys.exit("no bytes for " + name)
        with open(os.path.join(out, name), "wb") as file:
            file.write(data)


if __name__ == "__main__":
    main(sys.argv)
