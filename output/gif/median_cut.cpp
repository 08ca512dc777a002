// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/median_cut.h"

#include <algorithm>

namespace {
constexpr int kBinCount = 1 << 18;
}

void MedianCutPalette::Clear() {
  // The tables are made on first use: builders that never reduce this way do not hold them.
  if (bins_.empty()) {
    bins_.resize(kBinCount);
    index_of_bin_.resize(kBinCount);
  }
  for (int bin : used_) bins_[bin] = Bin{};
  used_.clear();
}

void MedianCutPalette::Measure(Box& box) const {
  double weight = 0, sum[3] = {}, square[3] = {};
  for (int i = box.begin; i < box.end; ++i) {
    const Bin& bin = bins_[used_[i]];
    weight += bin.count;
    for (int c = 0; c < 3; ++c) {
      const double mean = double(bin.sum[c]) / bin.count;
      sum[c] += double(bin.sum[c]);
      square[c] += mean * mean * bin.count;
    }
  }
  box.score = 0;
  double widest = -1;
  for (int c = 0; c < 3; ++c) {
    const double variance = square[c] - sum[c] * sum[c] / weight;
    box.score += variance;
    if (variance > widest) {
      widest = variance;
      box.channel = c;
    }
  }
  if (box.end - box.begin < 2) box.score = 0;
}

bool MedianCutPalette::Split(Box& box, Box& upper) {
  if (box.end - box.begin < 2) return false;
  const int channel = box.channel;
  const auto first = used_.begin() + box.begin;
  const auto last = used_.begin() + box.end;
  std::sort(first, last, [&](int a, int b) { return MeanOf(a, channel) < MeanOf(b, channel); });
  double total = 0;
  for (auto it = first; it != last; ++it) total += bins_[*it].count;
  // The first bin whose cumulative weight reaches half starts the upper box; each side keeps
  // at least one bin.
  double running = 0;
  int middle = box.begin + 1;
  for (int i = box.begin; i < box.end - 1; ++i) {
    running += bins_[used_[i]].count;
    middle = i + 1;
    if (running * 2 >= total) break;
  }
  upper.begin = middle;
  upper.end = box.end;
  box.end = middle;
  Measure(box);
  Measure(upper);
  return true;
}

int MedianCutPalette::Build(int max_colours, std::vector<std::uint8_t>& palette,
                            double error_allowance) {
  std::vector<Box> boxes;
  if (!used_.empty()) {
    if (static_cast<int>(used_.size()) <= max_colours) {
      // Every bin is an entry of its own.
      for (int i = 0; i < static_cast<int>(used_.size()); ++i) boxes.push_back(Box{i, i + 1});
    } else {
      boxes.push_back(Box{0, static_cast<int>(used_.size())});
      Measure(boxes.front());
      // error_after[k - 1]: the error with k boxes.
      std::vector<double> error_after{boxes.front().score};
      while (static_cast<int>(boxes.size()) < max_colours) {
        const auto widest =
            std::max_element(boxes.begin(), boxes.end(),
                             [](const Box& a, const Box& b) { return a.score < b.score; });
        if (widest->score <= 0) break;
        const double before = widest->score;
        Box upper;
        if (!Split(*widest, upper)) break;
        upper.parent = static_cast<int>(widest - boxes.begin());
        error_after.push_back(error_after.back() - before + widest->score + upper.score);
        boxes.push_back(upper);
      }
      // Undo the last splits while the error stays within the allowance: each box split off
      // last goes back to the end of the box it came from. Without an allowance nothing is
      // undone, not even a split that rounding shows as gaining nothing.
      const double allowed = error_after.back() * error_allowance;
      while (error_allowance > 1 && boxes.size() > 1 && error_after[boxes.size() - 2] <= allowed) {
        boxes[boxes.back().parent].end = boxes.back().end;
        boxes.pop_back();
      }
    }
  }
  palette.assign(boxes.size() * 3, 0);
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    std::uint64_t weight = 0, sum[3] = {};
    for (int i = boxes[b].begin; i < boxes[b].end; ++i) {
      const Bin& bin = bins_[used_[i]];
      weight += bin.count;
      for (int c = 0; c < 3; ++c) sum[c] += bin.sum[c];
      index_of_bin_[used_[i]] = static_cast<std::uint8_t>(b);
    }
    for (int c = 0; c < 3; ++c) {
      palette[b * 3 + c] = static_cast<std::uint8_t>((sum[c] + weight / 2) / weight);
    }
  }
  return static_cast<int>(boxes.size());
}
