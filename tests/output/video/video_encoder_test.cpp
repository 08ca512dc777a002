// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/video/video_encoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/output/avi/media_tools.h"
#include "tests/support/temp_folder.h"

namespace {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// Four flat quadrants; the bottom-right one changes colour with the frame number so that every
// frame differs from the one before.
constexpr Colour kTopLeft{200, 40, 30};
constexpr Colour kTopRight{20, 180, 60};
constexpr Colour kBottomLeft{30, 50, 210};

Colour BottomRight(int frame) {
  return Colour{std::uint8_t(40 * frame % 256), 120, std::uint8_t(255 - 30 * frame % 256)};
}

Colour QuadrantColour(int x, int y, int width, int height, int frame) {
  const bool right = x >= width / 2;
  if (y < height / 2) return right ? kTopRight : kTopLeft;
  return right ? BottomRight(frame) : kBottomLeft;
}

// The picture as the capture hands it over: rows `stride` bytes apart, in the given order.
std::vector<std::uint8_t> MakePicture(int width, int height, int frame, bool bgr, bool bottomUp,
                                      std::size_t stride) {
  std::vector<std::uint8_t> pixels(stride * std::size_t(height), 0xEE);
  for (int y = 0; y < height; ++y) {
    const int row = bottomUp ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const Colour colour = QuadrantColour(x, y, width, height, frame);
      std::uint8_t* pixel = pixels.data() + stride * std::size_t(row) + std::size_t(x) * 3;
      pixel[0] = bgr ? colour[2] : colour[0];
      pixel[1] = colour[1];
      pixel[2] = bgr ? colour[0] : colour[2];
    }
  }
  return pixels;
}

// ffprobe's presentation times of the packets, in milliseconds, in file order.
std::vector<std::int64_t> PacketTimes_ms(const std::string& path) {
  const CommandOutput probe =
      RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                 ShellQuote(path));
  std::vector<std::int64_t> times;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::llround(std::stod(line) * 1000));
  }
  return times;
}

// Every frame the file holds, once each, as top-down RGB rows (a variable-rate file: ffmpeg
// must not repeat frames to fill a constant rate).
ByteString DecodeEachFrameRgb(const std::string& path) {
  const CommandOutput decoded = RunCommand("ffmpeg -v error -i " + ShellQuote(path) +
                                           " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  if (decoded.exitCode != 0) return {};
  return ByteString(decoded.out.begin(), decoded.out.end());
}

struct EncodeCase {
  const char* name;
  VideoFormat format;
  VideoQuality quality;
  int width;
  int height;
  bool bgr;
  bool bottomUp;
  const char* codec;
};

class VideoEncoderTest : public ::testing::TestWithParam<EncodeCase> {};

// Capture times (ms) with uneven gaps, as a loaded machine delivers them; the long gap stands for
// a pause that the recorder's clock has already left out.
const std::vector<std::int64_t> kCaptureTimes{0, 100, 230, 300, 420, 500, 1700, 1800, 1900, 2010};
constexpr std::int64_t kEnd_ms = 2150;

TEST_P(VideoEncoderTest, EncodesTheScriptAsFedWithItsTimingAndColours) {
  const EncodeCase& c = GetParam();
  TempFolder folder;
  const std::string extension = VideoExtension(c.format);
  const std::string work = folder.File("work" + extension);
  const std::string saved = folder.File("saved" + extension);
  const std::size_t stride = std::size_t(c.width) * 3 + 5;  // rows with padding bytes

  VideoEncoder encoder;
  ASSERT_EQ(encoder.Start(work, c.format, c.quality, c.width, c.height), std::nullopt);
  EXPECT_EQ(encoder.encodedWidth(), c.width + c.width % 2);
  EXPECT_EQ(encoder.encodedHeight(), c.height + c.height % 2);
  for (std::size_t i = 0; i < kCaptureTimes.size(); ++i) {
    const auto pixels = MakePicture(c.width, c.height, int(i), c.bgr, c.bottomUp, stride);
    const VideoPicture picture{pixels, c.width, c.height, stride, c.bgr, c.bottomUp};
    ASSERT_EQ(encoder.AddFrame(picture, kCaptureTimes[i]), std::nullopt);
  }
  EXPECT_EQ(encoder.framesAdded(), std::int64_t(kCaptureTimes.size()));
  ASSERT_EQ(encoder.Finish(kEnd_ms), std::nullopt);
  ASSERT_EQ(encoder.Save(saved), std::nullopt);

  auto probe = ProbeVideo(saved);
  EXPECT_EQ(probe["codec_name"], c.codec);
  EXPECT_EQ(probe["pix_fmt"], "yuv420p");
  EXPECT_EQ(probe["width"], std::to_string(c.width + c.width % 2));
  EXPECT_EQ(probe["height"], std::to_string(c.height + c.height % 2));
  EXPECT_EQ(probe["nb_read_frames"], std::to_string(kCaptureTimes.size()));
  ASSERT_FALSE(probe["duration"].empty());
  // The last frame is shown until the end: the file lasts exactly the recorded time.
  EXPECT_NEAR(std::stod(probe["duration"]) * 1000, double(kEnd_ms), 1.0);
  EXPECT_EQ(PacketTimes_ms(saved), kCaptureTimes);

  // Every flat quadrant of every frame decodes to its colour within the codec's tolerance.
  const int paddedWidth = c.width + c.width % 2;
  const int paddedHeight = c.height + c.height % 2;
  const ByteString rgb = DecodeEachFrameRgb(saved);
  const std::size_t frameBytes = std::size_t(paddedWidth) * std::size_t(paddedHeight) * 3;
  ASSERT_EQ(rgb.size(), frameBytes * kCaptureTimes.size());
  constexpr int kTolerance = 12;
  for (std::size_t frame = 0; frame < kCaptureTimes.size(); ++frame) {
    for (const auto& [qx, qy] :
         std::array<std::pair<int, int>, 4>{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}) {
      // The middle of the quadrant, away from the colour edges that chroma subsampling blurs.
      const int x = c.width / 4 + qx * (c.width / 2);
      const int y = c.height / 4 + qy * (c.height / 2);
      const Colour expected = QuadrantColour(x, y, c.width, c.height, int(frame));
      const std::size_t at =
          frame * frameBytes + (std::size_t(y) * std::size_t(paddedWidth) + std::size_t(x)) * 3;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(int(rgb[at + channel]), int(expected[channel]), kTolerance)
            << "frame " << frame << " quadrant " << qx << "," << qy << " channel " << channel;
      }
    }
  }
  // The padding repeats the picture's last column and row.
  if (c.width % 2 != 0) {
    const std::size_t y = std::size_t(c.height) / 4;
    const std::size_t last = (y * std::size_t(paddedWidth) + std::size_t(c.width) - 1) * 3;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(int(rgb[last + 3 + channel]), int(rgb[last + channel]), kTolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoEncoderTest,
    ::testing::Values(EncodeCase{"Mp4EvenBmp", VideoFormat::kMp4, VideoQuality::kMedium, 64, 48,
                                 true, true, "h264"},
                      EncodeCase{"Mp4OddRgbTopDown", VideoFormat::kMp4, VideoQuality::kHigh, 65, 47,
                                 false, false, "h264"},
                      EncodeCase{"Mp4OddLow", VideoFormat::kMp4, VideoQuality::kLow, 101, 75, true,
                                 true, "h264"},
                      EncodeCase{"WebMEvenBmp", VideoFormat::kWebM, VideoQuality::kMedium, 64, 48,
                                 true, true, "vp9"},
                      EncodeCase{"WebMOddRgbTopDown", VideoFormat::kWebM, VideoQuality::kLow, 65,
                                 47, false, false, "vp9"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// A higher quality choice gives a larger file of the same pictures.
TEST(VideoEncoderQuality, HigherQualityKeepsMoreDetail) {
  for (const VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebM}) {
    TempFolder folder;
    std::array<std::uintmax_t, 3> sizes{};
    for (const VideoQuality quality :
         {VideoQuality::kHigh, VideoQuality::kMedium, VideoQuality::kLow}) {
      const std::string work = folder.File("q" + std::to_string(int(quality)));
      VideoEncoder encoder;
      ASSERT_EQ(encoder.Start(work, format, quality, 160, 120), std::nullopt);
      // Noise-like content, where the quality factor decides what is kept.
      std::vector<std::uint8_t> pixels(160 * 120 * 3);
      std::uint32_t seed = 7;
      for (int frame = 0; frame < 5; ++frame) {
        for (auto& byte : pixels) {
          seed = seed * 1664525U + 1013904223U;
          byte = std::uint8_t(seed >> 24);
        }
        ASSERT_EQ(encoder.AddFrame({pixels, 160, 120, 160 * 3, true, true}, frame * 100),
                  std::nullopt);
      }
      ASSERT_EQ(encoder.Finish(500), std::nullopt);
      sizes[std::size_t(quality)] = std::filesystem::file_size(work);
    }
    EXPECT_GT(sizes[0], sizes[1]) << VideoExtension(format);
    EXPECT_GT(sizes[1], sizes[2]) << VideoExtension(format);
  }
}

// A frame the encoder cannot place is refused, and the recording goes on without it.
TEST(VideoEncoderRefuses, AnotherSizeOrAnEarlierTime) {
  TempFolder folder;
  const std::string work = folder.File("work.mp4");
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Start(work, VideoFormat::kMp4, VideoQuality::kMedium, 32, 32), std::nullopt);
  const std::vector<std::uint8_t> pixels(32 * 32 * 3, 90);
  const std::vector<std::uint8_t> wider(34 * 32 * 3, 90);
  EXPECT_EQ(encoder.AddFrame({pixels, 32, 32, 96, true, true}, 100), std::nullopt);
  EXPECT_NE(encoder.AddFrame({wider, 34, 32, 102, true, true}, 200), std::nullopt);
  EXPECT_NE(encoder.AddFrame({pixels, 32, 32, 96, true, true}, 100), std::nullopt);
  EXPECT_NE(encoder.AddFrame({pixels, 32, 32, 96, true, true}, 50), std::nullopt);
  EXPECT_NE(encoder.AddFrame({std::span(pixels).first(100), 32, 32, 96, true, true}, 300),
            std::nullopt);
  EXPECT_EQ(encoder.AddFrame({pixels, 32, 32, 96, true, true}, 400), std::nullopt);
  ASSERT_EQ(encoder.Finish(500), std::nullopt);
  EXPECT_EQ(encoder.framesAdded(), 2);
  // The first frame stands for the start of the recording.
  EXPECT_EQ(PacketTimes_ms(work), (std::vector<std::int64_t>{0, 400}));
}

TEST(VideoEncoderRefuses, AWorkFileThatCannotBeCreated) {
  TempFolder folder;
  VideoEncoder encoder;
  const std::optional<Failure> failure = encoder.Start(
      folder.File("missing/work.mp4"), VideoFormat::kMp4, VideoQuality::kMedium, 32, 32);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_EQ(failure->what, Failure::What::kStartVideo);
  EXPECT_NE(failure->detail, "");
}

// The work file stops taking writes in the middle of a recording (a file-size limit, as a full
// disk would): a later frame is refused with the reason, and so is the finish.
TEST(VideoEncoderRefuses, FramesAfterTheWorkFileFailed) {
  TempFolder folder;
  const std::string work = folder.File("work.webm");
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Start(work, VideoFormat::kWebM, VideoQuality::kHigh, 64, 48), std::nullopt);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved;
  lowered.rlim_cur = std::filesystem::file_size(work) + 2000;
  setrlimit(RLIMIT_FSIZE, &lowered);
  std::optional<Failure> refused;
  // Frames of noise: each one's cluster is larger than the room left after a few.
  std::uint32_t noise = 1;
  std::vector<std::uint8_t> pixels(64 * 48 * 3);
  for (int frame = 0; frame < 200 && !refused; ++frame) {
    for (std::uint8_t& byte : pixels)
      byte = std::uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
    refused = encoder.AddFrame({pixels, 64, 48, 64 * 3, true, true}, frame * 100);
  }
  const std::optional<Failure> finished = encoder.Finish(20000);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  ASSERT_NE(refused, std::nullopt) << "every frame was taken";
  EXPECT_EQ(refused->what, Failure::What::kStoreFrame);
  EXPECT_NE(refused->detail.find(work), std::string::npos) << refused->detail;
  ASSERT_NE(finished, std::nullopt);
  EXPECT_EQ(finished->detail, refused->detail);
}

// A work file without one whole frame (a recording killed before its first fragment) saves
// nothing: the save fails and an existing file at the target stays as it was.
TEST(VideoEncoderRefuses, ToSaveAWorkFileWithoutAFrame) {
  for (const VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebM}) {
    SCOPED_TRACE(VideoExtension(format));
    TempFolder folder;
    const std::string work = folder.File(std::string("work") + VideoExtension(format));
    {
      VideoEncoder encoder;
      ASSERT_EQ(encoder.Start(work, format, VideoQuality::kMedium, 32, 32), std::nullopt);
      ASSERT_EQ(encoder.Finish(100), std::nullopt);
    }
    ASSERT_TRUE(std::filesystem::exists(work));
    const std::string target = folder.File(std::string("saved") + VideoExtension(format));
    { std::ofstream(target) << "an earlier file"; }
    const std::optional<Failure> failure = SaveVideoWorkFile(work, format, target);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(failure->what, Failure::What::kSave);
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier file");
  }
}

// The recording folder deleted in the middle of a recording: the save still holds every frame,
// those before and after, whether the work file was written back meanwhile or not; once it is,
// a crash leaves every frame but those a kill may lose.
TEST(VideoEncoderWorkFile, DeletedWhileRecordingIsSavedWhole) {
  constexpr int kFrames = 12;
  constexpr int kDeletedAt = 3;
  constexpr int kLostToAKill = 4;  // as in ACopyTakenWhileRecordingSavesAllButTheFramesInTheCodec
  for (const VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebM}) {
    for (const bool writtenBack : {false, true}) {
      SCOPED_TRACE(std::string(VideoExtension(format)) + (writtenBack ? " written back" : ""));
      TempFolder folder;
      const std::filesystem::path recording = folder.path() / "recording";
      std::filesystem::create_directories(recording);
      const std::string work = (recording / "work").string() + VideoExtension(format);
      VideoEncoder encoder;
      ASSERT_EQ(encoder.Start(work, format, VideoQuality::kMedium, 32, 32), std::nullopt);
      for (int frame = 0; frame < kFrames; ++frame) {
        if (frame == kDeletedAt) {
          EXPECT_FALSE(encoder.WorkFileDeleted());
          std::filesystem::remove_all(recording);
          EXPECT_TRUE(encoder.WorkFileDeleted());
          if (writtenBack) {
            std::filesystem::create_directories(recording);
            ASSERT_EQ(encoder.WriteBackWorkFile(), std::nullopt);
            EXPECT_FALSE(encoder.WorkFileDeleted());
          }
        }
        const auto pixels = MakePicture(32, 32, frame, true, true, 32 * 3);
        ASSERT_EQ(encoder.AddFrame({pixels, 32, 32, 96, true, true}, frame * 100), std::nullopt);
      }
      if (writtenBack) {
        encoder.WriteBackWorkFile();  // waits for the frames queued
        const std::string killed = folder.File(std::string("killed") + VideoExtension(format));
        std::filesystem::copy_file(work, killed);
        EXPECT_GE(ReadVideoWorkFile(killed).frames, kFrames - kLostToAKill);
      }
      ASSERT_EQ(encoder.Finish(kFrames * 100), std::nullopt);
      const std::string saved = folder.File(std::string("saved") + VideoExtension(format));
      ASSERT_EQ(encoder.Save(saved), std::nullopt);
      EXPECT_EQ(PacketTimes_ms(saved).size(), std::size_t(kFrames));
      EXPECT_EQ(DecodeEachFrameRgb(saved).size(), std::size_t(kFrames) * 32 * 32 * 3);
    }
  }
}

// A recording killed mid-way leaves a work file that is saved up to its last whole fragment.
TEST(VideoEncoderWorkFile, ACopyTakenWhileRecordingSavesAllButTheFramesInTheCodec) {
  struct Case {
    VideoFormat format;
    // Frames a kill may lose once the worker has caught up: the one held for its duration,
    // the one the muxer holds until the next, and those inside the codec (x264 has no
    // lookahead and keeps one for its second thread; VP9 takes no lag).
    std::size_t lost;
  };
  for (const Case c : {Case{VideoFormat::kMp4, 4}, Case{VideoFormat::kWebM, 4}}) {
    TempFolder folder;
    const std::string work = folder.File(std::string("work") + VideoExtension(c.format));
    const std::string snapshot = folder.File(std::string("killed") + VideoExtension(c.format));
    const std::string saved = folder.File(std::string("saved") + VideoExtension(c.format));
    VideoEncoder encoder;
    ASSERT_EQ(encoder.Start(work, c.format, VideoQuality::kMedium, 64, 48), std::nullopt);
    // Eight seconds at 10 frames a second: with a fragment a second, a kill would lose one.
    constexpr std::size_t kFrames = 80;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const auto pixels = MakePicture(64, 48, int(i), true, true, 64 * 3);
      ASSERT_EQ(encoder.AddFrame({pixels, 64, 48, 64 * 3, true, true}, std::int64_t(i) * 100),
                std::nullopt);
    }
    // Copy the file, recording still open, until the worker's frames are on disk as a kill
    // would find them.
    std::vector<std::int64_t> kept;
    for (int attempt = 0; attempt < 200 && kept.size() + c.lost < kFrames; ++attempt) {
      std::filesystem::copy_file(work, snapshot, std::filesystem::copy_options::overwrite_existing);
      if (!SaveVideoWorkFile(snapshot, c.format, saved)) kept = PacketTimes_ms(saved);
      if (kept.size() + c.lost < kFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(kept.size() + c.lost, kFrames) << VideoExtension(c.format);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], std::int64_t(i) * 100);
    EXPECT_EQ(ProbeVideo(saved)["nb_read_frames"], std::to_string(kept.size()));
    ASSERT_EQ(encoder.Finish(kFrames * 100), std::nullopt);
  }
}

// Damage on the disk costs the fragments it hits: a fragment whose box header is damaged (a
// demuxer reads nothing after it), one whose data box is gone, and the bytes between two
// fragments are passed over; every other frame is saved with its own time, and the work file
// is left as it was.
TEST(VideoEncoderWorkFile, ADamagedFragmentCostsThatFragmentOnly) {
  TempFolder folder;
  const std::string work = folder.File("work.mp4");
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Start(work, VideoFormat::kMp4, VideoQuality::kMedium, 64, 48), std::nullopt);
  constexpr int kFrames = 30;
  for (int i = 0; i < kFrames; ++i) {
    const auto pixels = MakePicture(64, 48, i, true, true, 64 * 3);
    ASSERT_EQ(encoder.AddFrame({pixels, 64, 48, 64 * 3, true, true}, i * 100), std::nullopt);
  }
  ASSERT_EQ(encoder.Finish(kFrames * 100), std::nullopt);
  std::ifstream in(work, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::size_t> fragments;  // where each 'moof' box starts
  for (std::size_t at = whole.find("moof"); at != std::string::npos;
       at = whole.find("moof", at + 1))
    fragments.push_back(at - 4);
  ASSERT_EQ(fragments.size(), std::size_t(kFrames));

  const auto damaged = [&](std::size_t from, std::size_t count) {
    std::string bytes = whole;
    for (std::size_t i = from; i < from + count; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    return bytes;
  };
  const auto without = [&](std::vector<int> lost) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < kFrames; ++i)
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) times.push_back(i * 100);
    return times;
  };
  const std::size_t mdatOf10 = whole.find("mdat", fragments[10]) - 4;
  const struct {
    const char* name;
    std::string file;
    std::vector<std::int64_t> times;
  } cases[] = {
      {"the box header of fragment 10", damaged(fragments[10], 8), without({10})},
      {"the data box header of fragment 10", damaged(mdatOf10, 8), without({10})},
      {"fragments 10 to 12 and the gaps",
       damaged(fragments[10] + 2, fragments[13] - fragments[10] - 2), without({10, 11, 12})},
      {"nothing", whole, without({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = folder.File("left.mp4");
    std::ofstream(left, std::ios::binary | std::ios::trunc) << c.file;
    EXPECT_EQ(ReadVideoWorkFile(left).frames, std::int64_t(c.times.size()));
    const std::string saved = folder.File("saved.mp4");
    ASSERT_EQ(SaveVideoWorkFile(left, VideoFormat::kMp4, saved), std::nullopt);
    EXPECT_EQ(PacketTimes_ms(saved), c.times);
    EXPECT_EQ(ProbeVideo(saved)["nb_read_frames"], std::to_string(c.times.size()));
    std::ifstream kept(left, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(kept)), {}) == c.file);
    EXPECT_FALSE(std::filesystem::exists(left + ".whole.mp4")) << "the repaired copy is gone";
  }
}

}  // namespace
