// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/frame_optimiser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxColours = 256;
constexpr std::size_t kColourSlots = 1024;  // a quarter full at most
constexpr int kSlotShift = 22;              // the top 10 bits of the hash pick the slot
constexpr std::uint32_t kNoColour = 0;
// FrameOptimiser::changed_ for each pixel of the rectangle: whether it changed, and for an
// unchanged one whether the table lists its shown colour.
constexpr std::uint8_t kUnchanged = 0;
constexpr std::uint8_t kChanged = 1;
constexpr std::uint8_t kUnlisted = 2;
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

// Whether no primary of `colour` (0xRRGGBB) is more than one level from `rgb`'s.
bool WithinOneLevel(std::uint32_t colour, const std::uint8_t* rgb) {
  return std::abs(static_cast<int>(colour >> 16) - rgb[0]) <= 1 &&
         std::abs(static_cast<int>(colour >> 8 & 0xFF) - rgb[1]) <= 1 &&
         std::abs(static_cast<int>(colour & 0xFF) - rgb[2]) <= 1;
}

const std::uint8_t* Pixel(const RgbImage& image, int x, int y) {
  return image.Row(y) + static_cast<std::size_t>(x) * 3;
}

}  // namespace

bool FrameOptimiser::Changed(const std::uint8_t* before, const std::uint8_t* now) const {
  if (tolerance_ == 0)
    return ((before[0] ^ now[0]) | (before[1] ^ now[1]) | (before[2] ^ now[2])) != 0;
  return std::abs(before[0] - now[0]) > tolerance_ || std::abs(before[1] - now[1]) > tolerance_ ||
         std::abs(before[2] - now[2]) > tolerance_;
}

FrameOptimiser::Rectangle FrameOptimiser::ChangedRectangle(const RgbImage& before,
                                                           const RgbImage& after) const {
  Rectangle area{after.width, after.height, 0, 0};
  const std::size_t row_bytes = static_cast<std::size_t>(after.width) * 3;
  for (int y = 0; y < after.height; ++y) {
    const std::uint8_t* a = before.Row(y);
    const std::uint8_t* b = after.Row(y);
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    if (tolerance_ == 0) {
      std::size_t first = 0;
      while (a[first] == b[first]) ++first;
      std::size_t last = row_bytes - 1;
      while (a[last] == b[last]) --last;
      area.left = std::min(area.left, static_cast<int>(first / 3));
      area.right = std::max(area.right, static_cast<int>(last / 3) + 1);
    } else {
      int first = 0;
      while (first < after.width && !Changed(a + first * 3, b + first * 3)) ++first;
      if (first == after.width) continue;  // only noise on this row
      int last = after.width - 1;
      while (!Changed(a + last * 3, b + last * 3)) --last;
      area.left = std::min(area.left, first);
      area.right = std::max(area.right, last + 1);
    }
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
  // With a tolerance, the colours of a cell of that size are one entry, the first seen.
  const bool snapping = tolerance_ > 0;
  if (snapping) {
    for (int v = 0; v < 256; ++v) cell_of_[v] = static_cast<std::uint8_t>(v / (tolerance_ + 1));
  }
  // Index of a colour, added when new; false once the table would pass 256 colours.
  auto index_of = [&](const std::uint8_t* rgb, std::uint8_t& index) __attribute__((always_inline)) {
    const std::uint32_t key =
        (snapping ? std::uint32_t{cell_of_[rgb[0]]} << 16 | cell_of_[rgb[1]] << 8 | cell_of_[rgb[2]]
                  : PackedColour(rgb)) +
        1;
    if (key != last_key) {
      std::size_t slot = (key * 2654435761u) >> kSlotShift;
      while (colour_keys_[slot] != key && colour_keys_[slot] != kNoColour) {
        slot = (slot + 1) & (kColourSlots - 1);
      }
      if (colour_keys_[slot] == kNoColour) {
        if (colours_.size() == kMaxColours) return false;
        colour_keys_[slot] = key;
        colour_indices_[slot] = static_cast<std::uint8_t>(colours_.size());
        colours_.push_back(PackedColour(rgb));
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
        const bool differs = tolerance_ == 0
                                 ? ((now[at] ^ before[at]) | (now[at + 1] ^ before[at + 1]) |
                                    (now[at + 2] ^ before[at + 2])) != 0
                                 : Changed(before + at, now + at);
        changed[x] = differs ? kChanged : kUnchanged;
      }
    }
    for (int x = 0; x < width && counting; ++x) {
      if (changed[x] == kUnchanged) {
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
  // Unchanged pixels list their colours while the table has room, and are only looked up
  // after: a colour the table lacks is marked kUnlisted in `changed_`.
  bool complete = true;
  changed = changed_.data();
  indices = opaque_indices_.data();
  for (int y = area.top; y < area.bottom && unchanged > 0;
       ++y, changed += width, indices += width) {
    const std::uint8_t* shown = Pixel(screen.Shown(), area.left, y);
    for (int x = 0; x < width; ++x) {
      if (changed[x] != kUnchanged) continue;
      --unchanged;
      const std::uint8_t* colour = shown + static_cast<std::size_t>(x) * 3;
      if (snapping) {
        // Only an entry of exactly the colour shown may stand for it.
        const bool listed =
            index_of(colour, indices[x]) && colours_[indices[x]] == PackedColour(colour);
        if (!listed) changed[x] = kUnlisted;
        complete = false;
      } else if (!index_of(colour, indices[x])) {
        changed[x] = kUnlisted;
        complete = false;
      }
    }
  }
  result.all_colours = complete ? static_cast<int>(colours_.size()) : -1;
  return result;
}

void FrameOptimiser::ReduceChangedColours(const RgbImage& image, const DisplayedScreen& screen,
                                          const Rectangle& area, int max_colours) {
  median_cut_.Clear();
  const int width = area.right - area.left;
  const std::uint8_t* changed = changed_.data();
  for (int y = area.top; y < area.bottom; ++y, changed += width) {
    const std::uint8_t* now = Pixel(image, area.left, y);
    for (int x = 0; x < width; ++x) {
      if (changed[x] == kChanged) median_cut_.Count(now + static_cast<std::size_t>(x) * 3);
    }
  }
  std::vector<std::uint8_t> palette;
  const int colours = median_cut_.Build(max_colours, palette, kReducedErrorAllowance);
  // An entry takes the global table's colour of its bin where that is within one level a
  // primary: the means of a changing area's boxes move a little from frame to frame, and the
  // global table only serves colours that come back. Wider, it would move flat colours
  // visibly.
  for (int c = 0; c < colours; ++c) {
    const auto found = global_by_bin_.find(MedianCutPalette::BinOf(&palette[c * 3]));
    if (found == global_by_bin_.end() || !WithinOneLevel(found->second, &palette[c * 3])) {
      continue;
    }
    palette[c * 3] = static_cast<std::uint8_t>(found->second >> 16);
    palette[c * 3 + 1] = static_cast<std::uint8_t>(found->second >> 8);
    palette[c * 3 + 2] = static_cast<std::uint8_t>(found->second);
  }
  colours_.clear();
  colour_keys_.assign(kColourSlots, kNoColour);
  for (int c = 0; c < colours; ++c) {
    colours_.push_back(PackedColour(&palette[c * 3]));
    const std::uint32_t key = colours_.back() + 1;
    std::size_t slot = (key * 2654435761u) >> kSlotShift;
    while (colour_keys_[slot] != kNoColour && colour_keys_[slot] != key) {
      slot = (slot + 1) & (kColourSlots - 1);
    }
    if (colour_keys_[slot] == kNoColour) {
      colour_keys_[slot] = key;
      colour_indices_[slot] = static_cast<std::uint8_t>(c);
    }
  }
  // An unchanged pixel may keep its shown colour where an entry has exactly that colour.
  // Unchanged pixels come in runs of one colour: the last one looked up is kept.
  const RgbImage& shown = screen.Shown();
  std::uint32_t last_key = kNoColour;
  std::uint8_t last_state = kUnlisted, last_index = 0;
  std::uint8_t* state = changed_.data();
  std::uint8_t* index = opaque_indices_.data();
  for (int y = area.top; y < area.bottom; ++y, state += width, index += width) {
    const std::uint8_t* now = Pixel(image, area.left, y);
    const std::uint8_t* was = Pixel(shown, area.left, y);
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(x) * 3;
      if (state[x] == kChanged) {
        index[x] = median_cut_.IndexOf(now + at);
        continue;
      }
      const std::uint32_t key = PackedColour(was + at) + 1;
      if (key != last_key) {
        std::size_t slot = (key * 2654435761u) >> kSlotShift;
        while (colour_keys_[slot] != kNoColour && colour_keys_[slot] != key) {
          slot = (slot + 1) & (kColourSlots - 1);
        }
        last_key = key;
        last_state = colour_keys_[slot] == key ? kUnchanged : kUnlisted;
        last_index = colour_indices_[slot];
      }
      state[x] = last_state;
      index[x] = last_index;
    }
  }
}

FrameOptimiser::TableChoice FrameOptimiser::OwnTable(int listed, bool transparency) {
  TableChoice table;
  table.bits = PaletteBits(listed + (transparency ? 1 : 0));
  table.listed = listed;
  table.index.fill(TableChoice::kNotInTable);
  for (int k = 0; k < listed; ++k) table.index[k] = static_cast<std::uint16_t>(k);
  table.transparent = transparency ? listed : -1;
  return table;
}

std::optional<FrameOptimiser::TableChoice> FrameOptimiser::GlobalTable(int needed,
                                                                       bool transparency) const {
  TableChoice table;
  table.global = true;
  table.index.fill(TableChoice::kNotInTable);
  std::array<bool, kMaxColours> used{};
  int entries = global_entries_;
  int highest = 0;
  for (std::size_t k = 0; k < colours_.size(); ++k) {
    const bool is_needed = static_cast<int>(k) < needed;
    const auto found = global_colours_.find(colours_[k]);
    if (found != global_colours_.end()) {
      table.index[k] = found->second;
    } else if (!is_needed) {
      continue;
    } else if (entries == kMaxColours) {
      return std::nullopt;
    } else {
      table.index[k] = static_cast<std::uint16_t>(entries++);
      table.added.push_back(colours_[k]);
    }
    if (is_needed) {
      used[table.index[k]] = true;
      highest = std::max(highest, int{table.index[k]});
    }
  }
  if (transparency) {
    // The lowest entry no changed pixel needs, so that the codes stay as narrow as they can;
    // a new (black) entry when every one is needed.
    const auto free = std::find(used.begin(), used.begin() + global_entries_, false);
    if (free != used.begin() + global_entries_) {
      table.transparent = static_cast<int>(free - used.begin());
    } else if (entries < kMaxColours) {
      table.transparent = entries++;
      table.added.push_back(0);
    } else {
      return std::nullopt;
    }
    highest = std::max(highest, table.transparent);
  }
  table.bits = PaletteBits(highest + 1);
  table.listed = static_cast<int>(colours_.size());
  return table;
}

void FrameOptimiser::SetGlobalTable(std::span<const std::uint8_t> palette) {
  global_colours_.clear();
  global_by_bin_.clear();
  global_entries_ = 0;
  AddGlobalColours(palette);
}

void FrameOptimiser::AddGlobalColours(std::span<const std::uint8_t> palette) {
  for (std::size_t at = 0; at + 3 <= palette.size() && global_entries_ < kMaxColours; at += 3) {
    global_by_bin_.emplace(MedianCutPalette::BinOf(&palette[at]), PackedColour(&palette[at]));
    global_colours_.emplace(PackedColour(&palette[at]),
                            static_cast<std::uint8_t>(global_entries_++));
  }
}

void FrameOptimiser::CodeExactColours(const ExactColours& exact, bool interlaced,
                                      OptimisedFrame& frame) {
  // Transparency takes one index of its own beside the changed pixels' colours; the table
  // then holds as many of the unchanged pixels' colours too as fit without a wider table.
  const bool transparency =
      exact.some_unchanged && exact.changed_colours >= 0 && exact.changed_colours < kMaxColours;
  const int needed = transparency ? exact.changed_colours : exact.all_colours;
  TableChoice own = OwnTable(needed, transparency);
  if (transparency) {
    own = OwnTable(std::min(static_cast<int>(colours_.size()), (1 << own.bits) - 1), true);
  }
  std::optional<TableChoice> wider;
  // Not every colour fits beside transparency: all of them in a wider table may code
  // smaller, its table included.
  if (transparency && exact.all_colours > own.listed) wider = OwnTable(exact.all_colours, false);
  CodeInSmallestTable(own, wider, GlobalTable(needed, transparency), interlaced, frame);
}

void FrameOptimiser::CodeInSmallestTable(const TableChoice& own,
                                         const std::optional<TableChoice>& wider,
                                         const std::optional<TableChoice>& global, bool interlaced,
                                         OptimisedFrame& frame) {
  // The global table costs no bytes: where its codes are no wider, it is the one.
  if (global && global->bits <= own.bits) {
    CodeSmaller(*global, interlaced, frame, frame.indices, frame.image_data);
    SetTable(*global, frame);
    return;
  }
  CodeSmaller(own, interlaced, frame, frame.indices, frame.image_data);
  TableChoice chosen = own;
  auto table_bytes = [](const TableChoice& table) {
    return table.global ? std::size_t{0} : std::size_t{3} << table.bits;
  };
  auto keep_if_smaller = [&](const TableChoice& table) {
    CodeSmaller(table, interlaced, frame, other_indices_, other_data_);
    if (other_data_.size() + table_bytes(table) < frame.image_data.size() + table_bytes(chosen)) {
      frame.indices.swap(other_indices_);
      frame.image_data.swap(other_data_);
      chosen = table;
    }
  };
  if (wider) keep_if_smaller(*wider);
  if (global) keep_if_smaller(*global);
  SetTable(chosen, frame);
}

void FrameOptimiser::SetTable(const TableChoice& table, OptimisedFrame& frame) {
  // A transparent entry that no pixel took is left out.
  frame.transparent = table.transparent >= 0 &&
                      std::find(frame.indices.begin(), frame.indices.end(), table.transparent) !=
                          frame.indices.end();
  frame.transparent_index = static_cast<std::uint8_t>(frame.transparent ? table.transparent : 0);
  if (table.global) {
    frame.palette_bits = 0;
    frame.palette.clear();
    frame.first_global_addition = global_entries_;
    for (const std::uint32_t colour : table.added) {
      const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(colour >> 16),
                                   static_cast<std::uint8_t>(colour >> 8),
                                   static_cast<std::uint8_t>(colour)};
      frame.global_additions.insert(frame.global_additions.end(), rgb, rgb + 3);
    }
    AddGlobalColours(frame.global_additions);
    return;
  }
  frame.palette_bits = table.bits;
  frame.palette.assign(std::size_t{3} << table.bits, 0);
  for (int c = 0; c < table.listed; ++c) {
    frame.palette[c * 3] = static_cast<std::uint8_t>(colours_[c] >> 16);
    frame.palette[c * 3 + 1] = static_cast<std::uint8_t>(colours_[c] >> 8);
    frame.palette[c * 3 + 2] = static_cast<std::uint8_t>(colours_[c]);
  }
}

void FrameOptimiser::CodeSmaller(const TableChoice& table, bool interlaced,
                                 const OptimisedFrame& frame, std::vector<std::uint8_t>& indices,
                                 Bytes& out) {
  PrepareForms(table);
  const auto code = [&](const std::vector<std::uint8_t>& first,
                        const std::vector<std::uint8_t>& second, std::vector<std::uint8_t>& chosen,
                        Bytes& data) {
    chosen.assign(first.begin(), first.end());
    data.clear();
    encoder_.EncodeImageChoosing(chosen, second, frame.width, frame.height, interlaced, data,
                                 std::max(table.bits, 2));
  };
  code(transparent_form_, own_form_, indices, out);
  if (table.transparent < 0) return;
  code(own_form_, transparent_form_, leaning_indices_, leaning_data_);
  if (leaning_data_.size() < out.size()) {
    indices.swap(leaning_indices_);
    out.swap(leaning_data_);
  }
  code(mixed_form_, mixed_other_form_, leaning_indices_, leaning_data_);
  if (leaning_data_.size() < out.size()) {
    indices.swap(leaning_indices_);
    out.swap(leaning_data_);
  }
}

void FrameOptimiser::PrepareForms(const TableChoice& table) {
  const std::size_t pixels = changed_.size();
  for (auto* form : {&transparent_form_, &own_form_, &mixed_form_, &mixed_other_form_}) {
    form->resize(pixels);
  }
  const std::uint16_t limit = static_cast<std::uint16_t>(1 << table.bits);
  const bool transparency = table.transparent >= 0;
  const auto transparent = static_cast<std::uint8_t>(std::max(table.transparent, 0));
  // Each colour's entry; for an unchanged pixel the transparent one where its colour has no
  // entry the codes reach.
  std::array<std::uint8_t, 256> entry{}, unchanged_entry{};
  for (std::size_t k = 0; k < entry.size(); ++k) {
    entry[k] = static_cast<std::uint8_t>(table.index[k]);
    unchanged_entry[k] = table.index[k] < limit ? entry[k] : transparent;
  }
  const std::uint8_t* const changed = changed_.data();
  const std::uint8_t* const colour = opaque_indices_.data();
  std::uint8_t* const own = own_form_.data();
  std::uint8_t* const transparent_or_own = transparent_form_.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t state = transparency ? changed[i] : kChanged;
    own[i] = state == kChanged    ? entry[colour[i]]
             : state == kUnlisted ? transparent
                                  : unchanged_entry[colour[i]];
    transparent_or_own[i] = state == kChanged ? own[i] : transparent;
  }
  std::copy_n(own, pixels, mixed_form_.data());
  std::copy_n(transparent_or_own, pixels, mixed_other_form_.data());
  if (!transparency) return;
  // A run of unchanged pixels of one colour keeps it; one of several is transparent.
  for (std::size_t i = 0; i < pixels;) {
    if (changed[i] == kChanged) {
      ++i;
      continue;
    }
    const std::size_t run_start = i;
    bool run_mixed = false;
    for (; i < pixels && changed[i] != kChanged; ++i) {
      run_mixed = run_mixed || changed[i] == kUnlisted || table.index[colour[i]] >= limit ||
                  (i > run_start && own[i] != own[i - 1]);
    }
    if (run_mixed) {
      std::copy(transparent_or_own + run_start, transparent_or_own + i,
                mixed_form_.data() + run_start);
      std::copy(own + run_start, own + i, mixed_other_form_.data() + run_start);
    }
  }
}

void FrameOptimiser::CopyChangedPixels(const RgbImage& image, const Rectangle& area,
                                       RgbImage& source) const {
  const std::size_t row_offset = static_cast<std::size_t>(area.left) * 3;
  const std::size_t width = static_cast<std::size_t>(area.right - area.left);
  const std::uint8_t* changed = changed_.data();
  for (int y = area.top; y < area.bottom; ++y, changed += width) {
    if (tolerance_ == 0) {  // every other pixel of the rectangle is equal already
      std::memcpy(source.Row(y) + row_offset, image.Row(y) + row_offset, width * 3);
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) {
      if (changed[x] == kChanged) {
        std::memcpy(source.Row(y) + row_offset + x * 3, image.Row(y) + row_offset + x * 3, 3);
      }
    }
  }
}

void FrameOptimiser::SetChangeTolerance(int tolerance) { tolerance_ = tolerance; }

bool FrameOptimiser::Optimise(const RgbImage& image, bool interlaced, DisplayedScreen& screen,
                              OptimisedFrame& frame) {
  const bool whole = screen.source.pixels.empty() || screen.source.width != image.width ||
                     screen.source.height != image.height;
  const Rectangle area =
      whole ? Rectangle{0, 0, image.width, image.height} : ChangedRectangle(screen.source, image);
  frame.global_additions.clear();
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
  if (transparent_exact || opaque_exact) {
    CodeExactColours(exact, interlaced, frame);
  } else {
    ReduceChangedColours(image, screen, area, some_unchanged ? kMaxColours - 1 : kMaxColours);
    // The median-cut colours of a changing area come back from frame to frame (snapped to
    // the global table's), so it may use the global table or fill it; those of a whole
    // picture rarely do, and would take the room that later rectangles need.
    const int colours = static_cast<int>(colours_.size());
    std::optional<TableChoice> global;
    if (!whole) global = GlobalTable(colours, some_unchanged);
    CodeInSmallestTable(OwnTable(colours, some_unchanged), std::nullopt, global, interlaced, frame);
  }

  // The screen now shows the frame: changed pixels in their table colour, which is the
  // picture's own colour when the colours were kept exactly.
  const bool exact_colours = transparent_exact || opaque_exact;
  // With a tolerance a changed pixel shows its entry's colour, which may not be its own.
  const bool shows_pictures = exact_colours && tolerance_ == 0;
  if (whole) {
    screen.source = image;
    screen.displayed = RgbImage{};
    if (shows_pictures) return true;
  } else if (shows_pictures && screen.ShowsSource()) {
    CopyChangedPixels(image, area, screen.source);
    return true;
  }
  // Reduced colours: from here on the screen differs from the pictures, and keeps its own copy.
  if (screen.ShowsSource()) screen.displayed = screen.source;
  if (!whole) CopyChangedPixels(image, area, screen.source);
  const std::uint8_t* changed = changed_.data();
  const std::uint8_t* entries = opaque_indices_.data();
  for (int y = area.top; y < area.bottom; ++y, changed += frame.width, entries += frame.width) {
    std::uint8_t* shown = screen.displayed.Row(y) + static_cast<std::size_t>(area.left) * 3;
    for (int x = 0; x < frame.width; ++x) {
      if (changed[x] != kChanged) continue;
      const std::uint32_t colour = colours_[entries[x]];
      shown[x * 3] = static_cast<std::uint8_t>(colour >> 16);
      shown[x * 3 + 1] = static_cast<std::uint8_t>(colour >> 8);
      shown[x * 3 + 2] = static_cast<std::uint8_t>(colour);
    }
  }
  return true;
}
