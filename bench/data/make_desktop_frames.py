#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the scripted-desktop frame set: 30 full-HD PNG frames of a desktop with small
changes between frames (typing in an editor, a clock, a pointer, a progress bar, a window
dragged a little), drawn with a fixed seed so every run writes the same pixels.

    bench/data/make_desktop_frames.py bench/data/desktop
"""
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

WIDTH, HEIGHT, FRAMES = 1920, 1080, 30
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
TEXT = ("The recorder marks a rectangle and keeps it as an animated picture; "
        "every frame is compared with the one before and only the change is kept. ")


def photo(random_source):
    """A smooth landscape-like picture: thousands of colours, yet small as PNG."""
    small = Image.new("RGB", (40, 26))
    for y in range(26):
        for x in range(40):
            sky = y < 11
            base = (90 + 3 * y, 140 + 2 * y, 220 - 2 * y) if sky else (60 + x, 120 - y, 40 + x // 2)
            small.putpixel((x, y), tuple(min(255, c + random_source.randint(-12, 12)) for c in base))
    return small.resize((240, 156), Image.BICUBIC).filter(ImageFilter.GaussianBlur(1.5))


def window(draw, box, title, font):
    left, top, right, bottom = box
    draw.rectangle((left + 4, top + 4, right + 4, bottom + 4), fill=(160, 166, 176))  # shadow
    draw.rectangle(box, fill=(255, 255, 255), outline=(120, 124, 130))
    draw.rectangle((left, top, right, top + 30), fill=(43, 87, 151))
    draw.text((left + 10, top + 6), title, font=font, fill=(255, 255, 255))
    for i, colour in enumerate(((232, 17, 35), (255, 185, 0), (16, 124, 16))):
        draw.ellipse((right - 80 + 24 * i, top + 8, right - 64 + 24 * i, top + 24), fill=colour)


def pointer(draw, x, y):
    shape = [(x, y), (x, y + 19), (x + 5, y + 14), (x + 9, y + 22), (x + 12, y + 21),
             (x + 8, y + 13), (x + 14, y + 13)]
    draw.polygon(shape, fill=(255, 255, 255), outline=(0, 0, 0))


def frame(index, background, picture, fonts):
    image = background.copy()
    draw = ImageDraw.Draw(image)
    ui, mono, small = fonts
    window(draw, (120, 90, 1180, 860), "notes.txt - Editor", ui)
    typed = len(TEXT) * 2 * index // FRAMES
    text = (TEXT * 3)[: 140 + typed]
    for line in range(0, len(text), 74):
        draw.text((140, 140 + 26 * (line // 74)), text[line:line + 74], font=mono, fill=(30, 30, 30))
    dragged = min(index, 12) * 9  # the photo window moves for the first frames, then rests
    window(draw, (1260 - dragged, 160 + dragged // 3, 1620 - dragged, 440 + dragged // 3),
           "holiday.jpg", ui)
    image.paste(picture, (1280 - dragged, 210 + dragged // 3))
    window(draw, (1260, 520, 1800, 700), "Copying files", ui)
    draw.text((1280, 565), f"{index * 3 + 12} of 200 files copied", font=small, fill=(40, 40, 40))
    draw.rectangle((1280, 610, 1780, 634), outline=(150, 150, 150), fill=(230, 230, 230))
    draw.rectangle((1282, 612, 1282 + (index + 1) * 16, 632), fill=(6, 176, 37))
    draw.rectangle((0, HEIGHT - 44, WIDTH, HEIGHT), fill=(32, 32, 36))  # task bar
    draw.text((WIDTH - 90, HEIGHT - 34), f"10:{index // 6 + 14:02d}:{index * 10 % 60:02d}",
              font=small, fill=(240, 240, 240))
    pointer(draw, 600 + 11 * index, 500 + 5 * index)
    return image


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    random_source = random.Random(20261215)
    background = Image.linear_gradient("L").resize((WIDTH, HEIGHT)).convert("RGB")
    background = Image.merge("RGB", [background.getchannel(0).point(lambda v: 40 + v // 3),
                                     background.getchannel(1).point(lambda v: 90 + v // 4),
                                     background.getchannel(2).point(lambda v: 140 + v // 5)])
    picture = photo(random_source)
    fonts = (ImageFont.truetype(FONT, 15), ImageFont.truetype(MONO, 16), ImageFont.truetype(FONT, 14))
    for index in range(FRAMES):
        frame(index, background, picture, fonts).save(out / f"frame{index:03d}.png", optimize=True)


if __name__ == "__main__":
    main()
