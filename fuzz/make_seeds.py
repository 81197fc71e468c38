#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/. Run from anywhere; the outputs are committed."""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, extra=(), interlace=0):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\x00" + r for r in rows)
    body = chunk(b"IHDR", ihdr)
    for kind, data in extra:
        body += chunk(kind, data)
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def bmp(width, height, bits, rows_top_down, palette=b""):
    stride = (width * bits // 8 + 3) & ~3
    pixels = b"".join(r.ljust(stride, b"\x00") for r in reversed(rows_top_down))
    colours = len(palette) // 4
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, colours, 0)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


def images():
    write("fuzz_image", "gray8.png", png(3, 2, 8, 0, [b"\x00\x80\xff", b"\x10\x20\x30"]))
    write("fuzz_image", "gray1.png", png(3, 2, 1, 0, [b"\xa0", b"\x40"]))
    write("fuzz_image", "rgb8.png", png(3, 2, 8, 2, [b"\xff\x00\x00\x00\xff\x00\x00\x00\xff", b"\x01\x02\x03" * 3]))
    write("fuzz_image", "rgb16.png", png(2, 1, 16, 2, [b"\x12\x34" * 6]))
    write("fuzz_image", "palette.png",
          png(3, 2, 8, 3, [b"\x00\x01\x02", b"\x02\x01\x00"],
              extra=[(b"PLTE", b"\xff\x00\x00\x00\xff\x00\x00\x00\xff"), (b"tRNS", b"\x00\x80")]))
    write("fuzz_image", "palette4.png",
          png(3, 2, 4, 3, [b"\x01\x20", b"\x12\x00"], extra=[(b"PLTE", b"\x00\x00\x00\xff\xff\xff\x80\x80\x80")]))
    write("fuzz_image", "grayalpha.png", png(3, 2, 8, 4, [b"\x00\xff\x80\x80\xff\x00", b"\x11\x22\x33\x44\x55\x66"]))
    rgba = png(3, 2, 8, 6, [bytes(range(12)), bytes(range(12, 24))])
    write("fuzz_image", "rgba.png", rgba)
    write("fuzz_image", "gray-trns.png", png(2, 2, 8, 0, [b"\x00\x07", b"\x07\x00"], extra=[(b"tRNS", b"\x00\x07")]))
    write("fuzz_image", "interlaced.png", png(1, 1, 8, 6, [b"\x10\x20\x30\x40"], interlace=1))
    write("fuzz_image", "truncated.png", rgba[: len(rgba) - 20])
    write("fuzz_image", "rgb24.bmp", bmp(3, 2, 24, [b"\x00\x00\xff\x00\xff\x00\xff\x00\x00", b"\x10\x20\x30" * 3]))
    palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(0, 256, 64))
    write("fuzz_image", "pal8.bmp", bmp(3, 2, 8, [b"\x00\x01\x02", b"\x03\x02\x01"], palette))


def packing():
    def rec(w, h, pad, rotated=0, placed=0):
        return struct.pack("<HHBBB", w, h, pad + 3, rotated | (6 if placed else 0), 0)

    write("fuzz_packing", "atlas-mixed", b"\x01" + rec(10, 20, 1) + rec(30, 5, 0) + rec(7, 7, 2, 1) + rec(0, 4, 0))
    write("fuzz_packing", "atlas-norotate", b"\x00" + b"".join(rec(5 + k, 12 - k, 1) for k in range(10)))
    write("fuzz_packing", "atlas-negative-padding", b"\x01" + rec(3, 9, -3) + rec(8, 8, -1) + rec(1, 1, -2))
    write("fuzz_packing", "atlas-equal", b"\x00" + rec(16, 16, 0) * 9)
    write("fuzz_packing", "direct-unsorted",
          b"\x03" + struct.pack("<HH", 48 + 8, 40 + 8) + rec(4, 9, 0) + rec(20, 3, 1, 1) + rec(9, 9, 0, 0, 1) + rec(12, 12, 0))
    write("fuzz_packing", "direct-sorted-tight",
          b"\x06" + struct.pack("<HH", 20 + 8, 20 + 8) + rec(10, 10, 0) * 4 + rec(1, 1, 0))
    write("fuzz_packing", "direct-empty-area", b"\x03" + struct.pack("<HH", 8, 3) + rec(0, 0, 0) + rec(2, 2, 0))


def options():
    write("fuzz_options", "padding", b"-p\x003\x00sprites")
    write("fuzz_options", "long-forms", b"--P=-2\x00--n\x00-V\x00assets/ui/")
    write("fuzz_options", "attached", b"-p7\x00-n\x00-n\x00dir")
    write("fuzz_options", "dashdash", b"-v\x00--\x00-p\x00x")
    write("fuzz_options", "missing-value", b"-p")
    write("fuzz_options", "unknown", b"-q\x00c:\\sprites\\")
    write("fuzz_options", "int-max", b"2147483647")
    write("fuzz_options", "int-min", b"-2147483648")
    write("fuzz_options", "int-over", b"+000002147483648")


if __name__ == "__main__":
    images()
    packing()
    options()
