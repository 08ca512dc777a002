// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(height > 0 ? height : 0);
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kPassStart[pass]; y < height; y += kPassStep[pass]) rows.push_back(y);
  }
  return rows;
}

namespace {

constexpr std::uint32_t kCodeLimit = 4096;
constexpr std::uint32_t kNoCode = kCodeLimit;

// The first byte from `from` on, before `stop`, that is not `pixel` (or `stop`). Compares 8
// bytes at a time: the scan runs along every run the coder skips.
const std::uint8_t* EndOfRun(const std::uint8_t* from, const std::uint8_t* stop,
                             std::uint8_t pixel) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = pixel * 0x0101010101010101ull;
    for (; stop - from >= 8; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, from, 8);
      if (const std::uint64_t differs = word ^ pattern; differs != 0) {
        return from + std::countr_zero(differs) / 8;
      }
    }
  }
  while (from < stop && *from == pixel) ++from;
  return from;
}

// Packs codes LSB first. Keeps fewer than 8 bits pending and stores 8 bytes at every step, of
// which only the complete ones count: no branch, and `write` needs 8 bytes of room beyond.
struct CodePacker {
  std::uint8_t* write;
  std::uint64_t bits = 0;
  int pending_bits = 0;

  // Up to 56 bits of codes.
  void Put(std::uint64_t codes, int width) {
    bits |= codes << pending_bits;
    pending_bits += width;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(write, &bits, 8);
    } else {
      for (int i = 0; i < 8; ++i) write[i] = static_cast<std::uint8_t>(bits >> 8 * i);
    }
    write += pending_bits / 8;
    bits >>= pending_bits & ~7;
    pending_bits &= 7;
  }

  // Four codes a step: 7 pending bits and four 12-bit codes fit 64.
  void PutAll(const std::uint16_t* codes, std::uint32_t count, int width) {
    CodePacker p = *this;  // in locals, not reloaded after every store
    for (; count >= 4; codes += 4, count -= 4) {
      p.Put(codes[0] | std::uint64_t{codes[1]} << width | std::uint64_t{codes[2]} << 2 * width |
                std::uint64_t{codes[3]} << 3 * width,
            4 * width);
    }
    for (; count > 0; ++codes, --count) p.Put(*codes, width);
    *this = p;
  }
};

}  // namespace

// The string table, in one block so that one register reaches all of it, and the packed codes
// on their way out. Rows have 256 entries whatever the code size, so any pixel stays inside.
struct LzwEncoder::Tables {
  // Where the children of a string are. The one-pixel strings (below 256) have rows: one bit
  // a pixel in has_child, set when prefix + pixel has a code, the code at
  // child[prefix << 8 | pixel]. On noise nearly every lookup is in those rows (8 KiB, in the
  // L1 cache) and misses; the code is read only on a hit. A longer string keeps its first
  // child in first_child and takes a row from its second child on: on noise most of them get
  // one child at most, which lands in 16 KiB written in code order instead of a cold line of
  // child, and no row has to be emptied for them.
  std::uint64_t has_child[kCodeLimit * 4];
  std::uint16_t child[kCodeLimit << 8];
  // (pixel | 0x100) << 16 | code of the first child, 0 while there is none, kInRow once the
  // children are in the row.
  std::uint32_t first_child[kCodeLimit];
  static constexpr std::uint32_t kInRow = 1u << 31;

  // [n] is the code emitted while n was the next code to assign: the codes to pack.
  std::uint16_t emitted[kCodeLimit + 1];

  std::uint32_t pure_run_length[256];
  // Codes of the pure runs: [pixel * kCodeLimit + k - 1] is the code of k copies of `pixel`,
  // for k up to pure_run_length[pixel]. Every string starts as one pixel, and on a screen
  // most strings are runs, so this skips the walk along the table.
  std::uint16_t pure_run_codes[256 * kCodeLimit];

  // The packed codes until they leave as sub-blocks of 255 bytes: fewer than 255 left over, a
  // table's codes (at most 4098 with a clear or end code, and the first clear) of 12 bits, and
  // the 8 bytes the packer stores beyond.
  std::uint8_t packed[254 + (4098 * 12 + 7) / 8 + 8];

  Tables() {
    for (std::uint32_t pixel = 0; pixel < 256; ++pixel) pure_run_codes[pixel * kCodeLimit] = pixel;
  }

  // Starts an empty table. The entries of longer strings are emptied as their codes are
  // assigned; a pixel at or above 2^min_code_size counts as a one-pixel string here.
  void Clear() {
    std::fill_n(has_child, 256 * 4, 0);
    std::fill_n(pure_run_length, 256, 1);
  }

  // The code of string prefix + pixel, or kNoCode.
  std::uint32_t Find(std::uint32_t prefix, std::uint32_t pixel) const {
    const std::uint32_t entry = prefix << 8 | pixel;
    if (prefix >= 256) {
      if (const std::uint32_t first = first_child[prefix]; !(first & kInRow)) {
        return first >> 16 == (pixel | 0x100) ? first & 0xFFFF : kNoCode;
      }
    }
    return has_child[entry / 64] >> (entry % 64) & 1 ? child[entry] : kNoCode;
  }

  // Gives string prefix + pixel the code `code`, the next one to assign.
  void Add(std::uint32_t prefix, std::uint32_t pixel, std::uint32_t code) {
    first_child[code] = 0;
    std::uint32_t& first = first_child[prefix];
    if (prefix < 256 || first & kInRow) {
      AddToRow(prefix, pixel, code);
    } else if (first == 0) {
      first = (pixel | 0x100) << 16 | code;
    } else {  // the second child: the row holds them from now on
      std::fill_n(&has_child[prefix * 4], 4, 0);
      AddToRow(prefix, first >> 16 & 0xFF, first & 0xFFFF);
      AddToRow(prefix, pixel, code);
      first = kInRow;
    }
  }

  void AddToRow(std::uint32_t prefix, std::uint32_t pixel, std::uint32_t code) {
    const std::uint32_t entry = prefix << 8 | pixel;
    has_child[entry / 64] |= std::uint64_t{1} << (entry % 64);
    child[entry] = static_cast<std::uint16_t>(code);
  }
};

// The coder's state from one stretch of pixels to the next.
struct LzwEncoder::Coder {
  Tables& t;
  Bytes& out;
  CodePacker packer;
  int min_width;
  std::uint32_t first_code;  // the first code a table assigns
  std::uint32_t next_code;
  std::uint32_t prefix = 0;      // the code of the string read so far
  std::uint32_t last_pixel = 0;  // the last pixel of that string

  // Codes the pixels [at, end), which follow the string `prefix`.
  void Code(const std::uint8_t* at, const std::uint8_t* end);
  // The same where each pixel may instead be coded as its alternative (at the same offset in
  // `alternatives`); the form coded goes to `chosen` at that offset.
  void CodeChoosing(const std::uint8_t* at, const std::uint8_t* end,
                    const std::uint8_t* alternatives, std::uint8_t* chosen);
  template <bool kChoosing>
  void CodeStretch(const std::uint8_t* at, const std::uint8_t* end,
                   const std::uint8_t* alternatives, std::uint8_t* chosen);

  // Packs the codes emitted while the next code ran from first_code to `last`, then
  // `final_code` (a clear or end code) at the width of the last.
  void PackTable(std::uint32_t last, std::uint32_t final_code) {
    // The width grows only where the next code passes a power of two.
    for (std::uint32_t next = first_code; next <= last;) {
      const int width = WidthAt(next);
      const std::uint32_t stop = std::min(last + 1, (1u << width) + 1);
      packer.PutAll(&t.emitted[next], stop - next, width);
      next = stop;
    }
    packer.Put(final_code, WidthAt(last));
  }

  // The width of the code emitted while `next` is the next code to assign.
  int WidthAt(std::uint32_t next) const {
    return std::max(min_width, static_cast<int>(std::bit_width(next - 1)));
  }

  // Appends the packed bytes to `out` as sub-blocks: all of them and the terminator when
  // `last`, else the full blocks, keeping the rest (and the bits not yet a byte) for later.
  void WriteSubBlocks(bool last);
};

void LzwEncoder::Coder::Code(const std::uint8_t* at, const std::uint8_t* const end) {
  CodeStretch<false>(at, end, nullptr, nullptr);
}

void LzwEncoder::Coder::CodeChoosing(const std::uint8_t* at, const std::uint8_t* const end,
                                     const std::uint8_t* alternatives, std::uint8_t* chosen) {
  CodeStretch<true>(at, end, alternatives, chosen);
}

// Copies the state into locals and back, so that the compiler keeps it in registers. While
// choosing, a pixel whose alternative differs may be coded as either; `chosen` (the pixels
// themselves) is left holding the form coded. The choice is greedy with one pixel of
// look-ahead: a form that continues the string, and of two, the one the next pixel continues.
template <bool kChoosing>
void LzwEncoder::Coder::CodeStretch(const std::uint8_t* at, const std::uint8_t* const end,
                                    const std::uint8_t* alternatives, std::uint8_t* chosen) {
  Tables& tables = t;
  const std::uint8_t* const start = at;
  std::uint32_t next = next_code;
  std::uint32_t string = prefix;
  std::uint32_t last = last_pixel;
  // Whether string `code` has a child for either form of the pixel after `at`.
  const auto next_continues = [&](std::uint32_t code) {
    if (at + 1 == end) return false;
    return tables.Find(code, at[1]) != kNoCode ||
           tables.Find(code, alternatives[at + 1 - start]) != kNoCode;
  };
  const auto choose = [&](std::uint32_t form) {
    chosen[at - start] = static_cast<std::uint8_t>(form);
    return form;
  };
  for (; at < end; ++at) {
    std::uint32_t pixel = *at;
    std::uint32_t code = tables.Find(string, pixel);
    if constexpr (kChoosing) {
      if (const std::uint32_t other = alternatives[at - start]; other != pixel) {
        const std::uint32_t other_code = tables.Find(string, other);
        if (other_code != kNoCode &&
            (code == kNoCode || (!next_continues(code) && next_continues(other_code)))) {
          pixel = choose(other);
          code = other_code;
        } else if (code == kNoCode && at + 1 < end) {
          // Neither continues the string: start the new one with the form that the next
          // pixel continues, or else that begins a run with it.
          const std::uint32_t next_pixel = at[1];
          const std::uint32_t next_other = alternatives[at + 1 - start];
          const bool pixel_leads =
              next_continues(pixel) || pixel == next_pixel || pixel == next_other;
          if (!pixel_leads &&
              (next_continues(other) || other == next_pixel || other == next_other)) {
            pixel = choose(other);
          }
        }
      }
    }
    if (code != kNoCode) {
      string = code;
      last = pixel;
      continue;
    }
    tables.emitted[next] = static_cast<std::uint16_t>(string);
    if (next == kCodeLimit) [[unlikely]] {
      // The table is full: this string gets no code, and a fresh table starts.
      PackTable(next, first_code - 2);
      WriteSubBlocks(false);
      tables.Clear();
      next = first_code;
    } else {
      tables.Add(string, pixel, next);
      if (pixel == last) {
        std::uint16_t* const pure_codes = &tables.pure_run_codes[pixel * kCodeLimit];
        std::uint32_t& length = tables.pure_run_length[pixel];
        if (string == pure_codes[length - 1]) pure_codes[length++] = next;
      }
      ++next;
    }
    // A new string starts at `pixel`: skip straight to the longest known run of it that the
    // image repeats here, instead of following the table one pixel at a time.
    string = last = pixel;
    if (at + 1 == end || at[1] != pixel) continue;  // most pixels of noise
    if (const std::uint32_t longest = tables.pure_run_length[pixel]; longest > 1) {
      const std::uint8_t* const stop = std::min(end, at + longest);
      const std::uint8_t* const run_end = EndOfRun(at + 1, stop, std::uint8_t(pixel));
      string = tables.pure_run_codes[pixel * kCodeLimit + (run_end - at - 1)];
      at = run_end - 1;
    }
  }
  next_code = next;
  prefix = string;
  last_pixel = last;
}

void LzwEncoder::Coder::WriteSubBlocks(bool last) {
  if (last && packer.pending_bits > 0) {  // the last byte's unused high bits are 0
    ++packer.write;
    packer.pending_bits = 0;
  }
  const std::uint8_t* from = t.packed;
  for (; packer.write - from >= (last ? 1 : 255); from += 255) {
    const auto length =
        static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(255, packer.write - from));
    out.push_back(length);
    out.insert(out.end(), from, from + length);
  }
  if (last) {
    out.push_back(0);  // block terminator
    return;
  }
  // The byte at `write` is incomplete; packer.bits holds it and stores it again.
  const std::size_t kept = static_cast<std::size_t>(packer.write - from);
  std::memmove(t.packed, from, kept);
  packer.write = t.packed + kept;
}

LzwEncoder::LzwEncoder() = default;
LzwEncoder::~LzwEncoder() = default;
LzwEncoder::LzwEncoder(LzwEncoder&&) noexcept = default;
LzwEncoder& LzwEncoder::operator=(LzwEncoder&&) noexcept = default;

void LzwEncoder::EncodeImage(std::span<const std::uint8_t> indices, int width, int height,
                             bool interlaced, Bytes& out, int min_code_size) {
  Encode(indices.data(), nullptr, nullptr, width, height, interlaced, out, min_code_size);
}

void LzwEncoder::EncodeImageChoosing(std::span<std::uint8_t> indices,
                                     std::span<const std::uint8_t> alternatives, int width,
                                     int height, bool interlaced, Bytes& out, int min_code_size) {
  Encode(indices.data(), alternatives.data(), indices.data(), width, height, interlaced, out,
         min_code_size);
}

void LzwEncoder::Encode(const std::uint8_t* image, const std::uint8_t* alternatives,
                        std::uint8_t* chosen, int width, int height, bool interlaced, Bytes& out,
                        int min_code_size) {
  if (!tables_) tables_ = std::make_unique<Tables>();
  tables_->Clear();
  out.push_back(static_cast<std::uint8_t>(min_code_size));

  const std::uint32_t clear_code = 1u << min_code_size;
  Coder coder{.t = *tables_,
              .out = out,
              .packer = {tables_->packed},
              .min_width = min_code_size + 1,
              .first_code = clear_code + 2,
              .next_code = clear_code + 2};
  coder.packer.Put(clear_code, coder.min_width);
  std::uint32_t last = coder.first_code - 1;  // no codes before the end code
  if (static_cast<std::uint64_t>(width) * height > 0) {
    const std::vector<int> rows = RowOrder(height, interlaced);
    // The first pixel is the first string as it stands: nothing precedes it to continue.
    coder.prefix = coder.last_pixel = image[static_cast<std::size_t>(rows[0]) * width];
    std::size_t skip = 1;
    for (std::size_t i = 0; i < rows.size();) {
      // Rows next to each other in memory (all of them, without interlacing) are one stretch.
      std::size_t next = i + 1;
      while (next < rows.size() && rows[next] == rows[next - 1] + 1) ++next;
      const std::size_t from = static_cast<std::size_t>(rows[i]) * width + skip;
      const std::size_t to = static_cast<std::size_t>(rows[next - 1] + 1) * width;
      if (alternatives != nullptr) {
        coder.CodeChoosing(image + from, image + to, alternatives + from, chosen + from);
      } else {
        coder.Code(image + from, image + to);
      }
      skip = 0;
      i = next;
    }
    last = coder.next_code;
    tables_->emitted[last] = static_cast<std::uint16_t>(coder.prefix);
  }
  coder.PackTable(last, clear_code + 1);
  coder.WriteSubBlocks(true);
}
