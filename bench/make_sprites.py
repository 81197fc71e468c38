#!/usr/bin/env python3
"""Write the sprite sets of the whole-process benchmark (standard library only).

    python3 bench/make_sprites.py [--out DIR] [--scale S] COUNT...

Each COUNT gets DIR/spritesCOUNT/ (with --scale S above 1: DIR/spritesCOUNTxS/, every image S
times as wide and as tall, so that 10,000 of them fill one 8192² page) (default DIR: $VORPAK_BENCH_DATA, else build-bench-data/ at
the top of the checkout, which git ignores) and a manifest DIR/spritesCOUNT.json beside it. A set
whose manifest names this generator's version is kept as it is; any other is written anew, into
a scratch folder renamed into place when complete, so an interrupted run leaves no half set.

The mix is what game atlases hold: mostly 8-32 px icons, many 24-96 px sprites, some 64-256 px
pieces and a few long thin strips (4-24 by 80-300, either way round). Most are RGBA PNGs (colour
type 6), some palette or RGB PNGs, some 24-bit BMPs; each is a shape on a transparent ground
(BMPs, which have no alpha, on a flat one), and a few are noise, which compresses badly.

Image k is drawn from its own seed, so it is the same file in every set and a smaller set is
the first COUNT images of a larger one. Names are distinct (the index is in them).
"""
import argparse
import json
import os
import random
import shutil
import struct
import sys
import zlib

VERSION = 1  # raise when the images change, so cached sets are written anew


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, rows, level, extra=b""):
    """rows: packed scanlines without their filter byte; every row gets filter 0."""
    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
            + chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))


def bmp24(width, height, rows):
    """rows: top to bottom, BGR already; stored bottom-up with rows padded to 4 bytes."""
    pad = b"\0" * (-width * 3 % 4)
    data = b"".join(r + pad for r in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    return head + info + data


def spans(shape, width, height, margin_x, margin_y):
    """The [x0, x1) run the shape covers on each row; (0, 0) for an empty row."""
    inner_w, inner_h = width - 2 * margin_x, height - 2 * margin_y
    cx, cy = (width - 1) / 2, (height - 1) / 2
    out = []
    for y in range(height):
        if y < margin_y or y >= height - margin_y:
            out.append((0, 0))
            continue
        t = abs(y - cy) / max(inner_h / 2, 0.5)  # 0 in the middle, about 1 at the edge
        if shape == "ellipse":
            half = inner_w / 2 * max(0.0, 1 - t * t) ** 0.5
        elif shape == "diamond":
            half = inner_w / 2 * max(0.0, 1 - t)
        else:  # rounded box: corners cut in the outer sixth
            half = inner_w / 2 - max(0.0, t - 5 / 6) * inner_w * 1.5
        half = max(half, 0.5)
        x0 = max(margin_x, int(round(cx - half + 0.5)))
        x1 = min(width - margin_x, int(round(cx + half + 0.5)))
        out.append((x0, x1) if x1 > x0 else (0, 0))
    return out


def shade_tables(rng, bands, amplitude):
    """Per band and channel, a byte table mapping noise bytes to a shaded colour."""
    base = [rng.randrange(30, 226) for _ in range(3)]
    tables = []
    for j in range(bands):
        light = 0.7 + 0.6 * j / max(bands - 1, 1)
        channels = []
        for c in range(3):
            centre = base[c] * light
            steps = bytes(max(0, min(255, int(centre + d - amplitude // 2))) for d in range(amplitude))
            channels.append(steps * (256 // amplitude))  # byte v -> steps[v % amplitude]
        tables.append(channels)
    return tables


def interleave(channels, n):
    out = bytearray(len(channels) * n)
    for c, data in enumerate(channels):
        out[c::len(channels)] = data
    return out


def make_image(k, scale=1):
    """Image k: (file name, file bytes, kind, format, pixel count)."""
    rng = random.Random(0x5EED0000 + k)
    r = rng.random()
    if r < 0.65:
        kind = "icon"
        width = rng.randint(8, 32)
        height = width if rng.random() < 0.7 else rng.randint(8, 32)
    elif r < 0.93:
        kind = "sprite"  # sizes lean towards the small end, as they do in practice
        width = 24 + int(72 * rng.random() ** 2.5)
        height = 24 + int(72 * rng.random() ** 2.5)
    elif r < 0.98:
        kind = "strip"
        width, height = rng.randint(4, 24), rng.randint(80, 300)
        if rng.random() < 0.5:
            width, height = height, width
    else:
        kind = "large"
        width = 64 + int(192 * rng.random() ** 2)
        height = 64 + int(192 * rng.random() ** 2)
    width, height = width * scale, height * scale

    f = rng.random()
    fmt = "rgba" if f < 0.76 else "palette" if f < 0.86 else "rgb" if f < 0.92 else "bmp"
    noisy = rng.random() < 0.05
    shape = rng.choice(("ellipse", "diamond", "box", "box"))
    margin_x = min(rng.randint(0, 4), (width - 1) // 2)
    margin_y = min(rng.randint(0, 4), (height - 1) // 2)
    runs = spans(shape, width, height, margin_x, margin_y)

    bands = rng.randint(2, 8)
    tables = shade_tables(rng, bands, rng.choice((2, 4, 8)))
    # Texture rows are slices of one noise pool at random offsets: rows repeat in parts,
    # as drawn sprites do, without being copies of each other.
    pool = rng.randbytes(2 * width + 64)
    background = bytes(rng.randrange(256) for _ in range(3))

    index_tables = [bytes(range(1 + j * 8, 9 + j * 8)) * 32 for j in range(bands)]  # v -> 1 + 8j + v % 8
    noise_indices = bytes(range(1, 256)) + b"\1"
    rows = []
    for y, (x0, x1) in enumerate(runs):
        n = x1 - x0
        band = y * bands // height
        if noisy:
            texture = rng.randbytes(n)
        else:
            at = rng.randrange(len(pool) - n + 1)
            texture = pool[at:at + n]
        if fmt == "palette":
            # Index 0 is transparent; each band owns eight entries.
            inside = texture.translate(noise_indices if noisy else index_tables[band])
            rows.append(bytes(x0) + inside + bytes(width - x1))
            continue
        rgb = [rng.randbytes(n) for _ in range(3)] if noisy else [texture.translate(t) for t in tables[band]]
        if fmt == "rgba":
            alpha = bytearray(b"\xff" * n)
            if n >= 3 and not noisy:  # a soft rim
                alpha[0] = alpha[-1] = rng.randrange(64, 200)
            rows.append(bytes(4 * x0) + interleave(rgb + [alpha], n) + bytes(4 * (width - x1)))
        elif fmt == "rgb":
            rows.append(background * x0 + interleave(rgb, n) + background * (width - x1))
        else:
            bgr = background[::-1]
            rows.append(bgr * x0 + interleave(rgb[::-1], n) + bgr * (width - x1))

    level = rng.choice((6, 6, 9))
    if fmt == "rgba":
        data = png(width, height, 6, rows, level)
    elif fmt == "palette":
        entries = bytearray(3)  # entry 0, transparent
        for j in range(bands):
            for v in range(8):
                entries += bytes(tables[j][c][v] for c in range(3))
        if noisy:
            entries = bytearray(3) + rng.randbytes(3 * 255)
        trns = chunk(b"tRNS", b"\0")
        data = png(width, height, 3, rows, level, chunk(b"PLTE", bytes(entries)) + trns)
    elif fmt == "rgb":
        # Half of them key out the ground with tRNS, as converted sprites do; half keep it.
        key = chunk(b"tRNS", struct.pack(">HHH", *background)) if rng.random() < 0.5 else b""
        data = png(width, height, 2, rows, level, key)
    else:
        data = bmp24(width, height, rows)

    name = "%s_%06d.%s" % (kind, k, "bmp" if fmt == "bmp" else "png")
    return name, data, kind, fmt + ("/noisy" if noisy else ""), width * height


def write_set(out, count, scale=1):
    final = os.path.join(out, "sprites%d" % count + ("x%d" % scale if scale > 1 else ""))
    manifest = final + ".json"
    try:
        with open(manifest) as f:
            if json.load(f).get("version") == VERSION and os.path.isdir(final):
                return final
    except (OSError, ValueError):
        pass
    print("writing %d sprites into %s" % (count, final), file=sys.stderr)
    scratch = final + ".partial"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    kinds, formats, pixels, size = {}, {}, 0, 0
    for k in range(count):
        name, data, kind, fmt, area = make_image(k, scale)
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
        kinds[kind] = kinds.get(kind, 0) + 1
        formats[fmt] = formats.get(fmt, 0) + 1
        pixels += area
        size += len(data)
    shutil.rmtree(final, ignore_errors=True)
    os.rename(scratch, final)
    with open(manifest, "w") as f:
        json.dump({"version": VERSION, "count": count, "pixels": pixels, "bytes": size,
                   "kinds": kinds, "formats": formats}, f, indent=1, sort_keys=True)
    return final


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    default = os.environ.get("VORPAK_BENCH_DATA") or os.path.join(root, "build-bench-data")
    parser = argparse.ArgumentParser(description="Write the benchmark's sprite sets once.")
    parser.add_argument("--out", default=default, help="cache folder (default: %(default)s)")
    parser.add_argument("--scale", default=1, type=int, help="side factor of every image (default 1)")
    parser.add_argument("counts", nargs="+", type=int)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for count in args.counts:
        if count <= 0 or args.scale <= 0:
            parser.error("counts and the scale must be positive")
        print(write_set(os.path.abspath(args.out), count, args.scale))


if __name__ == "__main__":
    main()
