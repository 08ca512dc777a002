// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/image_converter.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>

#include "imaging/bmp.h"
#include "tests/imaging/independent_decoders.h"

namespace {

const std::string kData = LUMORA_TEST_DATA;

// Screen-like content: flat areas, edges and a gradient, 37 x 23 so that every Adam7 pass has
// pixels and the BMP rows need padding.
RgbImage ScreenLike() {
  RgbImage image;
  image.width = 37;
  image.height = 23;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Inside x 6..29 and y 5..17 the pixel is the flat near-white window; outside, red grows by
      // 6 along x, green stays 100 and blue grows by 11 down y, e.g. (36, 22) gives (216, 100,
      // 242).
      const bool window = x > 5 && x < 30 && y > 4 && y < 18;
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(window ? 240 : x * 6),
                                               static_cast<std::uint8_t>(window ? 240 : 100),
                                               static_cast<std::uint8_t>(window ? 235 : y * 11)});
    }
  }
  return image;
}

class ConverterTest : public testing::Test {
 protected:
  // Each test starts from a fresh 24-bit BMP of ScreenLike written to source_ in its own temporary
  // folder.
  void SetUp() override { WriteFile(source_, EncodeBmp24(ScreenLike())); }
  TempFolder folder_;
  // Declared after folder_, so the folder exists when this path is built, since members are
  // initialised in declaration order.
  const std::string source_ = folder_.File("Temp.bmp");
};

struct CodeCase {
  const char* name;
  // Takes the source and target paths of the current case and returns the converter's result code.
  std::function<std::int32_t(const std::string& source, const std::string& target)> run;
  std::int32_t code;
};

TEST_F(ConverterTest, ResultCodes) {
  const std::string missing_folder = folder_.File("no/such/folder/out");
  const CodeCase cases[] = {
      {"jpeg ok", [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 75, true, 0); }, 1},
      {"jpeg quality 1 and smoothing 100",
       [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 1, false, 100); }, 1},
      {"jpeg quality 0", [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 0, true, 0); },
       -7},
      {"jpeg quality 101",
       [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 101, true, 0); }, -7},
      {"jpeg smoothing 101",
       [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 75, true, 101); }, -7},
      {"jpeg smoothing -1",
       [](auto& s, auto& t) { return ConvertToJpeg(s, t, false, 75, true, -1); }, -7},
      {"jpeg no source path",
       [](auto&, auto& t) { return ConvertToJpeg("", t, false, 75, true, 0); }, -7},
      {"jpeg no target path",
       [](auto& s, auto&) { return ConvertToJpeg(s, "", false, 75, true, 0); }, -7},
      {"png ok", [](auto& s, auto& t) { return ConvertToPng(s, t, 24); }, 1},
      {"png bits 32", [](auto& s, auto& t) { return ConvertToPng(s, t, 32); }, -7},
      {"png bits 8", [](auto& s, auto& t) { return ConvertToPng(s, t, 8); }, -7},
      {"png no target path", [](auto& s, auto&) { return ConvertToPng(s, "", 24); }, -7},
      {"jpeg missing source",
       [this](auto&, auto& t) {
         // Points at a file never written, so the source cannot be opened.
         return ConvertToJpeg(folder_.File("none.bmp"), t, false, 75, true, 0);
       },
       -1},
      {"png missing source",
       [this](auto&, auto& t) { return ConvertToPng(folder_.File("none.bmp"), t, 24); }, -1},
      {"8-bit BMP source",
       [](auto&, auto& t) { return ConvertToPng(kData + "/pattern8.bmp", t, 24); }, -3},
      {"1-bit PCX source", [](auto&, auto& t) { return ConvertToPng(kData + "/mono.pcx", t, 24); },
       -3},
      {"GIF source",
       [](auto&, auto& t) { return ConvertToJpeg(kData + "/pattern.gif", t, false, 75, true, 0); },
       -3},
      {"jpeg target folder missing",
       [&](auto& s, auto&) { return ConvertToJpeg(s, missing_folder, false, 75, true, 0); }, -4},
      {"png target folder missing",
       [&](auto& s, auto&) { return ConvertToPng(s, missing_folder, 24); }, -4},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes 'old' to the same target first, so a refused call can be told apart from
    // one that wrote output.
    const std::string target = folder_.File("target");
    const Bytes before = {'o', 'l', 'd'};
    WriteFile(target, before);
    EXPECT_EQ(c.run(source_, target), c.code);
    // Only refusals for bad arguments (-7), an unopened source (-1) or an unsupported source (-3)
    // are checked against the old bytes; the -4 cases write to another path and successful ones
    // overwrite the target.
    if (c.code == -7 || c.code == -1 || c.code == -3) {
      EXPECT_EQ(ReadFile(target), before) << "a refused call leaves the target untouched";
    }
  }
}

TEST_F(ConverterTest, AcceptsEverySourceOfTheDecoderChain) {
  for (const char* file : {"pattern.bmp", "pattern_core.bmp", "pattern.png", "pattern.jpg",
                           "pattern8.pcx", "pattern24.pcx"}) {
    SCOPED_TRACE(file);
    const std::string target = folder_.File("out.png");
    // Every source is a 7 by 5 picture in a different format or layout, and each must convert to
    // PNG with result 1.
    ASSERT_EQ(ConvertToPng(kData + "/" + file, target, 24), 1);
    // Lossless sources come out as the pixels Pillow reads from them.
    const std::string source = kData + "/" + file;
    const RgbImage decoded = DecodeWithPillow(target);
    const RgbImage reference = DecodeWithPillow(source);
    EXPECT_EQ(decoded.width, 7);
    EXPECT_EQ(decoded.height, 5);
    // JPEG is lossy, so for it only the size is compared.
    if (!std::string(file).ends_with(".jpg")) {
      EXPECT_EQ(decoded.pixels, reference.pixels);
    }
  }
}

// The chunk types of a PNG file, in order.
std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  // Chunks begin after the 8-byte signature; each has a 4-byte big-endian length, a 4-byte type,
  // the data and a 4-byte CRC, so the next starts 12 + length bytes on, and the walk stops when
  // fewer than 8 bytes remain.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    types.emplace_back(png.data() + at + 4, png.data() + at + 8);
    at += 12 + length;
  }
  return types;
}

TEST_F(ConverterTest, PngIsInterlacedRgbWithOnlyTheCriticalChunks) {
  const std::string target = folder_.File("Temp.png");
  ASSERT_EQ(ConvertToPng(source_, target, 24), 1);
  const Bytes png = ReadFile(target);
  const std::vector<std::string> types = ChunkTypes(png);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  // IHDR's data starts at byte 16, after the signature, length and type, so bit depth is byte 24,
  // colour type byte 25 and interlace method byte 28.
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type RGB";
  EXPECT_EQ(png[28], 1) << "Adam7";
  // Interlacing and filtering must still give back exactly the source pixels.
  EXPECT_EQ(DecodeWithPillow(target).pixels, ScreenLike().pixels);
}

// Annex K of the JPEG standard: the example luminance and chrominance tables, natural order.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of the k-th coefficient of the zig-zag sequence.
constexpr std::array<int, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A table as it is stored in a DQT segment for this quality, from the standard scaling rule.
std::vector<int> ScaledZigZag(const std::array<int, 64>& table, int quality) {
  // Below quality 50 the scale is 5000 / quality, otherwise 200 - 2 x quality; quality 75 gives
  // 50, so a 16 becomes (16 x 50 + 50) / 100 = 8, and quality 20 gives 250, so 16 becomes 40.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::vector<int> out;
  out.reserve(64);
  for (int k = 0; k < 64; ++k) {
    // Values are read in zig-zag order to match the DQT layout and kept within 1..255, the range
    // of an 8-bit table entry.
    out.push_back(std::clamp((table[kZigZag[k]] * scale + 50) / 100, 1, 255));
  }
  return out;
}

struct JpegMarkers {
  std::vector<int> frame_markers;          // SOFn marker codes
  std::map<int, std::vector<int>> tables;  // DQT table id -> 64 values as stored
  int components = 0;
};

JpegMarkers ParseMarkers(const Bytes& jpeg) {
  JpegMarkers out;
  // Starts after the SOI marker and walks marker segments while each begins with 0xFF; a segment's
  // length counts its own two length bytes but not the marker.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const int marker = jpeg[at + 1];
    const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    // SOF0 to SOF15 are frame markers, except C4 (DHT), C8 (JPG) and CC (DAC), which share that
    // range.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.frame_markers.push_back(marker);
      // The component count follows the length, the precision byte and the two-byte height and
      // width.
      out.components = jpeg[at + 9];
    }
    if (marker == 0xDB) {
      // One DQT segment may hold several tables; each is a precision and id byte followed by 64
      // one-byte values, hence the step of 65.
      for (std::size_t t = at + 4; t < at + 2 + length; t += 65) {
        EXPECT_EQ(jpeg[t] >> 4, 0) << "8-bit table";
        out.tables[jpeg[t] & 15] = std::vector<int>(jpeg.data() + t + 1, jpeg.data() + t + 65);
      }
    }
    if (marker == 0xDA) break;  // entropy-coded data follows
    at += 2 + length;
  }
  return out;
}

TEST_F(ConverterTest, JpegIsBaselineWithTheStandardTablesScaledForTheQuality) {
  for (const int quality : {75, 20, 100}) {
    SCOPED_TRACE(quality);
    const std::string target = folder_.File("Temp.jpg");
    ASSERT_EQ(ConvertToJpeg(source_, target, false, quality, true, 0), 1);
    const JpegMarkers markers = ParseMarkers(ReadFile(target));
    // Exactly one SOF0 frame is expected, so a progressive or extended encoding fails the test.
    EXPECT_EQ(markers.frame_markers, std::vector<int>{0xC0}) << "one baseline frame";
    EXPECT_EQ(markers.components, 3);
    // A colour JPEG carries separate luminance and chrominance tables with ids 0 and 1.
    ASSERT_EQ(markers.tables.size(), 2u);
    EXPECT_EQ(markers.tables.at(0), ScaledZigZag(kLuminance, quality));
    EXPECT_EQ(markers.tables.at(1), ScaledZigZag(kChrominance, quality));
    const RgbImage decoded = DecodeWithPillow(target);
    ASSERT_EQ(decoded.pixels.size(), ScreenLike().pixels.size());
  }
}

TEST_F(ConverterTest, GrayscaleJpegHasOneComponent) {
  const std::string target = folder_.File("gray.jpg");
  ASSERT_EQ(ConvertToJpeg(source_, target, true, 75, true, 0), 1);
  const JpegMarkers markers = ParseMarkers(ReadFile(target));
  EXPECT_EQ(markers.components, 1);
  // With a single component only the luminance table is written.
  EXPECT_EQ(markers.tables.size(), 1u);
  const RgbImage decoded = DecodeWithPillow(target);
  // The window area (240, 240, 235) stays a light grey.
  const std::uint8_t* p = decoded.Row(10) + 15 * 3;
  // The BT.601 luminance of (240, 240, 235) is about 239; compression may move it by a few levels,
  // and a grey decode has three equal channels.
  EXPECT_NEAR(p[0], 239, 3);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

}  // namespace

// Flat 16 x 16 blocks of saturated red, green and blue side by side: a red/blue exchange on the
// way from the BMP's blue-green-red rows into the encoder shows in every output.
TEST_F(ConverterTest, ColoursKeepTheirChannelsFromABmpSource) {
  const std::array<std::array<std::uint8_t, 3>, 3> colours = {
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}};
  RgbImage blocks;
  blocks.width = 48;
  blocks.height = 16;
  for (int y = 0; y < blocks.height; ++y) {
    for (int x = 0; x < blocks.width; ++x) {
      // x / 16 picks red for columns 0..15, green for 16..31 and blue for 32..47.
      const auto& rgb = colours[x / 16];
      blocks.pixels.insert(blocks.pixels.end(), rgb.begin(), rgb.end());
    }
  }
  WriteFile(source_, EncodeBmp24(blocks));
  // The luminance of each colour by the BT.601 weights.
  const std::array<int, 3> grey = {76, 150, 29};
  const std::string png = folder_.File("blocks.png");
  const std::string jpeg = folder_.File("blocks.jpg");
  const std::string grey_jpeg = folder_.File("blocks_grey.jpg");
  ASSERT_EQ(ConvertToPng(source_, png, 24), 1);
  ASSERT_EQ(ConvertToJpeg(source_, jpeg, false, 90, true, 0), 1);
  ASSERT_EQ(ConvertToJpeg(source_, grey_jpeg, true, 90, true, 0), 1);
  EXPECT_EQ(DecodeWithPillow(png).pixels, blocks.pixels);
  const RgbImage colour = DecodeWithPillow(jpeg);
  const RgbImage grey_image = DecodeWithPillow(grey_jpeg);
  for (int block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    // Byte offset of column block x 16 + 8, the block's centre, e.g. 72 for block 1 (column 24 x 3
    // bytes).
    const int centre = (block * 16 + 8) * 3;
    for (int channel = 0; channel < 3; ++channel) {
      // Row 8 is mid-height; the colour JPEG gets a tolerance of 12 a channel, the grey one 3
      // around the expected luminance.
      EXPECT_NEAR(colour.Row(8)[centre + channel], colours[block][channel], 12);
      EXPECT_NEAR(grey_image.Row(8)[centre + channel], grey[block], 3);
    }
  }
}
