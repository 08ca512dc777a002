// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/bmp.h"

#include <gtest/gtest.h>

#include "imaging/byte_order.h"
#include "tests/imaging/independent_decoders.h"

namespace {

const std::string kData = LUMORA_TEST_DATA;

// Builds a width by height picture, three bytes a pixel and top row first, whose red rises by 2
// along x, green by 5 down y and blue by x + y, each wrapping past 255 through the uint8_t cast.
RgbImage Gradient(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 5),
                           static_cast<std::uint8_t>(x + y)});
    }
  }
  return image;
}

struct Header {
  std::uint32_t file_size, offset, info_size, size_image;
  std::int32_t width, height;
  std::uint16_t planes, bits;
  std::uint32_t compression, x_ppm, y_ppm, used, important;
};

// Reads the 14-byte file header and the 40-byte info header at their fixed little-endian offsets;
// the braces follow Header's member order, so size_image (offset 34) comes fourth, before width
// and height.
Header ParseHeader(const Bytes& b) {
  return {ReadLe32(b, 2),
          ReadLe32(b, 10),
          ReadLe32(b, 14),
          ReadLe32(b, 34),
          static_cast<std::int32_t>(ReadLe32(b, 18)),
          static_cast<std::int32_t>(ReadLe32(b, 22)),
          ReadLe16(b, 26),
          ReadLe16(b, 28),
          ReadLe32(b, 30),
          ReadLe32(b, 38),
          ReadLe32(b, 42),
          ReadLe32(b, 46),
          ReadLe32(b, 50)};
}

struct SizeCase {
  int width, height;
  std::size_t stride, total_bytes;
};

TEST(Bmp24ByteForm, SizesStridesAndHeaderFields) {
  // A 24-bit row of width x 3 bytes is rounded up to a multiple of 4, e.g. 101 x 3 = 303 pads to
  // 304, and the file is 54 header bytes plus stride x height, 54 + 304 x 50 = 15254.
  const SizeCase cases[] = {
      {100, 50, 300, 15054}, {101, 50, 304, 15254}, {1, 1, 4, 58}, {2, 3, 8, 78}, {4, 1, 12, 66},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(BmpStride(24, c.width), c.stride);
    const Bytes bmp = EncodeBmp24(Gradient(c.width, c.height));
    ASSERT_EQ(bmp.size(), c.total_bytes);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const Header h = ParseHeader(bmp);
    EXPECT_EQ(h.file_size, c.total_bytes);
    EXPECT_EQ(h.offset, 54u);
    EXPECT_EQ(h.info_size, 40u);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bits, 24);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.size_image, c.total_bytes - 54);
    // Resolution and colour counts must all be zero; OR-ing them lets one check cover the four.
    EXPECT_EQ(h.x_ppm | h.y_ppm | h.used | h.important, 0u);
    EXPECT_EQ(ReadLe32(bmp, 6), 0u) << "reserved fields";
  }
}

TEST(Bmp24ByteForm, PillowReadsThePixelsBack) {
  TempFolder folder;
  const RgbImage image = Gradient(5, 3);  // 15 bytes a row: one byte of padding
  WriteFile(folder.File("g.bmp"), EncodeBmp24(image));
  const RgbImage decoded = DecodeWithPillow(folder.File("g.bmp"));
  EXPECT_EQ(decoded.width, 5);
  EXPECT_EQ(decoded.height, 3);
  EXPECT_EQ(decoded.pixels, image.pixels);
}

TEST(BmpPaletteFileForm, HeaderTableAndPixelsPerDepth) {
  TempFolder folder;
  const std::vector<BmpPaletteEntry> palette = {
      {0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  const int width = 13, height = 3;
  for (const int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    // A 1-bit file holds only two colours, so its indices stay below 2; 4 and 8 bits use all five
    // palette entries.
    const unsigned colours = bits == 1 ? 2 : 5;
    std::vector<std::uint8_t> indices;
    indices.reserve(std::size_t(width) * height);
    // (i x 7 / 3) mod colours gives an irregular but repeatable run of indices, e.g. i = 4 gives
    // 28 / 3 = 9 and 9 mod 5 = 4.
    for (int i = 0; i < width * height; ++i) indices.push_back((i * 7 / 3) % colours);
    const Bytes bmp = EncodeBmpIndexed(width, height, bits, palette, indices);
    // The colour table has 2^bits entries of 4 bytes each, so 8, 64 or 1024 bytes, and the pixels
    // start after it and the 54 header bytes.
    const std::size_t table = 4u << bits;
    const Header h = ParseHeader(bmp);
    EXPECT_EQ(h.bits, bits);
    EXPECT_EQ(h.size_image, 0u) << "the file form leaves biSizeImage 0";
    EXPECT_EQ(h.offset, 54 + table);
    EXPECT_EQ(h.file_size, 54 + table + BmpStride(bits, width) * height);
    EXPECT_EQ(bmp.size(), h.file_size);
    WriteFile(folder.File("p.bmp"), bmp);
    const RgbImage decoded = DecodeWithPillow(folder.File("p.bmp"));
    ASSERT_EQ(decoded.pixels.size(), indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // Pillow returns each pixel's palette colour, so each decoded triple must match the entry
      // its index points at.
      const BmpPaletteEntry& e = palette[indices[i]];
      ASSERT_EQ(decoded.pixels[i * 3], e.red) << i;
      ASSERT_EQ(decoded.pixels[i * 3 + 1], e.green) << i;
      ASSERT_EQ(decoded.pixels[i * 3 + 2], e.blue) << i;
    }
  }
}

TEST(Bmp24OnlyDecoder, AcceptsBothHeadersAndBothRowOrders) {
  const RgbImage expected = ReadPnm(kData + "/pattern.ppm");
  Bytes top_down = EncodeBmp24(expected);
  {  // the same picture stored top-down: negative height, rows reversed
    const std::size_t stride = BmpStride(24, expected.width);
    // The rows are copied out first because the loop writes back into the same buffer they come
    // from.
    Bytes rows(top_down.begin() + 54, top_down.end());
    for (int y = 0; y < expected.height; ++y) {
      std::copy_n(rows.data() + stride * (expected.height - 1 - y), stride,
                  top_down.data() + 54 + stride * y);
    }
    // A negative height marks top-down rows; the cast stores it in two's-complement form.
    PutLe32(top_down, 22, static_cast<std::uint32_t>(-expected.height));
  }
  Bytes ba_signature = ReadFile(kData + "/pattern.bmp");
  // Changing the second signature byte makes the file start with 'BA', which the decoder must
  // still accept.
  ba_signature[1] = 'A';
  const std::pair<const char*, Bytes> cases[] = {
      {"40-byte header", ReadFile(kData + "/pattern.bmp")},
      {"12-byte header", ReadFile(kData + "/pattern_core.bmp")},
      {"top-down", top_down},
      {"BA signature", ba_signature},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const DecodedPicture decoded = DecodeBmp24Only(bytes);
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.image.width, expected.width);
    EXPECT_EQ(decoded.image.height, expected.height);
    EXPECT_EQ(decoded.image.pixels, expected.pixels);
  }
}

TEST(Bmp24OnlyDecoder, RefusesOtherDepthsAndBrokenFiles) {
  Bytes truncated = ReadFile(kData + "/pattern.bmp");
  truncated.resize(truncated.size() - 10);
  Bytes huge = ReadFile(kData + "/pattern.bmp");
  // A million by a million pixels claimed by a file whose size is unchanged.
  PutLe32(huge, 18, 1 << 20);
  PutLe32(huge, 22, 1 << 20);
  const std::pair<const char*, Bytes> cases[] = {
      {"8-bit palette file", ReadFile(kData + "/pattern8.bmp")},
      {"PNG", ReadFile(kData + "/pattern.png")},
      {"truncated pixels", truncated},
      {"absurd size", huge},
      {"header only", Bytes{'B', 'M', 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_NE(DecodeBmp24Only(bytes).status, DecodeStatus::kOk);
  }
}

}  // namespace
