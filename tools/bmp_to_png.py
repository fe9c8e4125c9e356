#!/usr/bin/env python3
"""Converts 24-bit BMP files (as the UI driver saves them) to PNG files.

Usage: bmp_to_png.py OUTPUT_FOLDER FILE.bmp...  (each becomes OUTPUT_FOLDER/FILE.png)
"""
import os
import struct
import sys
import zlib


def convert(source, target):
    data = open(source, 'rb').read()
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height = struct.unpack_from('<ii', data, 18)
    if struct.unpack_from('<H', data, 28)[0] != 24:
        raise SystemExit(source + ': not a 24-bit BMP')
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        row = height - 1 - y if height > 0 else y  # BMP rows run bottom up
        bgr = data[offset + row * stride:offset + row * stride + width * 3]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(b'\x00' + bytes(rgb))

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff))

    header = struct.pack('>IIBBBBB', width, abs(height), 8, 2, 0, 0, 0)
    with open(target, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
                  chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))


if __name__ == '__main__':
    for bmp in sys.argv[2:]:
        name = os.path.splitext(os.path.basename(bmp))[0] + '.png'
        convert(bmp, os.path.join(sys.argv[1], name))
