#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes one of the screen-content frame sets as lossless PNG frames, drawn with a fixed seed so
that every run writes the same pixels (Pillow 9.4, DejaVu fonts):

    shell     800 x 600, 40 frames: a terminal printing lines and scrolling, a blinking cursor
    gui       1280 x 720, 36 frames: an editor whose menus open, a dialog comes and goes, a
              pointer moves between them
    web       1280 x 720, 30 frames: a page of text with a photo scrolled a little each frame
    scene     800 x 600, 30 frames: a photo-like picture with a ball moving over it
    pointer   1280 x 720, 40 frames: a still desktop, only the pointer moves

    bench/data/make_screen_frames.py KIND OUT_FOLDER
"""
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
WORDS = ("frame rectangle screen colour table string pixel record change delay pointer window "
         "menu dialog file edit view help picture animation still moving select copy paste "
         "save open close").split()


def sentence(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words)).capitalize() + "."


def photo(rng, width, height):
    """A smooth picture of thousands of colours, like a photograph scaled down."""
    cells_x, cells_y = max(2, width // 6), max(2, height // 6)
    small = Image.new("RGB", (cells_x, cells_y))
    for y in range(cells_y):
        for x in range(cells_x):
            sky = y < cells_y * 2 // 5
            base = ((90 + 3 * y, 140 + 2 * y, 220 - 2 * y) if sky else
                    (60 + x * 2 % 120, 120 - y, 40 + x % 60))
            small.putpixel((x, y), tuple(max(0, min(255, c + rng.randint(-14, 14))) for c in base))
    return small.resize((width, height), Image.BICUBIC).filter(ImageFilter.GaussianBlur(1.2))


def pointer(draw, x, y):
    shape = [(x, y), (x, y + 19), (x + 5, y + 14), (x + 9, y + 22), (x + 12, y + 21),
             (x + 8, y + 13), (x + 14, y + 13)]
    draw.polygon(shape, fill=(255, 255, 255), outline=(0, 0, 0))


def window(draw, box, title, font, focused=True):
    left, top, right, bottom = box
    draw.rectangle((left + 3, top + 3, right + 3, bottom + 3), fill=(150, 150, 156))
    draw.rectangle(box, fill=(246, 245, 244), outline=(190, 188, 186))
    draw.rectangle((left, top, right, top + 36), fill=(235, 235, 235) if focused else (250, 250, 250))
    draw.text(((left + right) // 2 - 4 * len(title), top + 10), title, font=font,
              fill=(46, 52, 54))
    draw.ellipse((right - 28, top + 9, right - 10, top + 27), fill=(206, 206, 206))


def shell_frames(rng):
    width, height, rows = 800, 600, 31
    font = ImageFont.truetype(MONO, 14)
    lines = []
    frames = []
    for index in range(40):
        for _ in range(rng.choice((0, 1, 1, 2, 3))):
            if rng.random() < 0.2:
                lines.append(f"user@host:~/src$ make -j2 target{rng.randint(1, 99)}")
            else:
                lines.append(f"[{rng.randint(1, 300):3d}/300] " + sentence(rng, rng.randint(3, 9)))
        image = Image.new("RGB", (width, height), (30, 30, 30))
        draw = ImageDraw.Draw(image)
        shown = lines[-(rows - 1):]
        for row, text in enumerate(shown):
            colour = (138, 226, 52) if text.startswith("user@") else (211, 215, 207)
            draw.text((6, 4 + 19 * row), text[:95], font=font, fill=colour)
        prompt_row = len(shown)
        draw.text((6, 4 + 19 * prompt_row), "user@host:~/src$ ", font=font, fill=(138, 226, 52))
        if index % 4 < 2:  # the cursor blinks
            draw.rectangle((6 + 8 * 17, 4 + 19 * prompt_row, 6 + 8 * 18 - 1, 21 + 19 * prompt_row),
                           fill=(211, 215, 207))
        frames.append(image)
    return frames


def gui_frames(rng):
    width, height = 1280, 720
    ui = ImageFont.truetype(SANS, 14)
    mono = ImageFont.truetype(MONO, 14)
    text = [sentence(rng, rng.randint(5, 12)) for _ in range(40)]
    background = Image.new("RGB", (width, height), (53, 132, 228))
    draw = ImageDraw.Draw(background)
    window(draw, (60, 40, 1220, 690), "notes.txt — Text Editor", ui)
    draw.rectangle((61, 77, 1219, 104), fill=(250, 250, 250))
    menus = ["File", "Edit", "View", "Search", "Tools", "Help"]
    for i, name in enumerate(menus):
        draw.text((76 + 64 * i, 82), name, font=ui, fill=(46, 52, 54))
    frames = []
    for index in range(36):
        image = background.copy()
        draw = ImageDraw.Draw(image)
        typed = 3 + index // 2
        for row, line in enumerate(text[:typed]):
            draw.text((80, 116 + 20 * row), line, font=mono, fill=(40, 40, 40))
        menu = index // 6 % 3  # a menu opens for six frames, then the next
        if index % 12 < 6:
            left = 70 + 64 * menu
            draw.rectangle((left, 104, left + 200, 104 + 26 * 7), fill=(255, 255, 255),
                           outline=(200, 200, 200))
            for item in range(7):
                if item == index % 6:
                    draw.rectangle((left + 2, 106 + 26 * item, left + 198, 128 + 26 * item),
                                   fill=(53, 132, 228))
                draw.text((left + 12, 110 + 26 * item), rng.choice(WORDS).capitalize() + "…",
                          font=ui, fill=(255, 255, 255) if item == index % 6 else (46, 52, 54))
        if 18 <= index < 30:  # a dialog over the editor
            window(draw, (420, 250, 860, 450), "Save changes?", ui)
            draw.text((445, 310), "Save the changes to notes.txt before closing?", font=ui,
                      fill=(46, 52, 54))
            for i, label in enumerate(("Cancel", "Close without saving", "Save")):
                box = (440 + 140 * i, 400, 560 + 140 * i, 432)
                draw.rectangle(box, fill=(53, 132, 228) if i == 2 else (230, 230, 230))
                draw.text((box[0] + 10, 408), label[:15], font=ui,
                          fill=(255, 255, 255) if i == 2 else (46, 52, 54))
        pointer(draw, 200 + 17 * index, 120 + 9 * index)
        frames.append(image)
    return frames


def web_frames(rng):
    width, height, page_height = 1280, 720, 2400
    ui = ImageFont.truetype(SANS, 15)
    title = ImageFont.truetype(SANS, 28)
    page = Image.new("RGB", (width - 16, page_height), (255, 255, 255))
    draw = ImageDraw.Draw(page)
    y = 30
    draw.text((160, y), "Recording the screen, frame by frame", font=title, fill=(20, 20, 20))
    y += 60
    while y < page_height - 40:
        if 700 < y < 760:
            page.paste(photo(rng, 640, 360), (160, y))
            y += 380
            continue
        line = sentence(rng, rng.randint(10, 14))
        draw.text((160, y), line[:118], font=ui, fill=(51, 51, 51))
        if rng.random() < 0.1:
            draw.text((160 + 9 * rng.randint(0, 50), y), "a link", font=ui, fill=(26, 13, 171))
        y += 24 if rng.random() > 0.12 else 44
    frames = []
    chrome = Image.new("RGB", (width, 80), (222, 225, 230))
    chrome_draw = ImageDraw.Draw(chrome)
    chrome_draw.rounded_rectangle((100, 44, 1180, 72), radius=14, fill=(255, 255, 255))
    chrome_draw.text((120, 49), "https://example.org/recording", font=ui, fill=(60, 60, 60))
    offset = 0
    for index in range(30):
        image = Image.new("RGB", (width, height), (255, 255, 255))
        image.paste(chrome, (0, 0))
        image.paste(page.crop((0, offset, width - 16, offset + height - 80)), (0, 80))
        draw = ImageDraw.Draw(image)
        draw.rectangle((width - 16, 80, width, height), fill=(241, 241, 241))
        thumb = 80 + (height - 80) * offset // page_height
        draw.rectangle((width - 13, thumb, width - 3, thumb + 180), fill=(193, 193, 193))
        frames.append(image)
        offset += rng.choice((0, 0, 40, 40, 80, 120))  # a wheel: some frames still
    return frames


def scene_frames(rng):
    width, height = 800, 600
    background = photo(rng, width, height)
    frames = []
    for index in range(30):
        image = background.copy()
        draw = ImageDraw.Draw(image)
        x, y = 60 + 22 * index, 380 - int(260 * (1 - ((index - 15) / 15) ** 2))
        draw.ellipse((x + 6, y + 50, x + 66, y + 62), fill=(70, 80, 60))  # its shadow
        draw.ellipse((x, y, x + 60, y + 60), fill=(220, 60, 40), outline=(120, 20, 10), width=2)
        draw.ellipse((x + 14, y + 12, x + 26, y + 24), fill=(255, 200, 190))
        frames.append(image)
    return frames


def pointer_frames(rng):
    width, height = 1280, 720
    ui = ImageFont.truetype(SANS, 14)
    background = Image.linear_gradient("L").resize((width, height)).convert("RGB")
    background = Image.merge("RGB", [background.getchannel(0).point(lambda v: 40 + v // 3),
                                     background.getchannel(1).point(lambda v: 90 + v // 4),
                                     background.getchannel(2).point(lambda v: 140 + v // 5)])
    draw = ImageDraw.Draw(background)
    for i in range(6):  # desktop icons
        draw.rectangle((30, 30 + 90 * i, 78, 78 + 90 * i), fill=(240, 200 - 20 * i, 80 + 25 * i))
        draw.text((22, 84 + 90 * i), rng.choice(WORDS) + ".txt", font=ui, fill=(255, 255, 255))
    draw.rectangle((0, height - 40, width, height), fill=(32, 32, 36))
    draw.text((width - 60, height - 30), "10:14", font=ui, fill=(240, 240, 240))
    frames = []
    x, y = 400, 300
    for _ in range(40):
        image = background.copy()
        pointer(ImageDraw.Draw(image), x, y)
        frames.append(image)
        x = max(0, min(width - 20, x + rng.randint(-30, 40)))
        y = max(0, min(height - 80, y + rng.randint(-20, 25)))
    return frames


KINDS = {"shell": shell_frames, "gui": gui_frames, "web": web_frames,
         "scene": scene_frames, "pointer": pointer_frames}


def main():
    kind, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for index, image in enumerate(KINDS[kind](random.Random(20261218))):
        image.save(out / f"frame{index:03d}.png", optimize=False, compress_level=1)


if __name__ == "__main__":
    main()
