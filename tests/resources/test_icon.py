"""The built .ico holds exactly the two pictures of the icon's character maps,
and the README's pictures of them are up to date.

Usage: test_icon.py BUILT.ico
"""
import os
import struct
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "res"))
import make_icon  # noqa: E402

ICO = None


def decode(ico, index):
    """Image `index` of an .ico as (width, height, bits, 32 rows of (r, g, b) or None)."""
    count = struct.unpack_from("<H", ico, 4)[0]
    assert index < count
    width, height, _, _, _, bits, _, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * index)
    size, w, h2, _, bitcount = struct.unpack_from("<IiiHH", ico, offset)
    assert (w, h2, bitcount) == (width, 2 * height, bits)
    palette_at = offset + size
    colours = 1 << bits
    pixels_at = palette_at + 4 * colours
    row_bytes = width * bits // 8
    mask_at = pixels_at + row_bytes * height
    mask_row = (width + 31) // 32 * 4
    rows = []
    for y in range(height):
        stored = height - 1 - y  # bottom row first
        row = []
        for x in range(width):
            byte = ico[pixels_at + stored * row_bytes + x * bits // 8]
            index_ = (byte >> (4 * (1 - x % 2))) & 15 if bits == 4 else byte
            b, g, r, _ = ico[palette_at + 4 * index_: palette_at + 4 * index_ + 4]
            transparent = ico[mask_at + stored * mask_row + x // 8] >> (7 - x % 8) & 1
            row.append(None if transparent else (r, g, b))
        rows.append(row)
    return width, height, bits, rows


class Icon(unittest.TestCase):
    def setUp(self):
        with open(ICO, "rb") as f:
            self.ico = f.read()

    def test_images_match_their_maps(self):
        self.assertEqual((0, 1, 2), struct.unpack_from("<HHH", self.ico, 0))
        for index, (name, bits) in enumerate((("icon-16.txt", 4), ("icon-256.txt", 8))):
            palette, rows = make_icon.read_map(os.path.join(ROOT, "res", name))
            colour = dict(palette)
            width, height, got_bits, pixels = decode(self.ico, index)
            self.assertEqual((32, 32, bits), (width, height, got_bits), name)
            expected = [[colour.get(c) for c in row] for row in rows]
            self.assertEqual(expected, pixels, name)

    def test_sixteen_colour_image_uses_the_standard_palette(self):
        palette, _ = make_icon.read_map(os.path.join(ROOT, "res", "icon-16.txt"))
        standard = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
                    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
                    (255, 0, 255), (0, 255, 255), (255, 255, 255)]
        self.assertEqual(standard, [rgb for _, rgb in palette])

    def test_readme_pictures_are_current(self):
        for name in ("icon-16", "icon-256"):
            palette, rows = make_icon.read_map(os.path.join(ROOT, "res", name + ".txt"))
            with open(os.path.join(ROOT, "docs", name + ".png"), "rb") as f:
                self.assertEqual(make_icon.png(palette, rows), f.read(), "docs/%s.png: run res/make_icon.py" % name)


if __name__ == "__main__":
    ICO = sys.argv.pop(1)
    unittest.main(verbosity=2)
