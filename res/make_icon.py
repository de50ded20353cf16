#!/usr/bin/env python3
"""Makes Tindrel's .ico from the character maps of its two images, and renders
each image to a PNG (8 times its size) so that it can be looked at.

Usage: make_icon.py OUT.ico PNG_FOLDER MAP_16.txt MAP_256.txt
"""
import os
import struct
import sys
import zlib

SIZE = 32


def read_map(path):
    """The palette [(character, (r, g, b))] and the 32 rows of a map file."""
    palette, rows, section = [], [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line in ("palette", "pixels"):
                section = line
            elif section == "palette":
                char, rgb = line.split()[:2]
                palette.append((char, tuple(int(rgb[i:i + 2], 16) for i in (0, 2, 4))))
            elif section == "pixels":
                rows.append(line)
    chars = [c for c, _ in palette]
    if len(rows) != SIZE or any(len(r) != SIZE for r in rows):
        raise ValueError("%s: the picture must be %d x %d" % (path, SIZE, SIZE))
    if len(set(chars)) != len(chars) or "." in chars:
        raise ValueError("%s: a palette character is used twice, or is '.'" % path)
    unknown = set("".join(rows)) - set(chars) - {"."}
    if unknown:
        raise ValueError("%s: characters without a colour: %s" % (path, "".join(sorted(unknown))))
    return palette, rows


def ico_image(palette, rows, bits):
    """One icon image: header, palette, colour bits and transparency mask, bottom row first."""
    colours = 1 << bits
    if len(palette) > colours:
        raise ValueError("more than %d colours" % colours)
    index = {c: i for i, (c, _) in enumerate(palette)}
    colour_bits, mask_bits = b"", b""
    for row in reversed(rows):
        indexes = [index.get(c, 0) for c in row]  # transparent pixels are colour 0 under the mask
        if bits == 4:
            colour_bits += bytes(indexes[i] << 4 | indexes[i + 1] for i in range(0, SIZE, 2))
        else:
            colour_bits += bytes(indexes)
        mask = "".join("1" if c == "." else "0" for c in row)
        mask_bits += int(mask, 2).to_bytes(SIZE // 8, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, bits, 0,
                         len(colour_bits) + len(mask_bits), 0, 0, 0, 0)
    quads = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in palette)
    quads += b"\0" * (4 * colours - len(quads))
    return header + quads + colour_bits + mask_bits


def ico(images):
    """An .ico file of (palette, rows, bits) images."""
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = len(data) + 16 * len(images)
    blobs = [ico_image(*image) for image in images]
    for (palette, rows, bits), blob in zip(images, blobs):
        colour_count = (1 << bits) if bits < 8 else 0
        data += struct.pack("<BBBBHHII", SIZE, SIZE, colour_count, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    return data + b"".join(blobs)


def png(palette, rows, scale=8):
    """The image as an RGBA PNG, each pixel drawn as a scale x scale square."""
    colour = {c: rgb + (255,) for c, rgb in palette}
    colour["."] = (0, 0, 0, 0)
    raw = b""
    for row in rows:
        line = b"\0" + b"".join(bytes(colour[c]) * scale for c in row)
        raw += line * scale
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    side = SIZE * scale
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out_ico, png_folder, map16, map256 = sys.argv[1:5]
    images = [read_map(map16) + (4,), read_map(map256) + (8,)]
    with open(out_ico, "wb") as f:
        f.write(ico(images))
    os.makedirs(png_folder, exist_ok=True)
    for (palette, rows, bits) in images:
        with open(os.path.join(png_folder, "icon-%d.png" % (1 << bits)), "wb") as f:
            f.write(png(palette, rows))


if __name__ == "__main__":
    main()
