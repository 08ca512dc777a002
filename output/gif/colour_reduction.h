// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "imaging/rgb_image.h"
#include "output/gif/gif_maker.h"

// Both reductions fill `frame` with the image's size, a 256-colour palette (unused entries black)
// and one index per pixel; they reuse the capacity `frame` already has. Out of memory throws
// std::bad_alloc.

// Popularity palette: 4096 bins of 4 bits a channel (key = b>>4 << 8 | g>>4 << 4 | r>>4), listed
// in ascending key order and ordered by the exchange sort on descending count; the first 256
// bins are the palette and later bins take their nearest palette colour (lowest index on ties).
void ReduceByPopularity(const RgbImage& image, IndexedFrame& frame);

// The 6 x 6 x 6 colour cube (levels 64 to 224 in steps of 32) with 8 x 8 Bayer ordered
// dithering; the matrix row counts from the bottom of the picture.
void ReduceByDithering(const RgbImage& image, IndexedFrame& frame);
