#!/usr/bin/env python3
"""Converts the X screen dump that Xvfb keeps (-fbdir, XWD format, 24/32-bit TrueColor) to a
PNG file, and checks that the picture is not of one colour.
Usage: xwd_to_png.py SCREEN_FILE PNG_FILE"""
import struct
import sys
import zlib


def main():
    source, target = sys.argv[1], sys.argv[2]
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, line_bytes, colours = fields[11], fields[12], fields[19]
    byte_order = fields[7]  # 0: least significant byte first
    if bits_per_pixel != 32:
        sys.exit(f"unsupported XWD picture: {bits_per_pixel} bits per pixel")
    start = header_size + colours * 12
    rows = []
    seen = set()
    for y in range(height):
        line = data[start + y * line_bytes:start + y * line_bytes + width * 4]
        row = bytearray(b"\0")
        for x in range(0, width * 4, 4):
            b, g, r = (line[x], line[x + 1], line[x + 2]) if byte_order == 0 else \
                (line[x + 3], line[x + 2], line[x + 1])
            row += bytes((r, g, b))
        if y % 8 == 0:
            seen.update(bytes(row[i:i + 3]) for i in range(1, len(row), 24))
        rows.append(bytes(row))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    open(target, "wb").write(png)
    if len(seen) < 8:
        sys.exit(f"{target}: the screen looks empty ({len(seen)} colours)")


if __name__ == "__main__":
    main()
