#!/usr/bin/env python3
"""Writes a PNG picture of an X window dump (XWD), such as the screen file
that Xvfb keeps with -fbdir, with nothing but the standard library.

    tools/xwd_to_png.py SCREEN.xwd PICTURE.png

Only true-colour dumps of 24 or 32 bits per pixel (what Xvfb writes for a
24-bit screen) are read; anything else is refused with exit code 1. The
picture is written to a temporary file beside PICTURE.png and renamed over
it, so a reader never sees half a picture."""

import os
import struct
import sys
import tempfile
import zlib

HEADER_FIELDS = 25


def read_xwd(data):
    if len(data) < HEADER_FIELDS * 4:
        raise ValueError("too short for an XWD header")
    header = struct.unpack(">%dI" % HEADER_FIELDS, data[: HEADER_FIELDS * 4])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset,
     byte_order, _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line,
     visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb, _entries,
     ncolors) = header[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError("not a version 7 ZPixmap dump")
    if visual_class not in (4, 5) or bits_per_pixel not in (24, 32):
        raise ValueError("not a true-colour dump of 24 or 32 bits per pixel")
    if width == 0 or height == 0 or width > 16384 or height > 16384:
        raise ValueError("implausible size %dx%d" % (width, height))
    step = bits_per_pixel // 8
    if bytes_per_line < width * step:
        raise ValueError("lines shorter than the width")
    start = header_size + ncolors * 12
    if len(data) < start + bytes_per_line * height:
        raise ValueError("pixel data cut short")

    def byte_index(mask):
        # Which byte of a pixel holds the 8 bits of a channel's mask.
        shift = {0xFF: 0, 0xFF00: 1, 0xFF0000: 2, 0xFF000000: 3}.get(mask)
        if shift is None:
            raise ValueError("unsupported channel mask %#x" % mask)
        return shift if byte_order == 0 else step - 1 - shift

    channels = [byte_index(red_mask), byte_index(green_mask), byte_index(blue_mask)]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * step]
        rgb = bytearray(width * 3)
        for offset, channel in enumerate(channels):
            rgb[offset::3] = line[channel::step]
        rows.append(b"\0" + bytes(rgb))
    return width, height, b"".join(rows)


def png_bytes(width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 3:
        print("usage: xwd_to_png.py SCREEN.xwd PICTURE.png", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as dump:
            width, height, rows = read_xwd(dump.read())
    except (OSError, ValueError) as error:
        print("xwd_to_png.py: %s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    folder = os.path.dirname(os.path.abspath(argv[2]))
    handle, temporary = tempfile.mkstemp(prefix=".picture-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as picture:
            picture.write(png_bytes(width, height, rows))
        os.chmod(temporary, 0o644)
        os.replace(temporary, argv[2])
    except OSError as error:
        os.unlink(temporary)
        print("xwd_to_png.py: %s: %s" % (argv[2], error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
