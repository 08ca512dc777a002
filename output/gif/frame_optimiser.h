// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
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
  int palette_bits = 1;               // the table holds 2^palette_bits entries; 0: the global table
  std::vector<std::uint8_t> palette;  // 3 * 2^palette_bits bytes, r, g, b; unused entries 0
  bool transparent = false;           // pixels of `transparent_index` leave the screen as it was
  std::uint8_t transparent_index = 0;
  std::vector<std::uint8_t> indices;  // width * height, rows top-down
  // Entries the global table gained for this frame (r, g, b each), from entry
  // `first_global_addition` on.
  std::vector<std::uint8_t> global_additions;
  int first_global_addition = 0;
  Bytes image_data;  // the LZW image data block of `indices`
};

// Turns true-colour frames into the smallest GIF frames that show the same animation: each
// frame is the bounding rectangle of the pixels that changed since the frame before, to be
// drawn with disposal "leave in place". A rectangle of at most 255 colours keeps them exactly
// (one index stays free for transparency); more colours are reduced by median cut. Unchanged
// pixels inside the rectangle become transparent or keep their shown colour, pixel by pixel,
// whichever continues the LZW string. A rectangle whose colours are all in the file's global
// table may use it instead of a table of its own. Holds working memory and the global table;
// the screen state is the caller's.
class FrameOptimiser {
 public:
  // Reduces `image` against `screen` and updates `screen` to show it. False, with `screen`
  // unchanged, when no pixel changed: the frame need not be written. A picture of another
  // size than the screen's, or a first picture, is written whole. Throws std::bad_alloc.
  bool Optimise(const RgbImage& image, bool interlaced, DisplayedScreen& screen,
                OptimisedFrame& frame);
  // The file's global table so far (3 bytes an entry). A rectangle uses it instead of a table
  // of its own (OptimisedFrame::palette_bits 0) where that codes smaller, and it gains the
  // colours such a rectangle needs while it has room: the first frames' colours come first.
  // Only the reduced colours of a whole picture never go to it.
  void SetGlobalTable(std::span<const std::uint8_t> palette);
  // From now on a pixel counts as changed only where a primary differs from the last one
  // written by more than `tolerance` (0: any difference), as for pictures that went through
  // lossy compression; the screen keeps the colour written before for the others.
  void SetChangeTolerance(int tolerance);

 private:
  struct Rectangle {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  };
  // The bounding rectangle of the pixels that differ; empty when none do.
  Rectangle ChangedRectangle(const RgbImage& before, const RgbImage& after) const;
  // Whether a pixel counts as changed: any difference, or one beyond the tolerance.
  bool Changed(const std::uint8_t* before, const std::uint8_t* now) const;
  // Copies the pixels of the rectangle marked changed from `image` to `source`.
  void CopyChangedPixels(const RgbImage& image, const Rectangle& area, RgbImage& source) const;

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
  // Median-cut palette of the changed pixels in `colours_`, an entry taking the global table's
  // colour of its bin where that is within one level a primary; each changed pixel's entry in
  // `opaque_indices_`; an unchanged pixel gets the entry of exactly its shown colour, or is
  // marked as unlisted when there is none.
  void ReduceChangedColours(const RgbImage& image, const DisplayedScreen& screen,
                            const Rectangle& area, int max_colours);

  // A colour table to code the rectangle with: where each colour of `colours_` is in it.
  struct TableChoice {
    static constexpr std::uint16_t kNotInTable = 256;
    std::array<std::uint16_t, 256> index{};  // table entry of colours_[k], or kNotInTable
    int listed = 0;                    // colours_[0, listed) make up a table of the frame's own
    int transparent = -1;              // the transparent entry; -1 without transparency
    int bits = 1;                      // codes need entries below 2^bits
    bool global = false;               // the file's global table
    std::vector<std::uint32_t> added;  // colours the global table gains for this frame
  };
  // A table of the frame's own: the first `listed` colours, then the transparent entry.
  static TableChoice OwnTable(int listed, bool transparency);
  // The global table, when it holds the first `needed` colours and a free entry for
  // transparency, or has room to gain them; the other colours where it has them.
  std::optional<TableChoice> GlobalTable(int needed, bool transparency) const;
  // Codes a rectangle whose colours were kept exactly in the smallest of its own table, its
  // own table without transparency and the global table.
  void CodeExactColours(const ExactColours& exact, bool interlaced, OptimisedFrame& frame);
  // Codes the rectangle in the smallest of `own`, `wider` and `global`, tables included: in the
  // global table alone where its codes are no wider than with `own`.
  void CodeInSmallestTable(const TableChoice& own, const std::optional<TableChoice>& wider,
                           const std::optional<TableChoice>& global, bool interlaced,
                           OptimisedFrame& frame);
  // Codes the rectangle in `table` into `indices` and `out`: changed pixels in their colour,
  // unchanged ones as transparent or their own colour (when the table has it), whichever
  // continues the LZW string. Where neither does, three codings lean differently: to
  // transparency, to the own colour, and to transparency only over runs of unchanged pixels of
  // several colours; the smallest is kept.
  void CodeSmaller(const TableChoice& table, bool interlaced, const OptimisedFrame& frame,
                   std::vector<std::uint8_t>& indices, Bytes& out);
  // Fills the forms of each pixel in `table` that the three codings lean to, and the other.
  void PrepareForms(const TableChoice& table);
  // Writes `table` to the frame: its entries and transparency, or none for the global one,
  // which gains the colours it lacked.
  void SetTable(const TableChoice& table, OptimisedFrame& frame);
  void AddGlobalColours(std::span<const std::uint8_t> palette);

  LzwEncoder encoder_;
  MedianCutPalette median_cut_;
  // Exact colour set: an open-addressing table of 0xRRGGBB + 1 (0 = empty) and its indices.
  std::vector<std::uint32_t> colour_keys_;
  std::vector<std::uint8_t> colour_indices_;
  std::vector<std::uint32_t> colours_;  // in order of first use: changed pixels' colours first
  std::vector<std::uint8_t> opaque_indices_;
  std::vector<std::uint8_t> changed_;  // kChanged, kUnchanged or kUnlisted for each pixel
  std::vector<std::uint8_t> transparent_form_, own_form_, mixed_form_, mixed_other_form_;
  std::vector<std::uint8_t> leaning_indices_, other_indices_;
  Bytes leaning_data_, other_data_;
  // The file's global table: each colour's first entry.
  std::unordered_map<std::uint32_t, std::uint8_t> global_colours_;
  // The first colour of the global table in each median-cut bin that has one.
  std::unordered_map<int, std::uint32_t> global_by_bin_;
  int global_entries_ = 0;
  int tolerance_ = 0;
  std::array<std::uint8_t, 256> cell_of_{};  // a primary's cell of tolerance_ + 1 levels
};
