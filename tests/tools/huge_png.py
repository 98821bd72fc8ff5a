#!/usr/bin/env python3
"""A PNG of W x H black grey pixels of BITS (1 or 8; 1 when not given), Adam7-interlaced: a
thousandth of its pixels' bytes on disk, or less.

    huge_png.py W H PATH [BITS]
"""
import struct
import sys
import zlib


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    bits = int(sys.argv[4]) if len(sys.argv) == 5 else 1
    # Adam7's passes: starting column and row, then column and row steps.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    z = zlib.compressobj(9)
    data = []
    for x0, y0, dx, dy in passes:
        pw, ph = (w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy
        if pw <= 0 or ph <= 0:
            continue
        row = bytes(1 + (pw * bits + 7) // 8)  # filter 0, then the row's bits
        for _ in range(ph):
            data.append(z.compress(row))
    data = b"".join(data) + z.flush()
    ihdr = struct.pack(">IIBBBBB", w, h, bits, 0, 0, 0, 1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
