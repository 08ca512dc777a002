// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "output/avi/avi_writer.h"
#include "tests/output/avi/avi_layout_check.h"
#include "tests/output/avi/bmp_fixture.h"
#include "tests/output/avi/media_tools.h"

namespace {

// A full-HD recording past the classic 1 GB limit: 180 frames of 6,220,800 bytes, listed
// from three frame files so the disk holds the output and only 18 MB of input.
TEST(AviWriterLong, FullHdRecordingBeyondOneGigabytePlaysToTheEnd) {
  // Each frame is 1920 x 1080 x 3 = 6,220,800 bytes, so 180 frames are 1,119,744,000 bytes, more
  // than 2^30.
  constexpr int kFrames = 180;
  TempFolder dir;
  std::vector<TestPicture> sources;
  std::vector<std::string> source_files;
  sources.reserve(3);
  source_files.reserve(3);
  for (int i = 0; i < 3; ++i) {
    sources.push_back({1920, 1080, i + 1});
    source_files.push_back(dir.File("Temp" + std::to_string(i + 1) + ".bmp"));
    WriteBytes(source_files.back(), sources.back().Bmp());
  }
  // The frame order must show: 1 2 3 1 2 3 ... would hide a dropped 3-frame run, so vary it.
  std::vector<std::string> files;
  std::vector<int> order;
  files.reserve(kFrames);
  order.reserve(kFrames);
  // This gives the sources 0, 1, 1, 0, 1, 1, 0, 2 for i = 0..7, not a repeating cycle. A dropped
  // or repeated run of frames would therefore change the sequence.
  for (int i = 0; i < kFrames; ++i) order.push_back((i * i + i / 7) % 3);
  for (const int source : order) files.push_back(source_files[source]);
  const std::string out = dir.File("long.avi");

  int last_current = 0;
  const AviWriteResult result = AviWriter(
      out, files, 3, [&](std::int32_t, std::int32_t current) { last_current = current; }, true);

  ASSERT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(result.framesWritten, kFrames);
  // The last progress call must report frame 180, so every frame was reached.
  EXPECT_EQ(last_current, kFrames);
  EXPECT_GT(std::filesystem::file_size(out), 1ull << 30);

  const auto probe = ProbeVideo(out);
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(kFrames));
  // 180 frames at 3 a second is 60 seconds.
  EXPECT_NEAR(std::atof(probe.at("duration").c_str()), kFrames / 3.0, 1e-3);

  // Seeking to the last frame goes through the indexes into the part past the 1 GB point.
  EXPECT_TRUE(SeekFrameRgb(out, kFrames - 1, 3) == sources[order.back()].Rgb())
      << "jumping to the last frame gives another picture";
  std::vector<std::string> source_md5;
  source_md5.reserve(source_files.size());
  // Each source's decoded frame hash is computed once. It is then repeated in the order the list
  // uses, to compare against every decoded output frame.
  for (const std::string& file : source_files) source_md5.push_back(FrameMd5s(file).at(0));
  std::vector<std::string> expected_md5;
  expected_md5.reserve(order.size());
  for (const int source : order) expected_md5.push_back(source_md5[source]);
  EXPECT_EQ(FrameMd5s(out), expected_md5) << "every frame, in order";

  AviExpectation layout;
  layout.width = 1920;
  layout.height = 1080;
  // 1920 * 3 = 5760 is already a multiple of 4, so rows have no padding.
  layout.stride = 5760;
  layout.rate = 3;
  layout.frames = kFrames;
  layout.infoHeader = sources[0].InfoHeader();
  ExpectAviLayout(out, layout);
}

}  // namespace
