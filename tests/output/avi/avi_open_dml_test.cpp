// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "output/avi/avi_video_file.h"
#include "tests/output/avi/avi_layout_check.h"
#include "tests/output/avi/bmp_fixture.h"
#include "tests/output/avi/media_tools.h"
#include "tests/output/avi/riff_tree.h"

namespace {

// Small part limits give the multi-part OpenDML layout of a long recording with tiny files.
struct PartCase {
  const char* name;
  int frames;
  std::uint64_t riffLimit;
  std::size_t parts;            // worked out by hand from the sizes below
  std::uint64_t fileBytes = 0;  // when not 0: the exact file size
};

// 16 x 8 frames: 384 pixel bytes, a 392-byte chunk. The first part holds 524 header bytes,
// 16 per super index entry (one per part), 40 for the headers of its 'ix00' and 'idx1', and
// 416 bytes a frame (chunk, ix00 and idx1 entries); later parts 56 fixed bytes and 400 a frame.
constexpr int kWidth = 16;
constexpr int kHeight = 8;

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class AviVideoFileParts : public testing::TestWithParam<PartCase> {};

TEST_P(AviVideoFileParts, SplitsIntoIndexedPartsThatPlayInOrder) {
  const PartCase& c = GetParam();
  TempFolder dir;
  const std::string out = dir.File("parts.avi");
  std::vector<TestPicture> pictures;
  pictures.reserve(c.frames);
  for (int i = 0; i < c.frames; ++i) pictures.push_back({kWidth, kHeight, i});
  AviExpectation expected;
  expected.width = kWidth;
  expected.height = kHeight;
  expected.stride = 48;
  expected.rate = 3;
  expected.frames = c.frames;
  expected.infoHeader = pictures[0].InfoHeader();
  expected.riffLimit = c.riffLimit;

  AviVideoFormat format;
  std::copy(expected.infoHeader.begin(), expected.infoHeader.end(),
            format.bitmapInfoHeader.begin());
  format.width = kWidth;
  format.height = kHeight;
  format.frameBytes = 48 * kHeight;
  format.rate = 3;
  AviVideoFile avi;
  ASSERT_TRUE(avi.Create(out, format, std::uint32_t(c.frames), c.riffLimit)) << avi.error();
  ByteString expected_rgb;
  for (const TestPicture& picture : pictures) {
    const ByteString bmp = picture.Bmp();
    expected.framePixels.emplace_back(bmp.begin() + 54, bmp.end());
    ASSERT_TRUE(avi.AddFrame(expected.framePixels.back())) << avi.error();
    const ByteString rgb = picture.Rgb();
    expected_rgb.insert(expected_rgb.end(), rgb.begin(), rgb.end());
  }
  ASSERT_TRUE(avi.Finish()) << avi.error();

  EXPECT_EQ(ReadRiffFile(out).top.size(), c.parts);
  if (c.fileBytes != 0) {
    EXPECT_EQ(std::filesystem::file_size(out), c.fileBytes);
  }
  ExpectAviLayout(out, expected);
  EXPECT_EQ(ProbeVideo(out)["nb_read_frames"], std::to_string(c.frames));
  EXPECT_TRUE(DecodeRgb(out) == expected_rgb) << "decoded frames differ";
  // Jumps go through the indexes: into the last part, and to the very last frame.
  const int first_of_last_part =
      c.frames - int(ReadRiffFile(out).top.back().Find("LIST", "movi")->children.size()) + 1;
  for (const int frame : {first_of_last_part, c.frames - 1}) {
    EXPECT_TRUE(SeekFrameRgb(out, frame, 3) == pictures[frame].Rgb()) << "seek to frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , AviVideoFileParts,
    testing::Values(
        // 524 + 16 + 40 + 8 * 416 = 3908: eight frames fill the first part to the byte.
        PartCase{"first_part_exactly_full", 8, 3908, 1, 3908},
        // A second part costs the header 16 bytes: (3908 - 596) / 416 = 7 frames, then 2.
        PartCase{"one_frame_more_opens_second_part", 9, 3908, 2},
        // (4096 - 644) / 416 = 8 first; later (4096 - 56) / 400 = 10: 8 + 10 + 10 + 10 + 2.
        PartCase{"five_parts", 40, 4096, 5},
        // A limit below one frame's part still stores every frame, one per part.
        PartCase{"frame_larger_than_limit", 4, 512, 4}),
    [](const testing::TestParamInfo<PartCase>& info) { return info.param.name; });

TEST(AviVideoFile, RefusesFramesOfAnotherSize) {
  TempFolder dir;
  AviVideoFormat format;
  format.width = 4;
  format.height = 2;
  format.frameBytes = 24;
  format.rate = 3;
  AviVideoFile avi;
  ASSERT_TRUE(avi.Create(dir.File("out.avi"), format, 2));
  EXPECT_FALSE(avi.AddFrame(ByteString(23)));
  EXPECT_NE(avi.error(), "");
  EXPECT_TRUE(avi.AddFrame(ByteString(24)));
  EXPECT_TRUE(avi.Finish());
  EXPECT_EQ(avi.frameCount(), 1u);
}

// A source that runs dry mid-frame cannot be mended: the frame fails and so does the file.
TEST(AviVideoFile, SourceEndingEarlyFailsTheFrame) {
  TempFolder dir;
  AviVideoFormat format;
  format.width = 1000;
  format.height = 1000;
  format.frameBytes = 3'000'000;  // more than one block
  format.rate = 3;
  AviVideoFile avi;
  ASSERT_TRUE(avi.Create(dir.File("out.avi"), format, 1));
  std::size_t given = 0;
  const bool added = avi.AddFrame([&given](std::span<std::uint8_t> block) {
    const std::size_t count = given == 0 ? block.size() : block.size() / 2;
    given += count;
    return count;
  });
  EXPECT_FALSE(added);
  EXPECT_NE(avi.error(), "");
  EXPECT_EQ(avi.frameCount(), 0u);
  EXPECT_LT(given, std::size_t(format.frameBytes));
  avi.Discard();
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.avi")));
}

TEST(AviVideoFile, UnstorableFormatCreatesNoFile) {
  TempFolder dir;
  const std::string out = dir.File("out.avi");
  AviVideoFormat format;
  format.frameBytes = 0x80000000u;  // ix00 keeps frame sizes in 31 bits
  format.rate = 3;
  AviVideoFile avi;
  EXPECT_FALSE(avi.Create(out, format, 1));
  EXPECT_NE(avi.error(), "");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
