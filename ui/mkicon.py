#!/usr/bin/env python3
# mkicon.py - draws the program's icon (a mountain tarn) and writes ui/tarn.ico: three
# 16x16 images at 8, 24 and 32 bits per pixel.
import os
import struct

# One character per pixel, top row first; '.' is transparent.
ART = [
    "................",
    "................",
    ".......W........",
    "......WWW.......",
    ".....WWGGG......",
    "....WGGGGGG.....",
    "...GGGGGGGGG....",
    "..GGGGDGGGGGG...",
    ".GGGGDDDGGGGGG..",
    "GGGGDDDDDDGGGGG.",
    "GDDDDDDDDDDDDGGG",
    "..BBBBBBBBBBBB..",
    ".BBLLBBBBBBBBBB.",
    ".BBBBBBBBLLLBBB.",
    "..BBBBBBBBBBBB..",
    "....BBBBBBBB....",
]

COLOURS = {  # R, G, B
    "W": (0xF4, 0xF6, 0xFA),  # snow
    "G": (0x6B, 0x72, 0x7C),  # rock
    "D": (0x2E, 0x6B, 0x3A),  # pine slope
    "B": (0x1E, 0x5A, 0xB4),  # water
    "L": (0x9C, 0xC8, 0xF0),  # light on the water
}
KEYS = sorted(COLOURS)


def rows_bottom_up():
    return list(reversed(ART))


def and_mask():
    # 1 bit per pixel, 1 = transparent; each row padded to 4 bytes.
    data = b""
    for row in rows_bottom_up():
        bits = 0
        for x, ch in enumerate(row):
            if ch == ".":
                bits |= 1 << (15 - x)
        data += struct.pack(">H", bits) + b"\0\0"
    return data


def pixels(bpp):
    data = b""
    for row in rows_bottom_up():
        line = b""
        for ch in row:
            if bpp == 8:
                line += bytes([0 if ch == "." else 1 + KEYS.index(ch)])
            else:
                r, g, b = COLOURS.get(ch, (0, 0, 0))
                line += bytes([b, g, r])
                if bpp == 32:
                    line += bytes([0 if ch == "." else 0xFF])
        while len(line) % 4:
            line += b"\0"
        data += line
    return data


def image(bpp):
    palette = b""
    if bpp == 8:
        palette = b"\0\0\0\0"
        for k in KEYS:
            r, g, b = COLOURS[k]
            palette += bytes([b, g, r, 0])
        palette += b"\0\0\0\0" * (256 - 1 - len(KEYS))
    xor = pixels(bpp)
    mask = and_mask()
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, bpp, 0, len(xor) + len(mask), 0, 0,
                         256 if bpp == 8 else 0, 0)
    return header + palette + xor + mask


def main():
    images = [image(bpp) for bpp in (8, 24, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for bpp, img in zip((8, 24, 32), images):
        out += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, bpp, len(img), offset)
        offset += len(img)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tarn.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
