// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/avi_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "tests/output/avi/avi_layout_check.h"
#include "tests/output/avi/bmp_fixture.h"
#include "tests/output/avi/media_tools.h"

namespace {

using Calls = std::vector<std::pair<int, int>>;

// Writes one BMP frame file per picture, named like the recorder's, and returns the list.
std::vector<std::string> WriteFrameFiles(const TempFolder& dir,
                                         const std::vector<TestPicture>& pictures) {
  // Files are numbered Temp1.bmp, Temp2.bmp and so on, from the list's length before each push.
  std::vector<std::string> files;
  for (const TestPicture& picture : pictures) {
    files.push_back(dir.File("Temp" + std::to_string(files.size() + 1) + ".bmp"));
    WriteBytes(files.back(), picture.Bmp());
  }
  return files;
}

std::vector<TestPicture> Pictures(int width, int height, int count) {
  std::vector<TestPicture> pictures;
  pictures.reserve(count);
  // Seeds start at 1 and differ per picture, so each frame is distinct and a swap or a repeat
  // shows.
  for (int i = 0; i < count; ++i) pictures.push_back({width, height, i + 1});
  return pictures;
}

ByteString ConcatenatedRgb(const std::vector<TestPicture>& pictures) {
  ByteString all;
  for (const TestPicture& picture : pictures) {
    const ByteString rgb = picture.Rgb();
    all.insert(all.end(), rgb.begin(), rgb.end());
  }
  return all;
}

// Builds the layout expectation from the pictures. The first picture sets the shape and info
// header, and every frame chunk must be exactly its BMP's pixel bytes.
AviExpectation ExpectationFor(const std::vector<TestPicture>& pictures, int rate) {
  const TestPicture& first = pictures.front();
  AviExpectation e;
  e.width = first.width;
  e.height = first.height;
  e.stride = first.Stride();
  e.rate = rate;
  e.frames = int(pictures.size());
  e.infoHeader = first.InfoHeader();
  for (const TestPicture& picture : pictures) {
    const ByteString bmp = picture.Bmp();
    // Skips the 54 header bytes; 24-bit BMPs have no colour table, so the rest is the padded
    // bottom-up rows.
    e.framePixels.emplace_back(bmp.begin() + 54, bmp.end());
  }
  return e;
}

// Checks the whole user-visible result: ffprobe's description, every decoded pixel, and the
// file layout read back independently.
void ExpectPlayableAvi(const std::string& path, const std::vector<TestPicture>& pictures,
                       int rate) {
  const TestPicture& first = pictures.front();
  const auto probe = ProbeVideo(path);
  ASSERT_FALSE(probe.empty()) << "ffprobe cannot read " << path;
  EXPECT_EQ(probe.at("codec_name"), "rawvideo");
  EXPECT_EQ(probe.at("pix_fmt"), "bgr24");
  EXPECT_EQ(probe.at("width"), std::to_string(first.width));
  EXPECT_EQ(probe.at("height"), std::to_string(first.height));
  EXPECT_EQ(probe.at("nb_read_frames"), std::to_string(pictures.size()));
  // Duration is frames / rate; for example, 5 frames at 25 a second give 0.2 seconds.
  EXPECT_NEAR(std::atof(probe.at("duration").c_str()), double(pictures.size()) / rate, 1e-3);
  EXPECT_TRUE(DecodeRgb(path) == ConcatenatedRgb(pictures)) << "decoded pixels differ";
  ExpectAviLayout(path, ExpectationFor(pictures, rate));
}

struct Written {
  AviWriteResult result;
  Calls progress;
};

// Runs the writer with progress turned on, recording every (total, current) pair it reports.
Written Write(const std::string& out, const std::vector<std::string>& files, int rate = 3) {
  Written written;
  written.result = AviWriter(
      out, files, rate,
      [&](std::int32_t total, std::int32_t current) {
        written.progress.emplace_back(total, current);
      },
      true);
  return written;
}

// The calls expected when every frame is written: (total, 1) through (total, count).
Calls Progression(int total, int count) {
  Calls calls;
  for (int i = 1; i <= count; ++i) calls.emplace_back(total, i);
  return calls;
}

struct ShapeCase {
  const char* name;
  int width, height, frames, rate;
  // For example, 101 pixels give 303 bytes, padded to 304; 30 pixels give 90, padded to 92.
  int stride;  // worked out by hand: 3 bytes a pixel, rows padded to 4 bytes
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class AviWriterShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(AviWriterShapes, WritesEveryFramePlayableAndUnchanged) {
  const ShapeCase& c = GetParam();
  TempFolder dir;
  const std::vector<TestPicture> pictures = Pictures(c.width, c.height, c.frames);
  // Guards the hand-worked stride, so a wrong fixture cannot silently change what the case tests.
  ASSERT_EQ(pictures[0].Stride(), c.stride);
  const std::string out = dir.File("out.avi");

  const Written w = Write(out, WriteFrameFiles(dir, pictures), c.rate);

  EXPECT_EQ(w.result.failure, std::nullopt);
  EXPECT_EQ(w.result.framesWritten, c.frames);
  // One progress call per frame, each with the same total.
  EXPECT_EQ(w.progress, Progression(c.frames, c.frames));
  ExpectPlayableAvi(out, pictures, c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    , AviWriterShapes,
    testing::Values(ShapeCase{"three_100x50_at_3_per_second", 100, 50, 3, 3, 300},
                    ShapeCase{"odd_width_keeps_padded_rows", 101, 50, 2, 3, 304},
                    ShapeCase{"single_pixel", 1, 1, 4, 2, 4},
                    ShapeCase{"odd_height_at_25_per_second", 30, 7, 5, 25, 92}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// Ways a frame file can be unusable; the AVI skips that frame and keeps every other one.
struct SpoiledFrameCase {
  const char* name;
  std::function<void(const std::string& path)> spoil;
};

// Cuts the file to the given length; the cases below use this to shorten a frame file.
void Truncate(const std::string& path, std::uintmax_t bytes) {
  std::filesystem::resize_file(path, bytes);
}

// Overwrites bfSize, the little-endian dword at byte 2 of the BMP file header.
void SetFileSizeField(const std::string& path, std::uint32_t value) {
  ByteString bmp = ReadBytes(path);
  for (int i = 0; i < 4; ++i) bmp[2 + i] = std::uint8_t(value >> (8 * i));
  WriteBytes(path, bmp);
}

// Bytes that open as a frame file (bfSize within the file) but describe no 24-bit rows.
void FillWithNoise(const std::string& path) {
  // 15,054 bytes is the size of a real 100 x 50 frame file (54 + 300 * 50). A fixed seed makes the
  // same noise on every run.
  ByteString noise(15'054);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise)
    byte = std::uint8_t((state = state * 1664525 + 1013904223) >> 24);
  // Sets bfSize to the true length, so the file is rejected for its contents and not for its size
  // field.
  for (int i = 0; i < 4; ++i) noise[2 + i] = std::uint8_t(15'054 >> (8 * i));
  WriteBytes(path, noise);
}

void PrintTo(const SpoiledFrameCase& c, std::ostream* os) { *os << c.name; }

class AviWriterSkips : public testing::TestWithParam<SpoiledFrameCase> {};

// Wherever the damaged frame is, first, in the middle or last, the file holds the others.
TEST_P(AviWriterSkips, SpoiledFrameCostsThatFrameOnly) {
  // Spoils the first, a middle and the last of the four frames in turn.
  for (const int spoiled : {0, 1, 3}) {
    SCOPED_TRACE("frame " + std::to_string(spoiled));
    TempFolder dir;
    std::vector<TestPicture> pictures = Pictures(100, 50, 4);
    const std::vector<std::string> files = WriteFrameFiles(dir, pictures);
    GetParam().spoil(files[spoiled]);
    EXPECT_TRUE(HoldsAUsableFrame(files));
    const std::string out = dir.File("out.avi");

    const Written w = Write(out, files);

    // The detail is only streamed when the assertion fails, that is, when a failure is present.
    ASSERT_EQ(w.result.failure, std::nullopt) << w.result.failure->detail;
    EXPECT_EQ(w.result.framesWritten, 3);
    EXPECT_EQ(w.result.framesSkipped, 1);
    Calls expected;
    for (int i = 0; i < 4; ++i)
      if (i != spoiled) expected.emplace_back(4, i + 1);
    EXPECT_EQ(w.progress, expected);
    pictures.erase(pictures.begin() + spoiled);
    ExpectPlayableAvi(out, pictures, 3);
  }
}

// With no frame to write, nothing is committed: a file already at the path stays byte for byte.
TEST_P(AviWriterSkips, NoUsableFrameLeavesTheOldFileAlone) {
  TempFolder dir;
  const std::vector<std::string> files = WriteFrameFiles(dir, Pictures(100, 50, 2));
  for (const std::string& file : files) GetParam().spoil(file);
  EXPECT_FALSE(HoldsAUsableFrame(files));
  const std::string out = dir.File("out.avi");
  const ByteString old(5'000, 0x5A);
  WriteBytes(out, old);

  const Written w = Write(out, files);

  ASSERT_NE(w.result.failure, std::nullopt);
  EXPECT_EQ(w.result.framesWritten, 0);
  EXPECT_NE(w.result.failure->detail, "");
  EXPECT_EQ(w.progress, Calls{});
  EXPECT_EQ(ReadBytes(out), old);
  // The folder must hold no temporary file left behind by the failed write.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".lumora-")) << "a temporary file";
}

INSTANTIATE_TEST_SUITE_P(
    , AviWriterSkips,
    testing::Values(
        SpoiledFrameCase{"missing", [](const std::string& p) { std::filesystem::remove(p); }},
        SpoiledFrameCase{"one_byte_short", [](const std::string& p) { Truncate(p, 54 + 14999); }},
        SpoiledFrameCase{"headers_cut", [](const std::string& p) { Truncate(p, 30); }},
        SpoiledFrameCase{"size_field_below_header",
                         [](const std::string& p) { SetFileSizeField(p, 40); }},
        SpoiledFrameCase{"size_field_beyond_file",
                         [](const std::string& p) { SetFileSizeField(p, 0xFFFFFFF0u); }},
        SpoiledFrameCase{"random_bytes", FillWithNoise},
        SpoiledFrameCase{"a_directory",
                         [](const std::string& p) {
                           // Replaces the frame file with a folder of the same name.
                           std::filesystem::remove(p);
                           std::filesystem::create_directory(p);
                         }}),
    [](const testing::TestParamInfo<SpoiledFrameCase>& info) { return info.param.name; });

// A raw stream has one frame size, the one most frames share: a frame of another shape is
// skipped, even when it comes first.
TEST(AviWriter, FrameOfAnotherShapeIsSkipped) {
  // Each odd picture differs from 100 x 50 in one dimension only, by 40 pixels or by a single row.
  const std::vector<TestPicture> others = {{60, 50, 9}, {100, 49, 9}, {100, 51, 9}};
  for (const TestPicture& other : others) {
    for (const int position : {0, 1}) {
      SCOPED_TRACE(std::to_string(other.width) + "x" + std::to_string(other.height) + " at " +
                   std::to_string(position));
      TempFolder dir;
      std::vector<TestPicture> pictures = Pictures(100, 50, 3);
      const std::vector<std::string> files = WriteFrameFiles(dir, pictures);
      // Overwrites the frame at that position with the other shape; the two remaining 100 x 50
      // frames form the majority.
      WriteBytes(files[position], other.Bmp());

      const Written w = Write(dir.File("out.avi"), files);

      ASSERT_EQ(w.result.failure, std::nullopt);
      EXPECT_EQ(w.result.framesWritten, 2);
      EXPECT_EQ(w.result.framesSkipped, 1);
      pictures.erase(pictures.begin() + position);
      ExpectPlayableAvi(dir.File("out.avi"), pictures, 3);
    }
  }
}

TEST(AviWriter, EmptyListCreatesNoFile) {
  TempFolder dir;
  const std::string out = dir.File("out.avi");
  // An empty list is not a failure, but no file is created and no progress is reported.
  const Written w = Write(out, {});
  EXPECT_EQ(w.result.failure, std::nullopt);
  EXPECT_EQ(w.result.framesWritten, 0);
  EXPECT_EQ(w.progress, Calls{});
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Outputs that cannot be created: the writer stops at once, so the caller learns of the
// failure before it has waited for every frame, and leaves nothing behind.
TEST(AviWriter, UncreatableOutputWritesNothingAndFails) {
  TempFolder dir;
  const std::vector<std::string> files = WriteFrameFiles(dir, Pictures(100, 50, 2));
  std::filesystem::create_directory(dir.File("taken"));
  // Three ways the output path cannot be a writable file.
  const std::vector<std::string> outputs = {
      dir.File("no/such/folder/out.avi"),  // missing parent folder
      dir.File("taken"),                   // an existing folder
      files[0] + "/out.avi",               // a file where a folder should be
  };
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    const Written w = Write(out, files);
    ASSERT_NE(w.result.failure, std::nullopt);
    EXPECT_EQ(w.result.framesWritten, 0);
    EXPECT_NE(w.result.failure->detail, "");
    EXPECT_EQ(w.progress, Calls{});
  }
  // The missing parent folders must not have been created.
  EXPECT_FALSE(std::filesystem::exists(outputs[0]));
  EXPECT_TRUE(std::filesystem::is_directory(outputs[1]));
  EXPECT_TRUE(std::filesystem::is_empty(outputs[1]));
  // Pictures(100, 50, 1)[0] rebuilds the first picture with the same seed, so this checks the
  // frame file is unchanged.
  EXPECT_EQ(ReadBytes(files[0]), Pictures(100, 50, 1)[0].Bmp()) << "the frame file is untouched";
}

TEST(AviWriter, ReplacesAnExistingFile) {
  TempFolder dir;
  const std::string out = dir.File("out.avi");
  // The old file, at 200,000 bytes, is much larger than the new AVI of two 10 x 10 frames.
  WriteBytes(out, ByteString(200'000, 0xAB));
  const std::vector<TestPicture> pictures = Pictures(10, 10, 2);

  const Written w = Write(out, WriteFrameFiles(dir, pictures));

  ASSERT_EQ(w.result.failure, std::nullopt);
  const ByteString avi = ReadBytes(out);
  ASSERT_GE(avi.size(), 8u);
  // Reads the RIFF size, the little-endian dword at bytes 4 to 7.
  const std::uint32_t riff_size = avi[4] | avi[5] << 8 | avi[6] << 16 | std::uint32_t(avi[7]) << 24;
  // The file length must be the RIFF size plus its 8-byte header, so the old tail must be gone,
  // not just overwritten at the front.
  EXPECT_EQ(avi.size(), riff_size + 8u) << "no bytes of the old file remain after the RIFF";
  ExpectPlayableAvi(out, pictures, 3);
}

TEST(AviWriter, LeavesFrameFilesUnchanged) {
  TempFolder dir;
  // 101-pixel rows carry a padding byte; the frame files must still match their original bytes
  // exactly.
  const std::vector<TestPicture> pictures = Pictures(101, 3, 2);
  const std::vector<std::string> files = WriteFrameFiles(dir, pictures);
  ASSERT_EQ(Write(dir.File("out.avi"), files).result.failure, std::nullopt);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadBytes(files[i]), pictures[i].Bmp());
}

// The progress callback runs other handlers, which may change the list being written.
TEST(AviWriter, LoopBoundIsFixedAtStartWhileTotalFollowsTheList) {
  TempFolder dir;
  const std::vector<TestPicture> pictures = Pictures(20, 10, 3);
  std::vector<std::string> files = WriteFrameFiles(dir, pictures);
  const std::string late = dir.File("late.bmp");
  WriteBytes(late, TestPicture{20, 10, 42}.Bmp());
  Calls progress;

  const AviWriteResult result = AviWriter(
      dir.File("out.avi"), files, 3,
      [&](std::int32_t total, std::int32_t current) {
        progress.emplace_back(total, current);
        // Each callback appends a frame to the list, as another handler might.
        files.push_back(late);
      },
      true);

  EXPECT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(result.framesWritten, 3);
  // The total reflects the list as it grows (3, 4, 5). The loop still stops after the 3 frames
  // that were there at the start, so late.bmp is never written.
  EXPECT_EQ(progress, (Calls{{3, 1}, {4, 2}, {5, 3}}));
  ExpectPlayableAvi(dir.File("out.avi"), pictures, 3);
}

TEST(AviWriter, ListEmptiedDuringTheRunStopsCleanly) {
  TempFolder dir;
  const std::vector<TestPicture> pictures = Pictures(20, 10, 3);
  std::vector<std::string> files = WriteFrameFiles(dir, pictures);

  const AviWriteResult result = AviWriter(
      dir.File("out.avi"), files, 3, [&](std::int32_t, std::int32_t) { files.clear(); }, true);

  EXPECT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(result.framesWritten, 1);
  // The two frames that vanished from the list count as skipped, not as a failure.
  EXPECT_EQ(result.framesSkipped, 2);
  ExpectPlayableAvi(dir.File("out.avi"), {pictures[0]}, 3);
}

TEST(AviWriter, ProgressIsReportedOnlyWhenAsked) {
  TempFolder dir;
  const std::vector<std::string> files = WriteFrameFiles(dir, Pictures(8, 8, 2));
  int calls = 0;
  const AviProgress count = [&](std::int32_t, std::int32_t) { ++calls; };

  // With reporting turned off, the callback is never called.
  EXPECT_EQ(AviWriter(dir.File("quiet.avi"), files, 3, count, false).failure, std::nullopt);
  EXPECT_EQ(calls, 0);
  // A null callback with reporting turned on must still write the file.
  EXPECT_EQ(AviWriter(dir.File("no_callback.avi"), files, 3, nullptr, true).failure, std::nullopt);
  EXPECT_EQ(AviWriter(dir.File("loud.avi"), files, 3, count, true).failure, std::nullopt);
  // Only the run that reported progress called it, once for each of its 2 frames.
  EXPECT_EQ(calls, 2);
}

TEST(AviWriter, RateBelowOneIsRefusedWithoutAFile) {
  TempFolder dir;
  const std::vector<std::string> files = WriteFrameFiles(dir, Pictures(8, 8, 1));
  // Rates of 0 and -3 are both refused, before any file exists at the output path.
  for (const int rate : {0, -3}) {
    const Written w = Write(dir.File("out.avi"), files, rate);
    ASSERT_NE(w.result.failure, std::nullopt);
    EXPECT_NE(w.result.failure->detail, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.avi")));
  }
}

}  // namespace
