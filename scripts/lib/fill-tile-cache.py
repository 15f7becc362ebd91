#!/usr/bin/env python3
"""Fills the program's tile disk cache with made-up tiles, so that a run without network still
decodes and keeps real images (the measuring script's "filled tile cache").

    fill-tile-cache.py FOLDER SOURCE_ID LAT LON [--zooms 4-16] [--span 20]

FOLDER is the cache folder (the program's `tiles` folder), SOURCE_ID the tile source's id (its
sub-folder). For each zoom level, a block of SPAN x SPAN tiles centred on LAT, LON is written in
the cache's own format (a big-endian stream: magic "SKVT", format 1, expiry in ms since the
epoch, ETag, Last-Modified, the PNG body), fresh for a week. Each tile is a 256 x 256 PNG of
its own colour with a grid, small on disk but a whole tile once decoded.
"""

import argparse
import math
import os
import struct
import sys
import time
import zlib

MAGIC = 0x534B5654
FORMAT = 1


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


def tile_png(z, x, y):
    base = bytes(((x * 37 + z * 11) % 200 + 30, (y * 53 + z * 7) % 200 + 30, (z * 29) % 200 + 30))
    line = bytes((240, 240, 240))
    plain = base * 256
    grid = (base * 31 + line) * 8
    rows = [grid if r % 32 == 0 else plain for r in range(256)]
    return png(256, 256, rows)


def byte_array(data):
    return struct.pack(">I", len(data)) + data


def tile_index(lat, lon, z):
    n = 2 ** z
    lat = max(-85.05112878, min(85.05112878, lat))
    x = int((lon + 180.0) / 360.0 * n)
    y = int((1.0 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2.0 * n)
    return min(max(x, 0), n - 1), min(max(y, 0), n - 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("source")
    parser.add_argument("lat", type=float)
    parser.add_argument("lon", type=float)
    parser.add_argument("--zooms", default="4-16")
    parser.add_argument("--span", type=int, default=20)
    args = parser.parse_args()
    first, last = (int(v) for v in args.zooms.split("-"))
    expires_ms = int((time.time() + 7 * 24 * 3600) * 1000)
    written = 0
    for z in range(first, last + 1):
        cx, cy = tile_index(args.lat, args.lon, z)
        n = 2 ** z
        half = args.span // 2
        for x in range(max(cx - half, 0), min(cx + half, n)):
            folder = os.path.join(args.folder, args.source, str(z), str(x))
            os.makedirs(folder, exist_ok=True)
            for y in range(max(cy - half, 0), min(cy + half, n)):
                record = (struct.pack(">IHq", MAGIC, FORMAT, expires_ms) + byte_array(b"")
                          + byte_array(b"") + byte_array(tile_png(z, x, y)))
                with open(os.path.join(folder, f"{y}.tile"), "wb") as out:
                    out.write(record)
                written += 1
    print(f"{written} tiles written under {os.path.join(args.folder, args.source)}")


if __name__ == "__main__":
    sys.exit(main())
