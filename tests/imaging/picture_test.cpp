// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include "imaging/bmp.h"
#include "imaging/image_converter.h"
#include "imaging/picture_decoder.h"
#include "imaging/pointer_cursor.h"
#include "tests/imaging/independent_decoders.h"

namespace {

// Folder of the reference pictures, from LUMORA_TEST_DATA.
const std::string kData = LUMORA_TEST_DATA;
constexpr WinColor kBackground = 0x336699;  // red 0x99, green 0x66, blue 0x33
// The same colour as kBackground, in the RGB byte order of RgbImage.
constexpr std::uint8_t kBackgroundRgb[3] = {0x99, 0x66, 0x33};

// What the surface should hold after drawing `picture` (with its transparency) at (x, y).
RgbImage Expected(int surface_w, int surface_h, const RgbImage& picture,
                  const std::vector<std::uint8_t>& transparent, int x, int y) {
  // Starts from a surface filled with the background, then copies each opaque picture pixel that
  // lands on the surface. Pixels off the surface, such as those left of x = 0 when drawn at -3,
  // are dropped.
  RgbImage out;
  out.width = surface_w;
  out.height = surface_h;
  for (int i = 0; i < surface_w * surface_h; ++i) {
    out.pixels.insert(out.pixels.end(), kBackgroundRgb, kBackgroundRgb + 3);
  }
  for (int py = 0; py < picture.height; ++py) {
    for (int px = 0; px < picture.width; ++px) {
      const int sx = x + px, sy = y + py;
      if (sx < 0 || sy < 0 || sx >= surface_w || sy >= surface_h) continue;
      // transparent holds one flag for each picture pixel, in row order; an empty vector makes
      // every pixel opaque.
      if (!transparent.empty() && transparent[py * picture.width + px]) continue;
      std::copy_n(picture.Row(py) + px * 3, 3, out.Row(sy) + sx * 3);
    }
  }
  return out;
}

// The surface's picture as an independent decoder sees it.
RgbImage SurfaceThroughPillow(const DrawingSurface& surface) {
  // Writes the BMP bytes of the surface to a temporary file, because Pillow reads from a path.
  TempFolder folder;
  WriteFile(folder.File("surface.bmp"), TakeSurfacePicture(surface));
  return DecodeWithPillow(folder.File("surface.bmp"));
}

int MaxDifference(const RgbImage& a, const RgbImage& b) {
  int worst = 0;
  // Here both images have the same size, so indexing b by the size of a stays in range.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // The samples are promoted to int, so the difference can be negative before abs.
    worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  }
  return worst;
}

struct FormatCase {
  const char* file;
  const char* reference;  // the pixels the encoder was given; nullptr: Pillow's decode of the file
  int tolerance;          // largest sample difference allowed
};

TEST(LoadPicture, EachFormatDrawsItsPixelsOntoTheSurface) {
  // Every case needs exact pixels except the JPEG.
  const FormatCase cases[] = {
      {"pattern.bmp", "pattern.ppm", 0}, {"pattern8.bmp", nullptr, 0},
      {"pattern.png", "pattern.ppm", 0}, {"pattern.gif", nullptr, 0},
      {"pattern8.pcx", nullptr, 0},      {"pattern24.pcx", "pattern.ppm", 0},
      {"mono.pcx", "mono.pgm", 0},       {"icon_dib.ico", "pattern.ppm", 0},
      {"pattern.jpg", nullptr, 3},  // two libjpeg builds may round the inverse DCT differently
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kData + "/" + c.file;
    PictureHandle picture = LoadPicture(ReadFile(path));
    ASSERT_NE(picture, nullptr);
    // Only the .ico cases are expected to load with a mask.
    const bool icon = std::string(c.file).ends_with(".ico");
    EXPECT_EQ(picture->mask.empty(), !icon) << "only icons and cursors have a mask";
    const RgbImage reference =
        c.reference ? ReadPnm(kData + "/" + c.reference) : DecodeWithPillow(path);
    ASSERT_EQ(picture->image.width, reference.width);
    ASSERT_EQ(picture->image.height, reference.height);
    if (icon) picture->mask.assign(picture->mask.size(), 0);  // the colours alone, drawn opaquely
    // One placement lies inside the surface, one pushes part of the picture off the top-left edge,
    // and one starts near the bottom-right corner.
    for (const auto& [x, y] : {std::pair{2, 3}, std::pair{-3, -2}, std::pair{6, 4}}) {
      SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
      DrawingSurface surface(11, 8, kBackground);
      DrawPicture(surface, picture.get(), x, y);
      // Built with no transparency, matching the zeroed icon mask.
      const RgbImage expected = Expected(11, 8, reference, {}, x, y);
      // The first position also goes through the BMP bytes and an independent reader.
      const RgbImage drawn = x == 2 ? SurfaceThroughPillow(surface) : surface.Image();
      EXPECT_LE(MaxDifference(drawn, expected), c.tolerance);
    }
    // ReleasePicture takes the handle and leaves it null, which the next line checks.
    ReleasePicture(picture);
    EXPECT_EQ(picture, nullptr);
  }
}

TEST(LoadPicture, IconsAreDrawnThroughTheirMask) {
  const RgbImage colours = ReadPnm(kData + "/pattern.ppm");
  const RgbImage alpha = ReadPnm(kData + "/icon_alpha.pgm");
  std::vector<std::uint8_t> transparent;
  // ReadPnm widened grey into three equal channels, so every third sample is one pixel. Alpha
  // below 128 counts as transparent.
  for (std::size_t i = 0; i < alpha.pixels.size(); i += 3)
    transparent.push_back(alpha.pixels[i] < 128);
  for (const char* file : {"icon_dib.ico", "icon_png.ico"}) {
    SCOPED_TRACE(file);
    PictureHandle icon = LoadPicture(ReadFile(kData + "/" + file));
    ASSERT_NE(icon, nullptr);
    DrawingSurface surface(10, 9, kBackground);
    DrawPicture(surface, icon.get(), 1, 2);
    // Requires exact equality with pattern.ppm wherever the alpha leaves the icon opaque.
    EXPECT_EQ(SurfaceThroughPillow(surface).pixels,
              Expected(10, 9, colours, transparent, 1, 2).pixels);
  }
}

// A 32-bit icon may leave its AND mask out (a fuzz find): its alpha says what is transparent.
TEST(LoadPicture, ThirtyTwoBitIconWithoutItsMaskLoads) {
  // Checks only that the icon loads and that drawing it completes.
  PictureHandle icon = LoadPicture(ReadFile(kData + "/icon_without_and_mask.ico"));
  ASSERT_NE(icon, nullptr);
  DrawingSurface surface(4, 4, kBackground);
  DrawPicture(surface, icon.get(), 0, 0);
}

TEST(PointerCursor, IsACursorFileThatImageMagickReadsAsWeDo) {
  const std::span<const std::uint8_t> file = PointerCursorFile();
  // 766 bytes: a 6-byte header, one 16-byte directory entry, a 40-byte bitmap header, 16 colours
  // of 4 bytes, 512 bytes of 4-bit pixels and a 128-byte mask.
  ASSERT_EQ(file.size(), 766u);
  // Byte 2 of the icon header is the resource type, and 2 means cursor.
  EXPECT_EQ(file[2], 2) << "resource type: cursor";
  // In a cursor's directory entry, the fields that hold planes and bit count in an icon hold the
  // hot spot.
  EXPECT_EQ(file[10] | file[11] << 8, 2) << "hot spot x";
  EXPECT_EQ(file[12] | file[13] << 8, 4) << "hot spot y";
  // The bitmap header starts right after the single entry at byte 22; its bit count is at offset
  // 14.
  EXPECT_EQ(file[22 + 14], 4) << "4 bits a pixel";

  TempFolder folder;
  WriteFile(folder.File("arrow.cur"), {file.begin(), file.end()});
  const RgbaPicture reference = DecodeWithImageMagick(folder.File("arrow.cur"));
  PictureHandle cursor = LoadPicture(file);
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(reference.rgb.width, 32);
  ASSERT_EQ(reference.rgb.height, 32);
  ASSERT_EQ(cursor->mask.size(), 32u * 32);
  int opaque = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    const bool see_through = reference.alpha[i] < 128;
    // A mask value of 1 marks a see-through pixel, and it must agree with ImageMagick's alpha
    // being below 128.
    ASSERT_EQ(cursor->mask[i] == 1, see_through) << "pixel " << i;
    if (see_through) continue;
    ++opaque;
    // Colours are compared only for opaque pixels.
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(cursor->image.pixels[i * 3 + c], reference.rgb.pixels[i * 3 + c]);
  }
  EXPECT_GT(opaque, 50) << "an arrow, not an empty picture";
  // Index 4 * 32 + 2 is row 4, column 2: the hot spot checked above.
  EXPECT_EQ(cursor->mask[4 * 32 + 2], 0) << "the tip sits on the hot spot";

  // Drawn over a surface, masked pixels keep what was there.
  DrawingSurface surface(40, 40, kBackground);
  // The surface is painted green first, so the pixels the mask keeps are this fill and not just
  // the starting background.
  surface.FillRect(0, 0, 40, 40, 0x00FF00);
  const RgbImage before = surface.Image();
  DrawPicture(surface, cursor.get(), 5, 6);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int cx = x - 5, cy = y - 6;
      // A pixel is covered when it falls inside the 32 x 32 cursor drawn at (5, 6) and its mask
      // value is 0.
      const bool covered = cx >= 0 && cy >= 0 && cx < 32 && cy < 32 && !cursor->mask[cy * 32 + cx];
      const std::uint8_t* want = covered ? cursor->image.Row(cy) + cx * 3 : before.Row(y) + x * 3;
      ASSERT_TRUE(std::equal(want, want + 3, surface.Image().Row(y) + x * 3)) << x << "," << y;
    }
  }
}

TEST(LoadPicture, ShortUnknownOrBrokenBytesGiveNoHandle) {
  Bytes truncated_png = ReadFile(kData + "/pattern.png");
  truncated_png.resize(40);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"7 bytes of a BMP", {'B', 'M', 0x3A, 0, 0, 0, 0}},
      {"7 bytes of a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}},
      {"unknown signature", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"icon directory with no images", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"1-bit PCX of version 2", {0x0A, 2, 1, 1, 0, 0, 0, 0}},
      {"PCX of version 6", {0x0A, 6, 1, 8, 0, 0, 0, 0}},
      {"GIF86a", {'G', 'I', 'F', '8', '6', 'a', 1, 0}},
      {"truncated PNG", truncated_png},
      {"PCX claiming far more pixels than its data hold",
       ReadFile(LUMORA_SOURCE_DIR "/tests/data/bad/pcx_claims_huge_size.pcx")},
      {"JPEG start only", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}},
      {"icon pointing past the end",
       {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 4, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(LoadPicture(bytes), nullptr) << name;
  }
  DrawingSurface surface(4, 4, kBackground);
  const RgbImage before = surface.Image();
  // A null handle is accepted and draws nothing.
  DrawPicture(surface, nullptr, 0, 0);
  EXPECT_EQ(surface.Image().pixels, before.pixels) << "drawing no handle draws nothing";
}

// A JPEG of the surface's own size at (0, 0) is decoded straight onto the surface; every other
// placement goes through a decoded picture. Both must leave the pixels DrawPicture leaves.
TEST(DrawPictureBytes, JpegGivesThePixelsOfItsDecodedPicture) {
  struct Placement {
    const char* name;
    int extra_w, extra_h;  // surface size beyond the picture's
    int x, y;
  };
  const Placement placements[] = {
      {"own size at the origin", 0, 0, 0, 0},
      {"own size, moved", 0, 0, 1, 2},
      {"larger surface", 3, 2, 0, 0},
      {"smaller surface", -2, -1, 0, 0},
  };
  for (const char* file : {"colour.jpg", "grey.jpg", "progressive.jpg", "pattern.jpg"}) {
    const Bytes bytes = ReadFile(kData + "/" + file);
    PictureHandle picture = LoadPicture(bytes);
    ASSERT_NE(picture, nullptr) << file;
    for (const Placement& p : placements) {
      SCOPED_TRACE(testing::Message() << file << ", " << p.name);
      // A negative extra makes the surface smaller than the picture, so both drawings are clipped.
      const int w = picture->image.width + p.extra_w, h = picture->image.height + p.extra_h;
      DrawingSurface expected(w, h, kBackground);
      // The 2 x 2 green corner shows wherever the picture does not cover the surface, for example
      // when it is moved to (1, 2).
      expected.FillRect(0, 0, 2, 2, 0x00FF00);  // what shows where the picture does not cover
      // A copy of the surface, so both drawings start from the same pixels.
      DrawingSurface drawn = expected;
      DrawPicture(expected, picture.get(), p.x, p.y);
      // DrawPictureBytes decodes the bytes itself, and its result must equal DrawPicture of the
      // loaded picture.
      DrawPictureBytes(drawn, bytes, p.x, p.y);
      EXPECT_EQ(drawn.Image().pixels, expected.Image().pixels);
    }
  }
  DrawingSurface surface(4, 4, kBackground);
  const RgbImage before = surface.Image();
  // The same eight bytes as the "JPEG start only" case above.
  DrawPictureBytes(surface, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}, 0, 0);
  EXPECT_EQ(surface.Image().pixels, before.pixels) << "a JPEG that breaks off in its header";
}

// One that breaks off in its scan data keeps the rows decoded before the break; below them the
// surface stays as it was (no grey made up for the missing rows).
TEST(DrawPictureBytes, AJpegCutShortLeavesTheRowsBelowTheBreakAlone) {
  constexpr std::uint8_t kStartOfScan[2] = {0xFF, 0xDA};
  RgbImage gradient;
  gradient.width = 64;
  gradient.height = 256;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Green wraps every 64 rows, but blue, x ^ y, keeps rows distinct, so a misplaced or
      // invented row would show.
      const std::uint8_t rgb[3] = {std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(x ^ y)};
      gradient.pixels.insert(gradient.pixels.end(), rgb, rgb + 3);
    }
  }
  // The full decode is the reference for the rows that come before the break.
  const std::optional<Bytes> whole = EncodePictureAsJpeg(EncodeBmp24(gradient), 90, 0);
  ASSERT_TRUE(whole.has_value());
  const DecodedPicture decoded = DecodeFramePicture(*whole);
  ASSERT_EQ(decoded.status, DecodeStatus::kOk);
  // Three quarters of the scan data, after the start-of-scan marker.
  const auto scan = std::search(whole->begin(), whole->end(), kStartOfScan, kStartOfScan + 2);
  ASSERT_NE(scan, whole->end());
  const Bytes cut(whole->begin(), scan + (whole->end() - scan) * 3 / 4);

  DrawingSurface surface(64, 256, kBackground);
  DrawPictureBytes(surface, cut, 0, 0);
  const RgbImage& drawn = surface.Image();
  // Only row 0 is compared with the full decode; row 255, well past the break, must still be the
  // background.
  EXPECT_TRUE(std::equal(drawn.Row(0), drawn.Row(0) + 64 * 3, decoded.image.Row(0)))
      << "the top row, decoded before the break";
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(std::equal(kBackgroundRgb, kBackgroundRgb + 3, drawn.Row(255) + i * 3))
        << "the bottom row is drawn at " << i;
  }
}

TEST(DrawingSurface, KeepsDrawingAcrossResizeAndClearsToItsBackground) {
  DrawingSurface surface(6, 4, kBackground);
  // FillRect(1, 1, 3, 3) covers x and y 1..2 only, so (3, 3) stays background; the outline below
  // includes both of its corners. WinColor 0x0000FF has red in its low byte.
  surface.FillRect(1, 1, 3, 3, 0x0000FF);         // red
  // Corners (5, 3) and (4, 2) give an outline covering x 4..5 and y 2..3, all four pixels of it.
  surface.DrawRectOutline(5, 3, 4, 2, 0x00FF00);  // corners in either order, both included
  // Growing the surface keeps the drawn pixels, and the new area takes the background colour.
  surface.Resize(8, 5);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = surface.Image().Row(y) + x * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, back{0x99, 0x66, 0x33};
  EXPECT_EQ(at(1, 1), red);
  EXPECT_EQ(at(2, 2), red);
  EXPECT_EQ(at(3, 3), back);
  for (const auto& [x, y] : {std::pair{4, 2}, std::pair{5, 2}, std::pair{4, 3}, std::pair{5, 3}}) {
    EXPECT_EQ(at(x, y), green) << x << "," << y;
  }
  EXPECT_EQ(at(7, 4), back) << "new area gets the background";

  surface.SetBackgroundColor(0xFFFFFF);
  // After Clear, the pattern's pixels show from the origin, and (7, 4), which the pattern does not
  // cover, shows the new white background.
  surface.SetBackgroundPicture(ReadFile(kData + "/pattern.png"));
  surface.Clear();
  const RgbImage pattern = ReadPnm(kData + "/pattern.ppm");
  EXPECT_TRUE(std::equal(pattern.Row(1), pattern.Row(1) + 7 * 3, surface.Image().Row(1)));
  EXPECT_EQ(at(7, 4), (std::array<int, 3>{255, 255, 255}));
  const Bytes bmp = TakeSurfacePicture(surface);
  // 54 bytes of file and info headers, plus five rows at the 24-bit stride for 8 pixels, which is
  // 24 bytes each: 174 in all.
  EXPECT_EQ(bmp.size(), 54 + BmpStride(24, 8) * 5);
}

}  // namespace
