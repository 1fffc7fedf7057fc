#!/usr/bin/env python3
"""Writes the background bitmap tiled on Zenrolt's forms: a 32 by 32 pixel,
24-bit Windows bitmap of pale diamonds."""
import struct
import sys

SIZE = 32
BASE = (0xE4, 0xEC, 0xF4)    # R, G, B
ACCENT = (0xB4, 0xC8, 0xE0)


def pixel(x, y):
    d = abs(x - SIZE // 2 + 0.5) + abs(y - SIZE // 2 + 0.5)
    return ACCENT if int(d) % 8 < 2 else BASE


def main(path):
    stride = (SIZE * 3 + 3) // 4 * 4
    rows = b""
    for y in reversed(range(SIZE)):   # bottom-up
        row = b"".join(bytes((b, g, r)) for r, g, b in (pixel(x, y) for x in range(SIZE)))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(rows), 0, 0, 14 + len(header)))
        f.write(header + rows)


if __name__ == "__main__":
    main(sys.argv[1])
