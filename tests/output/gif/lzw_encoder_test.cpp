// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/lzw_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "tests/output/gif/gif_test_support.h"

namespace {

// One code as a standard GIF decoder reads it.
struct ReadCode {
  std::uint32_t code;
  int width;
  int table_size;  // entries in the decoder's table before this code
};

// A plain GIF LZW decoder written from the format's rules: joins the sub-blocks, reads codes
// LSB first, widens when the table reaches 2^width entries (up to 12 bits). It also fails a
// stream that is not greedy: a string the table already held must not get a second code, so
// the codes checked are the only ones an encoder may emit.
struct ReferenceDecoder {
  std::vector<ReadCode> codes;
  std::vector<std::uint8_t> pixels;
  std::vector<int> sub_block_lengths;
  bool ended = false;

  explicit ReferenceDecoder(const Bytes& block, int min_code_size = 8) {
    EXPECT_EQ(block.at(0), min_code_size) << "minimum code size";
    std::vector<std::uint8_t> data;
    std::size_t at = 1;
    while (at < block.size() && block[at] != 0) {
      const int length = block[at];
      sub_block_lengths.push_back(length);
      data.insert(data.end(), block.data() + at + 1, block.data() + at + 1 + length);
      at += 1 + length;
    }
    EXPECT_EQ(at + 1, block.size()) << "the terminator closes the block";

    const std::uint32_t clear_code = 1u << min_code_size;
    std::vector<std::vector<std::uint8_t>> table;
    std::set<std::pair<std::uint32_t, std::uint8_t>> strings;  // (prefix code, last pixel)
    auto clear = [&] {
      table.clear();
      strings.clear();
      for (std::uint32_t i = 0; i < clear_code + 2; ++i) table.push_back({std::uint8_t(i)});
    };
    clear();
    int width = min_code_size + 1;
    std::size_t bit = 0;
    std::vector<std::uint8_t> previous;
    std::uint32_t previous_code = 0;
    while (bit + width <= data.size() * 8) {
      std::uint32_t code = 0;
      for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1u) << i;
      codes.push_back({code, width, int(table.size())});
      if (code == clear_code) {
        clear();
        width = min_code_size + 1;
        previous.clear();
        continue;
      }
      if (code == clear_code + 1) {
        ended = true;
        break;
      }
      std::vector<std::uint8_t> entry;
      if (code < table.size()) {
        entry = table[code];
      } else {
        if (code != table.size() || previous.empty()) {
          ADD_FAILURE() << "code " << code << " beyond the table of " << table.size();
          break;
        }
        entry = previous;
        entry.push_back(previous[0]);
      }
      if (!previous.empty() && table.size() < 4096) {
        EXPECT_TRUE(strings.insert({previous_code, entry[0]}).second)
            << "code " << previous_code << " was emitted where a longer string had a code";
        previous.push_back(entry[0]);
        table.push_back(previous);
      }
      pixels.insert(pixels.end(), entry.begin(), entry.end());
      previous = entry;
      previous_code = code;
      if (table.size() == (1u << width) && width < 12) ++width;
    }
  }
};

Bytes Encode(const std::vector<std::uint8_t>& indices, int width, int height, bool interlaced,
             int min_code_size = 8) {
  LzwEncoder encoder;
  Bytes out;
  encoder.EncodeImage(indices, width, height, interlaced, out, min_code_size);
  return out;
}

TEST(LzwEncoder, SinglePixelGivesTheKnownBytes) {
  EXPECT_EQ(Encode({5}, 1, 1, false), (Bytes{0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00}));
}

TEST(LzwEncoder, AppendsToWhatTheOutputHolds) {
  LzwEncoder encoder;
  Bytes out = {0xAA};
  const std::vector<std::uint8_t> pixel = {5};
  encoder.EncodeImage(pixel, 1, 1, false, out);
  EXPECT_EQ(out, (Bytes{0xAA, 0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00}));
}

TEST(RowOrder, FollowsTheFourInterlacePasses) {
  const std::map<int, std::vector<int>> cases = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {5, {0, 4, 2, 1, 3}},
      {8, {0, 4, 2, 6, 1, 3, 5, 7}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
  };
  for (const auto& [height, rows] : cases) {
    EXPECT_EQ(RowOrder(height, true), rows) << height << " rows";
    std::vector<int> straight(height);
    for (int y = 0; y < height; ++y) straight[y] = y;
    EXPECT_EQ(RowOrder(height, false), straight) << height << " rows";
  }
}

// Interlacing only reorders the rows: the stream equals a straight one of the rows reordered.
TEST(LzwEncoder, InterlacedImageIsCodedInPassOrder) {
  for (int height : {3, 5, 13}) {
    const int width = 7;
    const auto indices = NoiseIndices(width, height, 40 + height);
    std::vector<std::uint8_t> reordered;
    for (int y : RowOrder(height, true)) {
      reordered.insert(reordered.end(), indices.begin() + y * width,
                       indices.begin() + (y + 1) * width);
    }
    EXPECT_EQ(Encode(indices, width, height, true), Encode(reordered, width, height, false))
        << height << " rows";
  }
}

struct RoundTripCase {
  const char* name;
  int width, height;
  std::vector<std::uint8_t> indices;
};

TEST(LzwEncoder, ReferenceDecoderGetsThePixelsBack) {
  const std::vector<RoundTripCase> cases = {
      {"one colour", 64, 64, std::vector<std::uint8_t>(64 * 64, 200)},
      {"two pixels", 2, 1, {0, 255}},
      {"noise", 300, 200, NoiseIndices(300, 200, 1)},
      // Runs of every length from 1 to 400 across row ends, long enough to fill the table
      // several times, so runs are coded while their codes are cleared and built again.
      {"runs", 500, 400,
       [] {
         std::vector<std::uint8_t> v;
         for (int length = 1; v.size() < 500 * 400; length = length % 400 + 1) {
           v.insert(v.end(), length, std::uint8_t(length % 3 * 90));
         }
         v.resize(500 * 400);
         return v;
       }()},
      {"counting", 256, 40,
       [] {
         std::vector<std::uint8_t> v(256 * 40);
         for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 7 / 3);
         return v;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReferenceDecoder decoded(Encode(c.indices, c.width, c.height, false));
    EXPECT_TRUE(decoded.ended);
    EXPECT_EQ(decoded.pixels, c.indices);
    ASSERT_FALSE(decoded.sub_block_lengths.empty());
    for (std::size_t i = 0; i + 1 < decoded.sub_block_lengths.size(); ++i) {
      ASSERT_EQ(decoded.sub_block_lengths[i], 255) << "sub-block " << i;
    }
  }
}

// One encoder kept from image to image, as the GIF writer keeps it, codes each image as a fresh
// one does: nothing of the last image's table leaks into the next, whatever its code size.
TEST(LzwEncoder, ReusedEncoderCodesLikeAFreshOne) {
  struct Image {
    std::vector<std::uint8_t> indices;
    int min_code_size;
  };
  std::vector<std::uint8_t> stripes(200 * 150);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = std::uint8_t(i / 37 % 4);
  std::vector<std::uint8_t> low_noise = NoiseIndices(200, 150, 3);
  for (auto& index : low_noise) index &= 3;
  std::vector<std::uint8_t> mid_noise = NoiseIndices(200, 150, 5);
  for (auto& index : mid_noise) index &= 31;
  // A pattern without runs whose strings branch a lot: it leaves the children of hundreds of
  // codes for the next image, of another code size, to forget.
  std::vector<std::uint8_t> no_runs(200 * 150);
  for (std::size_t i = 0; i < no_runs.size(); ++i)
    no_runs[i] = std::uint8_t(i * 7 % 31 ^ i / 97 % 2);
  const std::vector<Image> images = {
      {NoiseIndices(200, 150, 2), 8}, {stripes, 8},   {low_noise, 2}, {stripes, 2},  {mid_noise, 5},
      {NoiseIndices(200, 150, 4), 8}, {mid_noise, 5}, {no_runs, 8},   {mid_noise, 5}};
  LzwEncoder reused;
  for (std::size_t i = 0; i < images.size(); ++i) {
    Bytes from_reused, from_fresh;
    reused.EncodeImage(images[i].indices, 200, 150, false, from_reused, images[i].min_code_size);
    LzwEncoder().EncodeImage(images[i].indices, 200, 150, false, from_fresh,
                             images[i].min_code_size);
    EXPECT_EQ(from_reused, from_fresh) << "image " << i;
  }
}

// Every code size codes back to the pixels, through tables that fill and clear at any place in
// a row, with strings of one child and of many (kept apart by the table), runs, and the
// sub-blocks of several tables' codes.
TEST(LzwEncoder, EveryCodeSizeRoundTrips) {
  constexpr int kWidth = 331, kHeight = 97;
  for (int min_code_size = 2; min_code_size <= 8; ++min_code_size) {
    const unsigned colours = 1u << min_code_size;
    struct Image {
      const char* name;
      std::vector<std::uint8_t> indices;
    };
    std::vector<Image> images = {{"noise", NoiseIndices(kWidth, kHeight, 20 + min_code_size)},
                                 {"branching", NoiseIndices(kWidth, kHeight, 40 + min_code_size)},
                                 {"runs", std::vector<std::uint8_t>(kWidth * kHeight)}};
    for (auto& index : images[0].indices) index %= colours;
    // Few colours in short runs: the longer strings get several children each.
    for (std::size_t i = 0; i < images[1].indices.size(); ++i) {
      images[1].indices[i] = std::uint8_t(images[1].indices[i / 3 * 3] % std::min(colours, 5u));
    }
    for (std::size_t i = 0; i < images[2].indices.size(); ++i) {
      images[2].indices[i] = std::uint8_t(i / (i % 7 + 5) % colours);
    }
    for (const Image& image : images) {
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(testing::Message() << "code size " << min_code_size << ", " << image.name
                                        << (interlaced ? ", interlaced" : ""));
        std::vector<std::uint8_t> in_order;
        for (int y : RowOrder(kHeight, interlaced)) {
          in_order.insert(in_order.end(), image.indices.begin() + y * kWidth,
                          image.indices.begin() + (y + 1) * kWidth);
        }
        const ReferenceDecoder decoded(
            Encode(image.indices, kWidth, kHeight, interlaced, min_code_size), min_code_size);
        EXPECT_TRUE(decoded.ended);
        EXPECT_EQ(decoded.pixels, in_order);
        const auto clears = std::count_if(decoded.codes.begin() + 1, decoded.codes.end(),
                                          [&](const ReadCode& c) { return c.code == colours; });
        if (image.name == images[0].name) {
          EXPECT_GT(clears, 0) << "the table never filled";
        }
        ASSERT_FALSE(decoded.sub_block_lengths.empty());
        for (std::size_t i = 0; i + 1 < decoded.sub_block_lengths.size(); ++i) {
          ASSERT_EQ(decoded.sub_block_lengths[i], 255) << "sub-block " << i;
        }
      }
    }
  }
}

// Once code 4095 is taken, the very next code is followed by a 12-bit clear code.
TEST(LzwEncoder, ClearsRightAfterTheTableFills) {
  const auto indices = NoiseIndices(600, 500, 7);
  const ReferenceDecoder decoded(Encode(indices, 600, 500, false));
  EXPECT_EQ(decoded.pixels, indices);
  ASSERT_EQ(decoded.codes.front().code, 256u);
  int clears = 0;
  for (std::size_t i = 1; i < decoded.codes.size(); ++i) {
    const ReadCode& code = decoded.codes[i];
    if (code.code == 256) {
      ++clears;
      EXPECT_EQ(code.width, 12);
      EXPECT_EQ(code.table_size, 4096) << "clear at code " << i;
      // The code before the clear was read with the table one short of full.
      EXPECT_EQ(decoded.codes[i - 1].table_size, 4095);
    }
  }
  EXPECT_GT(clears, 10);
}

// A full-size noise image through the same decoder keeps the byte count within the bound the
// encoder reserves for (one 12-bit code per pixel at most).
TEST(LzwEncoder, WorstCaseStaysWithinTwelveBitsAPixel) {
  const auto indices = NoiseIndices(640, 480, 9);
  const Bytes block = Encode(indices, 640, 480, false);
  EXPECT_LT(block.size(), 640u * 480 * 12 / 8 * 256 / 255 + 64);
  EXPECT_EQ(ReferenceDecoder(block).pixels, indices);
}

}  // namespace

// Where each pixel may be coded as either of two forms, the stream decodes (greedily, by the
// reference decoder) to the forms the coder says it took, each one of the pixel's two; where the
// second forms continue runs the first ones break, the coder takes enough of them to code at
// least a tenth smaller than the first forms alone.
TEST(LzwEncoder, ChoosingCoderTakesTheFormThatContinuesTheString) {
  struct Case {
    const char* name;
    int width, height;
    bool interlaced;
    std::vector<std::uint8_t> first, second;
  };
  // Rows of a run colour (1) broken by a "transparent" 7 wherever the second form is 1 too.
  std::vector<std::uint8_t> broken(200 * 50), whole(200 * 50);
  for (std::size_t i = 0; i < broken.size(); ++i) {
    const bool choice = (i * 31 / 7) % 3 != 0;
    whole[i] = i % 200 < 150 ? 1 : static_cast<std::uint8_t>(i % 5);
    broken[i] = choice && i % 200 < 150 ? 7 : whole[i];
  }
  const std::vector<std::uint8_t> noise = NoiseIndices(120, 90, 3);
  std::vector<std::uint8_t> noise_other(noise.size());
  for (std::size_t i = 0; i < noise.size(); ++i) noise_other[i] = noise[(i + 1) % noise.size()];
  const Case cases[] = {
      {"runs broken by transparency", 200, 50, false, broken, whole},
      {"the same, interlaced", 200, 50, true, broken, whole},
      {"noise with a neighbour's index as the other form", 120, 90, false, noise, noise_other},
      {"no choice anywhere", 120, 90, false, noise, noise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> chosen = c.first;
    Bytes out;
    LzwEncoder().EncodeImageChoosing(chosen, c.second, c.width, c.height, c.interlaced, out, 8);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      ASSERT_TRUE(chosen[i] == c.first[i] || chosen[i] == c.second[i]) << "pixel " << i;
    }
    const ReferenceDecoder decoded(out);
    EXPECT_TRUE(decoded.ended);
    // The decoder gives pixels in coding order; interlaced rows come back in pass order.
    std::vector<std::uint8_t> in_order;
    for (const int row : RowOrder(c.height, c.interlaced)) {
      const auto from = chosen.begin() + static_cast<std::ptrdiff_t>(row) * c.width;
      in_order.insert(in_order.end(), from, from + c.width);
    }
    EXPECT_EQ(decoded.pixels, in_order);
    const Bytes first_only = Encode(c.first, c.width, c.height, c.interlaced);
    if (c.first == c.second) {
      EXPECT_EQ(out, first_only);
    } else if (c.first == broken) {
      EXPECT_LT(out.size() * 10, first_only.size() * 9)
          << out.size() << " vs " << first_only.size();
    }
  }
}
