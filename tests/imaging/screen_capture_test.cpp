// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/screen_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"
#include "tests/imaging/independent_decoders.h"
#include "tests/support/scripted_screen.h"

namespace {

// One clipping case: the requested rectangle for a 64 x 48 screen and the picture the capture must
// produce. Going by the cases below, the rectangle reads as left, top, right, bottom; for example
// {10, 5, 30, 25} gives a 20 x 20 picture at (10, 5).
struct ClampCase {
  const char* name;
  RegionRect rect;
  int left, top, width, height;  // the picture expected; width 0: none
};

// A 64 x 48 screen.
const ClampCase kClampCases[] = {
    {"inside", {10, 5, 30, 25}, 10, 5, 20, 20},
    {"negative left and top keep right and bottom", {-7, -3, 12, 9}, 0, 0, 12, 9},
    {"past the right and bottom edges is cut off", {50, 40, 90, 70}, 50, 40, 14, 8},
    {"larger than the screen on every side", {-5, -5, 100, 100}, 0, 0, 64, 48},
    {"odd width needs padding", {3, 2, 8, 4}, 3, 2, 5, 2},
    {"wholly right of the screen", {64, 0, 80, 10}, 0, 0, 0, 0},
    {"wholly below the screen", {0, 48, 10, 60}, 0, 0, 0, 0},
    {"wholly left of the screen", {-20, 0, -1, 10}, 0, 0, 0, 0},
    {"empty: right equals left", {5, 5, 5, 10}, 0, 0, 0, 0},
    {"empty: bottom above top", {5, 9, 10, 2}, 0, 0, 0, 0},
    {"int32 extremes", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 64, 48},
};

// Checks a 24-bit BMP against the screen pattern, pixel by pixel, at the case's clipped position.
void ExpectScreenPixels(const Bytes& bmp, const ClampCase& c) {
  // The BMP is the 54-byte headers followed by height padded rows. For "odd width needs padding",
  // the 5 pixels need 15 bytes, and the expected stride covers the pad.
  ASSERT_EQ(bmp.size(), 54 + BmpStride(24, c.width) * c.height);
  // Offsets 18 and 22 are biWidth and biHeight in the BITMAPINFOHEADER that follows the 14-byte
  // file header.
  EXPECT_EQ(static_cast<int>(ReadLe32(bmp, 18)), c.width);
  EXPECT_EQ(static_cast<int>(ReadLe32(bmp, 22)), c.height);
  const std::size_t stride = BmpStride(24, c.width);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const auto rgb = ScriptedScreen::PatternColour(c.left + x, c.top + y);
      // Rows are stored bottom-up, so screen row y sits in file row height - 1 - y, and each
      // pixel's bytes run blue, green, red.
      const std::uint8_t* bgr = bmp.data() + 54 + stride * (c.height - 1 - y) + x * 3;
      ASSERT_EQ(bgr[2], rgb[0]) << x << "," << y;
      ASSERT_EQ(bgr[1], rgb[1]) << x << "," << y;
      ASSERT_EQ(bgr[0], rgb[2]) << x << "," << y;
    }
  }
}

TEST(CaptureScreenRegion, ByteModeClampsAndCutsAtTheEdges) {
  for (const ClampCase& c : kClampCases) {
    SCOPED_TRACE(c.name);
    ScriptedScreen screen(64, 48);
    const CaptureResult result = CaptureScreenRegion(screen, c.rect, kCaptureToBytes);
    // Even for rectangles hanging off the screen, the capture must clip before grabbing and never
    // ask the screen for off-screen pixels.
    EXPECT_FALSE(screen.outside_screen);
    if (c.width == 0) {
      EXPECT_FALSE(result.ok);
      EXPECT_TRUE(result.bmp.empty());
      // A rectangle that is empty or wholly off the screen must fail before any grab is made.
      EXPECT_EQ(screen.grabs, 0);
      continue;
    }
    ASSERT_TRUE(result.ok);
    // In byte mode biSizeImage holds the pixel byte count. The file mode test below expects 0
    // there instead.
    EXPECT_EQ(ReadLe32(result.bmp, 34), result.bmp.size() - 54) << "biSizeImage";
    ExpectScreenPixels(result.bmp, c);
  }
}

// A screen that leaves its own bytes in the rows' padding, as the interface allows.
class ScreenWithDirtyPadding : public ScriptedScreen {
 public:
  using ScriptedScreen::ScriptedScreen;
  // Runs the normal grab, then overwrites each row's pad bytes (past w * 3, up to the stride) with
  // 0xEE.
  bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) override {
    if (!ScriptedScreen::GrabBgrBottomUp(x, y, w, h, out)) return false;
    const std::size_t stride = BmpStride(24, w);
    for (int row = 0; row < h; ++row)
      std::fill(out + stride * row + std::size_t(w) * 3, out + stride * (row + 1), 0xEE);
    return true;
  }
};

// A capture of a frame's size is the frame's BMP file: the AVI frame files are written from it.
TEST(CaptureScreenRegion, ByteModeIsTheBmpOfItsPixelsWhateverThePadding) {
  // The 5-pixel-wide rectangle has a padding byte in each row. The 64-pixel one (192-byte rows)
  // has none, so it checks that the clean path also round-trips.
  for (const RegionRect rect : {RegionRect{3, 2, 8, 4}, RegionRect{0, 0, 64, 48}}) {
    SCOPED_TRACE(rect.Width());
    ScreenWithDirtyPadding screen(64, 48);
    const CaptureResult result = CaptureScreenRegion(screen, rect, kCaptureToBytes);
    ASSERT_TRUE(result.ok);
    const DecodedPicture decoded = DecodeBmp24Only(result.bmp);
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    // Re-encoding the decoded pixels must give back the very same bytes. This means the 0xEE bytes
    // the screen left in the padding must not show up in the capture.
    EXPECT_EQ(result.bmp, EncodeBmp24(decoded.image));
  }
}

TEST(CaptureScreenRegion, FileModeWritesTheSamePixelsOrNoFile) {
  TempFolder folder;
  for (const ClampCase& c : kClampCases) {
    SCOPED_TRACE(c.name);
    ScriptedScreen screen(64, 48);
    const std::string path = folder.File("capture.bmp");
    // Clears any file from the previous case, so the "no file" check for empty rectangles cannot
    // pass on a leftover.
    std::filesystem::remove(path);
    const CaptureResult result = CaptureScreenRegion(screen, c.rect, kCaptureToFile, path);
    EXPECT_TRUE(result.bmp.empty());
    if (c.width == 0) {
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    ASSERT_TRUE(result.ok);
    const Bytes file = ReadFile(path);
    // The file form leaves biSizeImage at 0, unlike the byte form checked above.
    EXPECT_EQ(ReadLe32(file, 34), 0u) << "biSizeImage of the file form";
    EXPECT_EQ(ReadLe16(file, 28), 24);
    ExpectScreenPixels(file, c);
  }
}

TEST(CaptureScreenRegion, ModeOutsideTheRangeCountsAsFileMode) {
  TempFolder folder;
  // Modes -1, 3 and 1000 must all behave like file mode and write a file.
  for (const int mode : {-1, 3, 1000}) {
    ScriptedScreen screen(16, 16);
    const std::string path = folder.File("m" + std::to_string(mode) + ".bmp");
    EXPECT_TRUE(CaptureScreenRegion(screen, RegionRect{0, 0, 4, 4}, mode, path).ok);
    // A 4 x 4 picture has 12-byte rows with no padding, so the file is 54 + 48 = 102 bytes.
    EXPECT_EQ(ReadFile(path).size(), 54u + 12 * 4);
  }
  ScriptedScreen screen(16, 16);
  // The clipboard mode does not succeed with this scripted screen.
  EXPECT_FALSE(CaptureScreenRegion(screen, RegionRect{0, 0, 4, 4}, kCaptureToClipboard).ok);
}

TEST(CaptureScreenRegion, FileModeReportsAFileThatCannotBeCreated) {
  TempFolder folder;
  ScriptedScreen screen(16, 16);
  EXPECT_FALSE(CaptureScreenRegion(screen, RegionRect{0, 0, 4, 4}, kCaptureToFile,
                                   folder.File("missing/folder/x.bmp"))
                   .ok);
  // An empty path must fail as well.
  EXPECT_FALSE(CaptureScreenRegion(screen, RegionRect{0, 0, 4, 4}, kCaptureToFile, "").ok);
}

TEST(CaptureScreenRegion, OmittedRectangleAndScreenshotTakeTheWholeScreen) {
  ScriptedScreen screen(21, 9);
  // The 21-pixel width gives 63 bytes of pixels per row, so the whole-screen capture also
  // exercises row padding.
  const ClampCase whole{"whole", {}, 0, 0, 21, 9};
  ExpectScreenPixels(CaptureScreenRegion(screen, std::nullopt, kCaptureToBytes).bmp, whole);
  ExpectScreenPixels(TakeScreenshot(screen), whole);
}

TEST(CaptureScreenRegion, PaletteDisplaysGetAPaletteFile) {
  TempFolder folder;
  struct DepthCase {
    int display_bits, file_bits;
  };
  // Displays of 1, 4 or 8 bits get a file of the same depth with a colour table. Displays of 16
  // and 32 bits get a 24-bit file with no table.
  for (const DepthCase c :
       {DepthCase{1, 1}, DepthCase{4, 4}, DepthCase{8, 8}, DepthCase{16, 24}, DepthCase{32, 24}}) {
    SCOPED_TRACE(c.display_bits);
    ScriptedScreen screen(32, 32, c.display_bits);
    const std::string path = folder.File("p.bmp");
    ASSERT_TRUE(CaptureScreenRegion(screen, RegionRect{1, 2, 12, 7}, kCaptureToFile, path).ok);
    const Bytes file = ReadFile(path);
    // The colour table has 2^bits entries of 4 bytes each. For 8 bits that is 4 << 8 = 1024 bytes;
    // for 24 bits it is 0.
    const std::size_t table = c.file_bits < 24 ? 4u << c.file_bits : 0;
    EXPECT_EQ(ReadLe16(file, 28), c.file_bits);
    // bfOffBits at offset 10 must skip both the 54 header bytes and the table.
    EXPECT_EQ(ReadLe32(file, 10), 54 + table);
    // The rectangle {1, 2, 12, 7} clips to 11 x 5, so the file holds 5 rows of the depth's stride
    // for 11 pixels.
    EXPECT_EQ(file.size(), 54 + table + BmpStride(c.file_bits, 11) * 5);
    // bfSize at offset 2 must equal the real file length.
    EXPECT_EQ(ReadLe32(file, 2), file.size());
    // Whatever the depth, an independent reader sees an 11 x 5 picture.
    const RgbImage decoded = DecodeWithPillow(path);
    EXPECT_EQ(decoded.width, 11);
    EXPECT_EQ(decoded.height, 5);
  }
}

}  // namespace
