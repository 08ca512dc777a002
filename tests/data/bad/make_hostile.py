#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the hostile inputs of this folder: short files whose headers claim pictures far
larger than their data, and a progressive JPEG with hundreds of scans. Each must be refused
quickly and without allocating the claimed picture. Standard library only; run it here:
    ./make_hostile.py
Inputs found by fuzzing are kept beside them as they came, e.g. gif_2000_square_garbage_data.gif
(1 328 bytes of 8-bit LZW data for a 2000 x 2000 image) and gif_image_far_below_screen.gif
(62 bytes: a 140 x 8 image placed 24 889 rows down, which stretches the canvas).
"""
import struct
import zlib


def jpeg_segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def jpeg_tables(progressive_ac_symbol=None):
    """One flat quantisation table and Huffman tables that each hold one 1-bit code: DC
    category 0, and for AC either EOB (baseline) or the given end-of-band-run symbol."""
    dqt = jpeg_segment(0xDB, bytes([0]) + bytes([1] * 64))
    one_code = bytes([1] + [0] * 15)
    dht = jpeg_segment(0xC4, bytes([0x00]) + one_code + bytes([0x00]))
    ac_symbol = 0x00 if progressive_ac_symbol is None else progressive_ac_symbol
    dht += jpeg_segment(0xC4, bytes([0x10]) + one_code + bytes([ac_symbol]))
    return dqt + dht


def jpeg_frame(marker, width, height):
    return jpeg_segment(marker, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0]))


def jpeg_scan(ss, se, ah, al):
    return jpeg_segment(0xDA, bytes([1, 1, 0x00, ss, se, ah << 4 | al]))


def baseline_jpeg(width, height, data_bytes, tables=True):
    # Every block is "0" (DC difference 0) then "0" (end of block): zero bytes decode as blocks.
    head = b"\xFF\xD8" + (jpeg_tables() if tables else b"")
    return head + jpeg_frame(0xC0, width, height) + jpeg_scan(0, 63, 0, 0) + bytes(data_bytes)


def many_scans_jpeg(size):
    """A grey progressive JPEG whose AC coefficients arrive one bit plane at a time: 14 scans for
    each of the 63 coefficients, every scan a few bytes of end-of-band runs over all blocks."""
    blocks = (size // 8) ** 2
    out = b"\xFF\xD8" + jpeg_tables(progressive_ac_symbol=0xE0) + jpeg_frame(0xC2, size, size)
    out += jpeg_scan(0, 0, 0, 0) + bytes((blocks + 7) // 8)  # DC: one "0" bit a block
    # EOB14 with 14 zero bits ends the band in 16384 blocks; the data stay byte-aligned zeros.
    runs = (blocks + 16383) // 16384
    run_bytes = bytes((runs * 15 + 7) // 8)
    for coefficient in range(1, 64):
        out += jpeg_scan(coefficient, coefficient, 0, 13) + run_bytes
        for bit in range(13, 0, -1):
            out += jpeg_scan(coefficient, coefficient, bit, bit - 1) + run_bytes
    return out + b"\xFF\xD9"


def gif(screen, image, data_bytes, terminated=False):
    header = b"GIF89a" + struct.pack("<HHBBB", *screen, 0, 0, 0)
    descriptor = b"\x2C" + struct.pack("<HHHHB", 0, 0, *image, 0)
    data = bytes([8, len(data_bytes)]) + data_bytes + (b"\x00\x3B" if terminated else b"")
    return header + descriptor + data


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(
        ">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)


def png(width, height, raw_rows):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw_rows)) + png_chunk(b"IEND", b""))


def icon_with(payload):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(payload), 6 + 16)
    return directory + entry + payload


def pcx8(width, height, data):
    header = bytearray(128)
    header[0:4] = bytes([0x0A, 5, 1, 8])
    struct.pack_into("<HHHH", header, 4, 0, 0, width - 1, height - 1)
    header[65] = 1
    struct.pack_into("<H", header, 66, width)
    return bytes(header) + data + b"\x0C" + bytes(768)


FILES = {
    # Budget: far more pixels than a file of this size may claim.
    "jpeg_claims_16000_square.jpg": baseline_jpeg(16000, 16000, 560),
    "jpeg_header_only_huge.jpg": baseline_jpeg(16000, 16000, 2, tables=False),
    "gif_claims_16000_screen.gif": gif((16000, 16000), (1, 1), b"\x00\x01"),
    "png_claims_16000_square.png": png(16000, 16000, bytes(64)),
    "ico_png_claims_16000_square.ico": icon_with(png(16000, 16000, bytes(64))),
    # Within the budget, but the data cannot fill what the header claims.
    "jpeg_2048_square_short_data.jpg": baseline_jpeg(2048, 2048, 100),
    "gif_2000_square_short_data.gif": gif((2000, 2000), (2000, 2000), bytes(200)),
    "png_2000_square_short_data.png": png(2000, 2000, bytes(64)),
    "pcx_2000_square_short_data.pcx": pcx8(2000, 2000, b"\xFF\x00" * 100),
    # Work that grows with the number of scans rather than with the bytes.
    "jpeg_many_scans.jpg": many_scans_jpeg(1024),
}

if __name__ == "__main__":
    for name, content in FILES.items():
        with open(name, "wb") as out:
            out.write(content)
        print(f"{name}: {len(content)} bytes")
