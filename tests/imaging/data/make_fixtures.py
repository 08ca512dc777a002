#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the small pictures the imaging tests load, with independent encoders (Pillow,
ImageMagick), from one 7 x 5 pattern. Run from this folder; the outputs are kept in the tree."""
import subprocess
from PIL import Image

W, H = 7, 5  # an odd width, so that BMP rows need padding


def colour(x, y):
    return ((x * 37 + y * 11) % 256, (y * 53 + 7) % 256, (x * y * 29 + 90) % 256)


rgb = Image.new("RGB", (W, H))
rgb.putdata([colour(x, y) for y in range(H) for x in range(W)])
rgb.save("pattern.ppm")
rgb.save("pattern.bmp")
rgb.save("pattern.png")
rgb.save("pattern.jpg", quality=95)
rgb.save("pattern24.pcx")
rgb.quantize(256).save("pattern.gif")
rgb.quantize(256).save("pattern8.pcx")

mono = Image.new("1", (W, H))
mono.putdata([255 if (x + 2 * y) % 3 else 0 for y in range(H) for x in range(W)])
mono.convert("L").save("mono.pgm")
mono.save("mono.pcx")
# Pillow marks 1-bit files as version 2; pictures are recognised as 1-bit PCX by version 3.
with open("mono.pcx", "r+b") as f:
    f.seek(1)
    f.write(bytes([3]))

# Icons: every third pixel fully transparent.
alpha = Image.new("L", (W, H))
alpha.putdata([0 if (x + y) % 3 == 0 else 255 for y in range(H) for x in range(W)])
alpha.save("icon_alpha.pgm")
rgba = rgb.copy()
rgba.putalpha(alpha)
rgba.save("icon_source.png")
subprocess.run(["convert", "icon_source.png", "icon_dib.ico"], check=True)
rgba.save("icon_png.ico", sizes=[(W, H)])

# BMP variants for the converter: the 12-byte core header, and an 8-bit palette file.
subprocess.run(["convert", "pattern.ppm", "BMP2:pattern_core.bmp"], check=True)
rgb.quantize(256).save("pattern8.bmp")
