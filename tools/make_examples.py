#!/usr/bin/env python3
"""Write the example sprites in examples/ (standard library only).

Every image is computed from integer maths, so each run writes the same bytes.
Run from anywhere: python3 tools/make_examples.py
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(rows, colour_type, extra=b""):
    """rows: list of bytes objects, one per scanline, already packed."""
    h, bpp = len(rows), {6: 4, 3: 1}[colour_type]
    w = len(rows[0]) // bpp
    raw = b"".join(b"\0" + r for r in rows)  # filter type 0 on every row
    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rgba_png(w, h, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    return png([bytes(c for x in range(w) for c in pixel(x, y)) for y in range(h)], 6)


def bmp24(w, h, pixel):
    """Uncompressed 24-bit BMP, bottom-up, rows padded to 4 bytes."""
    pad = b"\0" * (-w * 3 % 4)
    rows = [bytes(c for x in range(w) for c in reversed(pixel(x, y))) + pad
            for y in reversed(range(h))]  # stored bottom row first, BGR order
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    return head + info + data


def clamp(v):
    return max(0, min(255, int(v)))


# disc.png, 24x24 RGBA: round sprite on a fully transparent background with a
# one-pixel anti-aliased rim, so both a = 0 and in-between alpha must survive.
def disc(x, y):
    d = ((x - 11.5) ** 2 + (y - 11.5) ** 2) ** 0.5
    a = clamp((11 - d) * 255)
    return (220, 40 + 6 * y, 40, a) if a else (0, 0, 0, 0)


# gem.png, 28x20 RGBA: wider than tall (must stay unrotated); a diamond whose
# alpha fades smoothly towards its edges, i.e. mostly partial transparency.
def gem(x, y):
    t = abs(x - 13.5) / 14 + abs(y - 9.5) / 10
    if t >= 1:
        return (0, 0, 0, 0)
    return (40 + 4 * x, 200 - 6 * y, 230, clamp((1 - t) * 2 * 255))


# sword.png, 12x40 RGBA: taller than wide, so the packer turns it; the hilt is
# at the bottom and coloured differently so a wrong turn direction is visible.
def sword(x, y):
    if y < 26 and 4 <= x <= 7 and (y > 2 or 5 <= x <= 6):
        return (200, 200, 215 - 2 * y, 255)          # blade with a point
    if 26 <= y <= 28:
        return (180, 140, 30, 255)                   # cross-guard
    if 29 <= y <= 37 and 5 <= x <= 6:
        return (110, 60, 20, 255)                    # grip
    if y >= 38 and 4 <= x <= 7:
        return (180, 140, 30, 255)                   # pommel
    return (0, 0, 0, 0)


# tile.png, 32x32 RGBA, fully opaque: the square case, and a brick pattern
# whose seams show any off-by-one in row or column copying.
def tile(x, y):
    row = y // 8
    mortar = y % 8 == 7 or (x + 8 * (row % 2)) % 16 == 15
    return (200, 190, 170, 255) if mortar else (150 + 3 * row, 60, 40 + row, 255)


# heart.png, 16x16 palette PNG: index 0 is the only transparent entry (tRNS),
# so palette expansion and tRNS lookup are exercised together.
HEART = [
    "................",
    "..1111....1111..",
    ".122221..122221.",
    "1233222112222221",
    "1233222222222221",
    "1232222222222221",
    "1222222222222221",
    ".12222222222221.",
    "..122222222221..",
    "...1222222221...",
    "....12222221....",
    ".....122221.....",
    "......1221......",
    ".......11.......",
    "................",
    "................",
]


def heart_png():
    palette = bytes([0, 0, 0, 60, 10, 20, 220, 30, 60, 255, 190, 200])
    rows = [bytes(0 if c == "." else int(c) for c in line) for line in HEART]
    extra = chunk(b"PLTE", palette) + chunk(b"tRNS", b"\0")  # later entries default to opaque
    return png(rows, 3, extra)


# flag.bmp, 13x10 24-bit BMP: 13 * 3 = 39 bytes per row needs one pad byte, and
# the red top stripe lands last in the file, so flipped or unpadded rows show.
def flag(x, y):
    if y < 2:
        return (230, 30, 30)
    return (255, 255, 255) if (x // 3 + (y - 2) // 2) % 2 else (30, 60, 200)


def main():
    files = {
        "disc.png": rgba_png(24, 24, disc),
        "gem.png": rgba_png(28, 20, gem),
        "sword.png": rgba_png(12, 40, sword),
        "tile.png": rgba_png(32, 32, tile),
        "heart.png": heart_png(),
        "flag.bmp": bmp24(13, 10, flag),
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"examples/{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
