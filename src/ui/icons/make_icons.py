#!/usr/bin/env python3
"""Turn the icon's text artwork into veilnote-32.png, veilnote-16.png and veilnote.ico.

The artwork lives in veilnote-32.txt and veilnote-16.txt: a `size N` line, a legend of
`<char> <colour name>` lines, a `---` line, then N rows of N characters, one per pixel.
'.' is transparent. Colours come from the standard 16-colour palette only, so the same
pixels fit a 4-bit icon without any colour reduction.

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

# The standard 16-colour palette, in its usual index order (the order the .ico uses).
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


def padded(row_bytes):
    return row_bytes + b"\x00" * (-len(row_bytes) % 4)  # BMP rows end on 4-byte bounds


def ico_image(image):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colour bitmap, 1-bit AND mask."""
    size = len(image)
    colour, mask = b"", b""
    for row in reversed(image):  # BMP rows run bottom-up
        # Transparent pixels are index 0 in the colour bitmap and 1 in the mask.
        indices = [0 if p is None else p for p in row]
        colour += padded(bytes(indices[i] << 4 | indices[i + 1] for i in range(0, size, 2)))
        bits = 0
        for p in row:
            bits = bits << 1 | (p is None)
        mask += padded(bits.to_bytes(size // 8, "big"))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in PALETTE)
    return header + palette + colour + mask


def ico_bytes(images):
    blobs = [ico_image(image) for image in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for image, blob in zip(images, blobs):
        size = len(image)
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def read_back_ico(data):
    """Decode our own .ico again into rows of palette indices, to check what was written."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for n in range(count):
        w, h, colours, _, planes, bpp, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * n)
        assert (w, colours, planes, bpp) == (h, 16, 1, 4) and offset + length <= len(data)
        blob = data[offset:offset + length]
        hsize, bw, bh, _, bits = struct.unpack_from("<IiiHH", blob, 0)
        assert (hsize, bw, bh, bits) == (40, w, 2 * h, 4)
        colour_at = hsize + 16 * 4
        colour_stride, mask_stride = (w // 2 + 3) // 4 * 4, (w // 8 + 3) // 4 * 4
        mask_at = colour_at + colour_stride * h
        assert mask_at + mask_stride * h == length
        rows = []
        for y in range(h):
            src = h - 1 - y
            crow = blob[colour_at + src * colour_stride:]
            mrow = blob[mask_at + src * mask_stride:]
            rows.append([None if mrow[x // 8] >> (7 - x % 8) & 1
                         else crow[x // 2] >> (4 * (1 - x % 2)) & 0xF for x in range(w)])
        images.append(rows)
    return images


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
    ico = ico_bytes(images)
    if read_back_ico(ico) != images:
        sys.exit("veilnote.ico does not read back as the artwork")
    (HERE / "veilnote.ico").write_bytes(ico)


if __name__ == "__main__":
    main()
