#!/usr/bin/env python3
"""Writes the module's artwork: kivsfx.ico (icon 100, 32x32, 16 colours) and
kivsfx.bmp (bitmap 101, the start dialog's side picture, 92x300, 16 colours).
Both are drawn here from a few shapes; run it again to remake the files:
    python3 resources/make_art.py resources
"""
import struct
import sys

# 16-colour palette: a dark-to-light blue ramp, white, and an amber accent.
PALETTE = [(int(12 + i * 14), int(30 + i * 13), int(70 + i * 12)) for i in range(13)]
PALETTE += [(255, 255, 255), (240, 170, 40), (0, 0, 0)]
WHITE, AMBER, BLACK = 13, 14, 15


def box_pixel(x, y, w, h):
    """A closed box with a lid and an arrow: the picture of a package."""
    cx = w // 2
    top = h * 38 // 100
    left, right, bottom = w * 18 // 100, w * 82 // 100, h * 88 // 100
    if top <= y <= bottom and left <= x <= right:
        if y in (top, bottom) or x in (left, right):
            return BLACK
        if abs(x - cx) <= max(1, w // 20):
            return AMBER  # the tape
        return 10
    # the arrow above the box, pointing down into it
    arrow_top = h * 6 // 100
    shaft = max(1, w // 14)
    head = h * 22 // 100
    if arrow_top <= y < head and abs(x - cx) <= shaft:
        return AMBER
    if head <= y < top - 1 and abs(x - cx) <= (top - 1 - y):
        return AMBER
    return None


def pack_rows(pixels, w, h):
    """4-bit rows bottom-up, each padded to 4 bytes."""
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(0, w, 2):
            a = pixels[y][x]
            b = pixels[y][x + 1] if x + 1 < w else 0
            row.append((a << 4) | b)
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    return b"".join(rows)


def rle4_rows(pixels, w, h):
    """The rows bottom-up as BI_RLE4 runs: the picture is bands of one colour
    with a few shapes, so runs of one index take it from 14 KB to about 2."""
    out = bytearray()
    for y in range(h - 1, -1, -1):
        row = pixels[y]
        x = 0
        while x < w:
            n = 1
            while x + n < w and n < 255 and row[x + n] == row[x]:
                n += 1
            out += bytes((n, (row[x] << 4) | row[x]))
            x += n
        out += b"\0\0"  # end of row
    out[-2:] = b"\0\1"  # the last row's end is the end of the picture
    return bytes(out)


def unrle4(data, w, h):
    """Reads back what rle4_rows wrote (runs and ends only), top-down."""
    rows, row, i = [], [], 0
    while True:
        n, c = data[i], data[i + 1]
        i += 2
        if n:
            row += [(c >> 4) if k % 2 == 0 else (c & 15) for k in range(n)]
            continue
        rows.append(row)
        row = []
        if c == 1:
            break
    assert i == len(data) and len(rows) == h and all(len(r) == w for r in rows)
    return rows[::-1]


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


BI_RGB, BI_RLE4 = 0, 2


def info_header(w, h, image_size, compression=BI_RGB):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, compression, image_size, 2835, 2835, 16, 0)


def make_bitmap(w, h):
    pixels = []
    for y in range(h):
        shade = 12 - y * 12 // h  # light at the top, dark at the bottom
        pixels.append([shade] * w)
    # the package picture in the upper part
    size = w - 16
    for y in range(size):
        for x in range(size):
            c = box_pixel(x, y, size, size)
            if c is not None:
                pixels[y + 20][x + 8] = c
    bits = rle4_rows(pixels, w, h)
    assert unrle4(bits, w, h) == pixels
    header = info_header(w, h, len(bits), BI_RLE4)
    offset = 14 + len(header) + 64
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + header + palette_bytes() + bits


def make_icon(n):
    pixels = []
    mask_rows = []
    for y in range(n):
        row = []
        mask = 0
        for x in range(n):
            c = box_pixel(x, y, n, n)
            if c is None:
                row.append(0)
                mask |= 1 << (31 - x)
            else:
                row.append(c)
        pixels.append(row)
        mask_rows.append(struct.pack(">I", mask))
    bits = pack_rows(pixels, n, n)
    mask = b"".join(reversed(mask_rows))
    header = info_header(n, n * 2, len(bits) + len(mask))
    image = header + palette_bytes() + bits + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(image), 22) + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(out + "/kivsfx.bmp", "wb") as f:
        f.write(make_bitmap(92, 300))
    with open(out + "/kivsfx.ico", "wb") as f:
        f.write(make_icon(32))
