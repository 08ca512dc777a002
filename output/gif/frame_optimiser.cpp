// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/frame_optimiser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxColours = 256;
constexpr std::size_t kColourSlots = 1024;  // a quarter full at most
constexpr int kSlotShift = 22;              // the top 10 bits of the hash pick the slot
constexpr std::uint32_t kNoColour = 0;
// A reduced rectangle keeps the fewest median-cut entries whose squared error is at most this
// many times that of a full table, i.e. it loses at most 1.5 dB of PSNR: fewer entries mean
// shorter codes and longer LZW strings. Rectangles of at most 255 colours are never reduced.
constexpr double kReducedErrorAllowance = 1.413;

std::uint32_t PackedColour(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
}

// Table bits for `entries` colours: the smallest power of two that holds them, at least 2^1.
int PaletteBits(int entries) {
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  return bits;
}

const std::uint8_t* Pixel(const RgbImage& image, int x, int y) {
  return image.Row(y) + static_cast<std::size_t>(x) * 3;
}

}  // namespace

FrameOptimiser::Rectangle FrameOptimiser::ChangedRectangle(const RgbImage& before,
                                                           const RgbImage& after) {
  Rectangle area{after.width, after.height, 0, 0};
  const std::size_t row_bytes = static_cast<std::size_t>(after.width) * 3;
  for (int y = 0; y < after.height; ++y) {
    const std::uint8_t* a = before.Row(y);
    const std::uint8_t* b = after.Row(y);
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    std::size_t first = 0;
    while (a[first] == b[first]) ++first;
    std::size_t last = row_bytes - 1;
    while (a[last] == b[last]) --last;
    area.left = std::min(area.left, static_cast<int>(first / 3));
    area.right = std::max(area.right, static_cast<int>(last / 3) + 1);
    area.top = std::min(area.top, y);
    area.bottom = y + 1;
  }
  return area;
}

FrameOptimiser::ExactColours FrameOptimiser::CollectExactColours(const RgbImage& image,
                                                                 const DisplayedScreen& screen,
                                                                 const Rectangle& area,
                                                                 bool whole) {
  colour_keys_.assign(kColourSlots, kNoColour);
  colour_indices_.resize(kColourSlots);
  colours_.clear();
  std::uint32_t last_key = kNoColour;
  std::uint8_t last_index = 0;
  // Index of a colour, added when new; false once the table would pass 256 colours.
  auto index_of = [&](const std::uint8_t* rgb, std::uint8_t& index) {
    const std::uint32_t key = PackedColour(rgb) + 1;
    if (key != last_key) {
      std::size_t slot = (key * 2654435761u) >> kSlotShift;
      while (colour_keys_[slot] != key && colour_keys_[slot] != kNoColour) {
        slot = (slot + 1) & (kColourSlots - 1);
      }
      if (colour_keys_[slot] == kNoColour) {
        if (colours_.size() == kMaxColours) return false;
        colour_keys_[slot] = key;
        colour_indices_[slot] = static_cast<std::uint8_t>(colours_.size());
        colours_.push_back(key - 1);
      }
      last_key = key;
      last_index = colour_indices_[slot];
    }
    index = last_index;
    return true;
  };

  // One pass marks the changed pixels and lists their colours, so that those are a prefix of
  // the table; past 256 colours it only marks. Unchanged pixels then count with the colour
  // they show.
  ExactColours result;
  bool counting = true;
  std::size_t unchanged = 0;
  const int width = area.right - area.left;
  std::uint8_t* changed = changed_.data();
  std::uint8_t* indices = opaque_indices_.data();
  for (int y = area.top; y < area.bottom; ++y, changed += width, indices += width) {
    const std::uint8_t* now = Pixel(image, area.left, y);
    if (whole) {
      std::fill_n(changed, width, std::uint8_t{1});
    } else {
      const std::uint8_t* before = Pixel(screen.source, area.left, y);
      for (int x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(x) * 3;
        changed[x] =
            static_cast<std::uint8_t>(((now[at] ^ before[at]) | (now[at + 1] ^ before[at + 1]) |
                                       (now[at + 2] ^ before[at + 2])) != 0);
      }
    }
    for (int x = 0; x < width && counting; ++x) {
      if (changed[x] == 0) {
        ++unchanged;
      } else {
        counting = index_of(now + static_cast<std::size_t>(x) * 3, indices[x]);
      }
    }
    if (!counting) unchanged += static_cast<std::size_t>(std::count(changed, changed + width, 0));
  }
  result.some_unchanged = unchanged > 0;
  if (!counting) return result;
  result.changed_colours = static_cast<int>(colours_.size());
  changed = changed_.data();
  indices = opaque_indices_.data();
  for (int y = area.top; y < area.bottom && unchanged > 0;
       ++y, changed += width, indices += width) {
    const std::uint8_t* shown = Pixel(screen.Shown(), area.left, y);
    for (int x = 0; x < width; ++x) {
      if (changed[x] != 0) continue;
      --unchanged;
      if (!index_of(shown + static_cast<std::size_t>(x) * 3, indices[x])) return result;
    }
  }
  result.all_colours = static_cast<int>(colours_.size());
  return result;
}

void FrameOptimiser::ReduceChangedColours(const RgbImage& image, const Rectangle& area,
                                          int max_colours, OptimisedFrame& frame) {
  median_cut_.Clear();
  std::size_t i = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x, ++i) {
      if (changed_[i] != 0) median_cut_.Count(Pixel(image, x, y));
    }
  }
  std::vector<std::uint8_t> palette;
  const int colours = median_cut_.Build(max_colours, palette, kReducedErrorAllowance);
  colours_.clear();
  for (int c = 0; c < colours; ++c) colours_.push_back(PackedColour(&palette[c * 3]));
  const std::uint8_t transparent = static_cast<std::uint8_t>(colours);
  i = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x, ++i) {
      frame.indices[i] = changed_[i] != 0 ? median_cut_.IndexOf(Pixel(image, x, y)) : transparent;
    }
  }
}

int FrameOptimiser::Encode(const std::vector<std::uint8_t>& indices, int colours, bool interlaced,
                           const OptimisedFrame& frame, Bytes& out) {
  const int bits = PaletteBits(colours);
  out.clear();
  encoder_.EncodeImage(indices, frame.width, frame.height, interlaced, out, std::max(bits, 2));
  return bits;
}

bool FrameOptimiser::Optimise(const RgbImage& image, bool interlaced, DisplayedScreen& screen,
                              OptimisedFrame& frame) {
  const bool whole = screen.source.pixels.empty() || screen.source.width != image.width ||
                     screen.source.height != image.height;
  const Rectangle area =
      whole ? Rectangle{0, 0, image.width, image.height} : ChangedRectangle(screen.source, image);
  if (area.right <= area.left || area.bottom <= area.top) return false;
  frame.left = area.left;
  frame.top = area.top;
  frame.width = area.right - area.left;
  frame.height = area.bottom - area.top;
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;

  changed_.resize(pixels);
  frame.indices.resize(pixels);
  opaque_indices_.resize(pixels);
  const ExactColours exact = CollectExactColours(image, screen, area, whole);
  const bool some_unchanged = exact.some_unchanged;
  // Transparency takes one index of its own beside the changed pixels' colours.
  const bool transparent_exact =
      some_unchanged && exact.changed_colours >= 0 && exact.changed_colours < kMaxColours;
  const bool opaque_exact = exact.all_colours >= 0;
  int colours = 0;  // table entries in use, the transparent one included
  frame.transparent = false;
  if (transparent_exact) {
    const std::uint8_t transparent = static_cast<std::uint8_t>(exact.changed_colours);
    for (std::size_t i = 0; i < pixels; ++i) {
      frame.indices[i] = changed_[i] != 0 ? opaque_indices_[i] : transparent;
    }
    colours = exact.changed_colours + 1;
    frame.palette_bits = Encode(frame.indices, colours, interlaced, frame, frame.image_data);
    frame.transparent = true;
    if (opaque_exact) {
      // Both forms are exact: keep the one that codes smaller, its table included.
      const int bits = Encode(opaque_indices_, exact.all_colours, interlaced, frame, opaque_data_);
      if (opaque_data_.size() + (std::size_t{3} << bits) <
          frame.image_data.size() + (std::size_t{3} << frame.palette_bits)) {
        frame.indices.swap(opaque_indices_);
        frame.image_data.swap(opaque_data_);
        frame.palette_bits = bits;
        colours = exact.all_colours;
        frame.transparent = false;
      }
    }
  } else if (opaque_exact) {
    frame.indices.swap(opaque_indices_);
    colours = exact.all_colours;
    frame.palette_bits = Encode(frame.indices, colours, interlaced, frame, frame.image_data);
  } else {
    ReduceChangedColours(image, area, some_unchanged ? kMaxColours - 1 : kMaxColours, frame);
    frame.transparent = some_unchanged;
    colours = static_cast<int>(colours_.size()) + (some_unchanged ? 1 : 0);
    frame.palette_bits = Encode(frame.indices, colours, interlaced, frame, frame.image_data);
  }
  const int colour_entries = frame.transparent ? colours - 1 : colours;
  frame.transparent_index = static_cast<std::uint8_t>(frame.transparent ? colour_entries : 0);
  frame.palette.assign(std::size_t{3} << frame.palette_bits, 0);
  for (int c = 0; c < colour_entries; ++c) {
    frame.palette[c * 3] = static_cast<std::uint8_t>(colours_[c] >> 16);
    frame.palette[c * 3 + 1] = static_cast<std::uint8_t>(colours_[c] >> 8);
    frame.palette[c * 3 + 2] = static_cast<std::uint8_t>(colours_[c]);
  }

  // The screen now shows the frame: changed pixels in their table colour, which is the
  // picture's own colour when the colours were kept exactly.
  const bool exact_colours = transparent_exact || opaque_exact;
  if (whole) {
    screen.source = image;
    screen.displayed = RgbImage{};
    if (exact_colours) return true;
  } else if (exact_colours && screen.ShowsSource()) {
    for (int y = area.top; y < area.bottom; ++y) {
      const std::size_t row_offset = static_cast<std::size_t>(area.left) * 3;
      std::memcpy(screen.source.Row(y) + row_offset, image.Row(y) + row_offset,
                  static_cast<std::size_t>(frame.width) * 3);
    }
    return true;
  }
  // Reduced colours: from here on the screen differs from the pictures, and keeps its own copy.
  if (screen.ShowsSource()) screen.displayed = screen.source;
  const std::uint8_t* changed = changed_.data();
  const std::uint8_t* indices = frame.indices.data();
  for (int y = area.top; y < area.bottom; ++y, changed += frame.width, indices += frame.width) {
    const std::size_t row_offset = static_cast<std::size_t>(area.left) * 3;
    const std::uint8_t* now = image.Row(y) + row_offset;
    if (!whole) {
      std::memcpy(screen.source.Row(y) + row_offset, now,
                  static_cast<std::size_t>(frame.width) * 3);
    }
    std::uint8_t* shown = screen.displayed.Row(y) + row_offset;
    for (int x = 0; x < frame.width; ++x) {
      if (changed[x] == 0) continue;
      const std::uint8_t* colour =
          exact_colours ? now + x * 3 : &frame.palette[std::size_t{indices[x]} * 3];
      shown[x * 3] = colour[0];
      shown[x * 3 + 1] = colour[1];
      shown[x * 3 + 2] = colour[2];
    }
  }
  return true;
}
