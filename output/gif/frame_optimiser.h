// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/bytes.h"
#include "imaging/rgb_image.h"
#include "output/gif/lzw_encoder.h"
#include "output/gif/median_cut.h"

// What a viewer shows after the frames written so far, and the pictures they came from.
// Empty (no pixels) before the first frame: the next frame is then written whole.
struct DisplayedScreen {
  RgbImage source;     // the last picture written
  RgbImage displayed;  // what the viewer shows: `source` after colour reduction; empty while
                       // every pixel shows its source colour (no copy kept until one differs)

  bool ShowsSource() const { return displayed.pixels.empty(); }
  const RgbImage& Shown() const { return ShowsSource() ? source : displayed; }
};

// One frame as the optimiser writes it: the rectangle of the screen that changed, its own
// colour table, and its LZW image data.
struct OptimisedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int palette_bits = 1;               // the table holds 2^palette_bits entries
  std::vector<std::uint8_t> palette;  // 3 * 2^palette_bits bytes, r, g, b; unused entries 0
  bool transparent = false;           // pixels of `transparent_index` leave the screen as it was
  std::uint8_t transparent_index = 0;
  std::vector<std::uint8_t> indices;  // width * height, rows top-down
  Bytes image_data;                   // the LZW image data block of `indices`
};

// Turns true-colour frames into the smallest GIF frames that show the same animation: each
// frame is the bounding rectangle of the pixels that changed since the frame before, to be
// drawn with disposal "leave in place". A rectangle of at most 255 colours keeps them exactly
// (one index stays free for transparency); more colours are reduced by median cut. Unchanged
// pixels inside the rectangle become transparent or keep their shown colour, whichever codes
// smaller. Holds only working memory; the screen state is the caller's.
class FrameOptimiser {
 public:
  // Reduces `image` against `screen` and updates `screen` to show it. False, with `screen`
  // unchanged, when no pixel changed: the frame need not be written. A picture of another
  // size than the screen's, or a first picture, is written whole. Throws std::bad_alloc.
  bool Optimise(const RgbImage& image, bool interlaced, DisplayedScreen& screen,
                OptimisedFrame& frame);

 private:
  struct Rectangle {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  };
  // The bounding rectangle of the pixels that differ; empty when none do.
  static Rectangle ChangedRectangle(const RgbImage& before, const RgbImage& after);

  // How many colours the changed pixels have, and all pixels of the rectangle with the
  // colours they show; -1 where that is more than 256.
  struct ExactColours {
    int changed_colours = -1;
    int all_colours = -1;
    bool some_unchanged = false;  // some pixel of the rectangle kept its colour
  };
  // Marks the changed pixels of the rectangle in `changed_` (all of them when `whole`), lists
  // its colours in `colours_` (those of changed pixels first) and gives each pixel its colour's
  // index in `opaque_indices_`, as far as 256 colours go.
  ExactColours CollectExactColours(const RgbImage& image, const DisplayedScreen& screen,
                                   const Rectangle& area, bool whole);
  // Median-cut palette of the changed pixels in `colours_`, their indices in `frame.indices`;
  // unchanged pixels get the index after the palette's last entry, the transparent one.
  void ReduceChangedColours(const RgbImage& image, const Rectangle& area, int max_colours,
                            OptimisedFrame& frame);
  // Codes `indices` (a frame-sized picture of `colours` entries) into `out`; returns the
  // table bits.
  int Encode(const std::vector<std::uint8_t>& indices, int colours, bool interlaced,
             const OptimisedFrame& frame, Bytes& out);

  LzwEncoder encoder_;
  MedianCutPalette median_cut_;
  // Exact colour set: an open-addressing table of 0xRRGGBB + 1 (0 = empty) and its indices.
  std::vector<std::uint32_t> colour_keys_;
  std::vector<std::uint8_t> colour_indices_;
  std::vector<std::uint32_t> colours_;  // in order of first use: changed pixels' colours first
  std::vector<std::uint8_t> opaque_indices_;
  std::vector<std::uint8_t> changed_;  // 1 for each pixel of the rectangle that changed
  Bytes opaque_data_;
};
