#!/usr/bin/env python3
"""Turn the icon's text artwork into veilnote-32.png and veilnote-16.png.

The artwork lives in veilnote-32.txt and veilnote-16.txt: a `size N` line, a legend of
`<char> <colour name>` lines, a `---` line, then N rows of N characters, one per pixel.
'.' is transparent. Colours come from the standard 16-colour palette only, so the same
pixels fit a 4-bit image without any colour reduction. The larger sizes are drawn as one
scalable image in the same style, packaging/veilnote.svg.

Run it from anywhere:  python3 make_icons.py [--preview DIR [--scale N]]
The outputs are written next to this script and kept in the repository; the build does
not run Python. --preview also writes enlarged PNGs (8x unless --scale says otherwise) on a
chequered backdrop into DIR.
Standard library only.
"""

import argparse
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
SIZES = (32, 16)

# The standard 16-colour palette, in its usual index order.
PALETTE = [
    ("black", (0x00, 0x00, 0x00)),
    ("maroon", (0x80, 0x00, 0x00)),
    ("green", (0x00, 0x80, 0x00)),
    ("olive", (0x80, 0x80, 0x00)),
    ("navy", (0x00, 0x00, 0x80)),
    ("purple", (0x80, 0x00, 0x80)),
    ("teal", (0x00, 0x80, 0x80)),
    ("silver", (0xC0, 0xC0, 0xC0)),
    ("grey", (0x80, 0x80, 0x80)),
    ("red", (0xFF, 0x00, 0x00)),
    ("lime", (0x00, 0xFF, 0x00)),
    ("yellow", (0xFF, 0xFF, 0x00)),
    ("blue", (0x00, 0x00, 0xFF)),
    ("fuchsia", (0xFF, 0x00, 0xFF)),
    ("aqua", (0x00, 0xFF, 0xFF)),
    ("white", (0xFF, 0xFF, 0xFF)),
]
INDEX_OF = {name: i for i, (name, _) in enumerate(PALETTE)}
TRANSPARENT = None  # a pixel value: no palette index


def fail(path, message):
    sys.exit(f"{path}: {message}")


def read_artwork(path, size):
    """Return the image as rows of palette indices (None where transparent)."""
    legend = {".": TRANSPARENT}
    rows, in_pixels, declared = [], False, None
    for number, raw in enumerate(path.read_text(encoding="ascii").splitlines(), 1):
        line = raw.rstrip()
        if in_pixels:
            if line:
                rows.append((number, line))
            continue
        if not line or line.startswith("#"):
            continue
        if line == "---":
            in_pixels = True
        elif line.startswith("size "):
            declared = int(line.split()[1])
        else:
            char, name = line.split()[:2]
            if len(char) != 1 or char in legend or name not in INDEX_OF:
                fail(path, f"line {number}: bad legend entry {line!r}")
            legend[char] = INDEX_OF[name]
    if declared != size or len(rows) != size:
        fail(path, f"expected {size} rows of {size} pixels")
    image = []
    for number, line in rows:
        if len(line) != size:
            fail(path, f"line {number}: {len(line)} pixels, expected {size}")
        unknown = set(line) - legend.keys()
        if unknown:
            fail(path, f"line {number}: characters not in the legend: {''.join(sorted(unknown))}")
        image.append([legend[c] for c in line])
    return image


def rgba_rows(image):
    return [
        bytes(b for p in row for b in ((0, 0, 0, 0) if p is None else (*PALETTE[p][1], 255)))
        for row in image
    ]


def png_bytes(rows, width):
    """An 8-bit RGBA PNG of the given rows (each `width` pixels of 4 bytes)."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, len(rows), 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def preview(image, scale):
    """An enlarged copy on a chequered backdrop, so transparent pixels show as such."""
    rows = []
    for y, row in enumerate(image):
        line = b""
        for x, p in enumerate(row):
            if p is None:
                shade = 0xE8 if (x + y) % 2 else 0xB8
                rgba = bytes((shade, shade, 0xD0, 255))
            else:
                rgba = bytes((*PALETTE[p][1], 255))
            line += rgba * scale
        rows += [line] * scale
    return png_bytes(rows, len(image) * scale)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", type=Path, help="also write enlarged previews into this folder")
    parser.add_argument("--scale", type=int, default=8, help="enlargement of the previews")
    args = parser.parse_args()

    images = [read_artwork(HERE / f"veilnote-{size}.txt", size) for size in SIZES]
    for size, image in zip(SIZES, images):
        (HERE / f"veilnote-{size}.png").write_bytes(png_bytes(rgba_rows(image), size))
        if args.preview:
            args.preview.mkdir(parents=True, exist_ok=True)
            (args.preview / f"veilnote-{size}-preview.png").write_bytes(preview(image, args.scale))


if __name__ == "__main__":
    main()
