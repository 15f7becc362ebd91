#!/usr/bin/env python3
"""png-to-ico.py OUT.ico IN.png...: packs square PNG pictures into one Windows icon file.

Each picture is stored as it is (PNG entries, which every Windows since Vista reads); the
directory gives its size from the PNG header. Sizes up to 256 pixels.
"""
import struct
import sys


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print("usage: png-to-ico.py OUT.ico IN.png...", file=sys.stderr)
        return 2
    pictures = []
    for name in argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        width, height = png_size(data)
        if width != height or not 1 <= width <= 256:
            print(f"{name}: {width} x {height}, an icon needs a square of 1 to 256", file=sys.stderr)
            return 1
        pictures.append((width, data))
    pictures.sort(key=lambda p: p[0])
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    directory = b""
    for width, data in pictures:
        side = 0 if width == 256 else width  # 0 means 256 in an icon directory
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(argv[1], "wb") as f:
        f.write(header + directory + b"".join(data for _, data in pictures))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
