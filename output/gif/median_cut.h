// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <vector>

// A palette of at most `max_colours` entries for pictures with more colours than that.
// Pixels are first counted into bins of 6 bits a channel, each bin keeping the sum of its
// pixels, so a bin's colour is the mean of its pixels: a flat area keeps its exact colour
// (black stays 0, white stays 255). When there are more bins than entries, median cut splits
// the box of bins with the largest weighted variance at the weighted median of its widest
// channel, and each box's entry is the mean of its pixels.
class MedianCutPalette {
 public:
  // Starts a new picture; call before the first Count.
  void Clear();
  void Count(const std::uint8_t* rgb) {
    Bin& bin = bins_[BinOf(rgb)];
    if (bin.count++ == 0) used_.push_back(BinOf(rgb));
    bin.sum[0] += rgb[0];
    bin.sum[1] += rgb[1];
    bin.sum[2] += rgb[2];
  }
  // Builds the palette from the counted pixels: `palette` gets 3 bytes an entry; returns the
  // number of entries (1 to max_colours, 0 when nothing was counted). With `error_allowance`
  // above 1 it keeps the fewest entries whose squared error (of the bins' means from their
  // entries) is at most that many times the error of max_colours entries.
  int Build(int max_colours, std::vector<std::uint8_t>& palette, double error_allowance = 1);
  // Palette index of a counted colour, after Build.
  std::uint8_t IndexOf(const std::uint8_t* rgb) const { return index_of_bin_[BinOf(rgb)]; }
  // The bin of a colour: its top 6 bits a channel.
  static int BinOf(const std::uint8_t* rgb) {
    return (rgb[0] >> 2) << 12 | (rgb[1] >> 2) << 6 | rgb[2] >> 2;
  }

 private:
  struct Bin {
    std::uint32_t count = 0;
    std::uint64_t sum[3] = {};
  };
  struct Box {
    int begin = 0, end = 0;  // range of used_
    int parent = -1;         // the box it was split from, which ends where it begins
    double score = 0;        // weighted variance; 0 when the box cannot be split
    int channel = 0;         // the channel of the largest variance
  };

  double MeanOf(int bin, int channel) const {
    return double(bins_[bin].sum[channel]) / bins_[bin].count;
  }
  void Measure(Box& box) const;
  // Splits `box` into itself and `upper`; false when it holds one bin.
  bool Split(Box& box, Box& upper);

  std::vector<Bin> bins_;
  std::vector<int> used_;  // bins with pixels, in order of first use
  std::vector<std::uint8_t> index_of_bin_;
};
