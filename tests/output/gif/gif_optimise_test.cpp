// SPDX-License-Identifier: GPL-3.0-or-later
// The optimised GIF mode: files that show the same animation as the frames written whole, read
// back and composed by giflib (composition here), Pillow and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "imaging/image_converter.h"
#include "output/gif/gbk_text.h"
#include "output/gif/gif_maker.h"
#include "output/gif/lzw_encoder.h"
#include "tests/output/gif/gif_test_support.h"

namespace {

namespace fs = std::filesystem;
using Frames = std::vector<RgbImage>;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

bool SameImage(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The first pixel where two frames differ, for failure messages.
std::string FirstDifference(const RgbImage& got, const RgbImage& want) {
  if (got.width != want.width || got.height != want.height) {
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height);
  }
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      const std::size_t pixel = i / 3;
      return "pixel " + std::to_string(pixel % got.width) + "," +
             std::to_string(pixel / got.width) + " channel " + std::to_string(i % 3) + ": " +
             std::to_string(got.pixels[i]) + " vs " + std::to_string(want.pixels[i]);
    }
  }
  return "none";
}

// The frames a viewer shows, composed from giflib's raw images (disposal 0 and 1 only).
Frames ComposeWithGiflib(const Bytes& file) {
  const DecodedGif gif = ReadGifWithGiflib(file);
  EXPECT_TRUE(gif.ok);
  Frames frames;
  RgbImage screen{gif.screen_width, gif.screen_height,
                  std::vector<std::uint8_t>(std::size_t(gif.screen_width) * gif.screen_height * 3)};
  for (const DecodedGif::Image& image : gif.images) {
    EXPECT_LE(image.disposal, 1);
    const std::vector<std::uint8_t>& map = image.has_local_map ? image.local_map : gif.global_map;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int index = image.indices[std::size_t(y) * image.width + x];
        if (index == image.transparent_index) continue;
        EXPECT_LT(std::size_t(index) * 3, map.size());
        std::copy_n(&map[std::size_t(index) * 3], 3,
                    screen.Row(image.top + y) + (image.left + x) * 3);
      }
    }
    frames.push_back(screen);
  }
  return frames;
}

// Raw RGB frames of `width` x `height` one after another in a file, as a list of frames.
Frames SplitRawFrames(const Bytes& raw, int width, int height) {
  const std::size_t frame_bytes = std::size_t(width) * height * 3;
  Frames frames;
  for (std::size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) {
    const auto first = raw.begin() + static_cast<std::ptrdiff_t>(at);
    frames.push_back(
        RgbImage{width, height, {first, first + static_cast<std::ptrdiff_t>(frame_bytes)}});
  }
  EXPECT_EQ(raw.size() % frame_bytes, 0u);
  return frames;
}

Frames DecodeWithPillow(const fs::path& gif, const fs::path& raw, int width, int height) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys\nfrom PIL import Image, ImageSequence\n"
      "out = open(sys.argv[2], \"wb\")\n"
      "for frame in ImageSequence.Iterator(Image.open(sys.argv[1])):\n"
      "    out.write(frame.convert(\"RGB\").tobytes())\n' '" +
      gif.string() + "' '" + raw.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return SplitRawFrames(ReadFile(raw), width, height);
}

Frames DecodeWithFfmpeg(const fs::path& gif, const fs::path& raw, int width, int height) {
  const std::string command = "ffmpeg -v error -y -i '" + gif.string() +
                              "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" +
                              raw.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return SplitRawFrames(ReadFile(raw), width, height);
}

Frames DecodeWithImageMagick(const fs::path& gif, const fs::path& raw, int width, int height) {
  const std::string command =
      "convert '" + gif.string() + "' -coalesce -depth 8 'rgb:" + raw.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return SplitRawFrames(ReadFile(raw), width, height);
}

struct Recording {
  Bytes file;
  std::vector<Frames> decoded;  // giflib, Pillow, ffmpeg, ImageMagick
};

class GifOptimiseTest : public ::testing::Test {
 protected:
  // Adds the frames to an optimised builder (counting a primary's difference up to
  // `tolerance` as none), saves, and decodes the file four ways.
  Recording Record(const Frames& frames, bool interlace = false, int tolerance = 0) {
    GifMaker maker;
    AnimationInfo info;
    info.Optimize = true;
    info.Interlace = interlace;
    maker.Create(info);
    maker.SetChangeTolerance(tolerance);
    for (const RgbImage& frame : frames) {
      const Bytes bmp = Bmp24(frame);
      FrameInfo settings;
      settings.DelayTime = 10;
      EXPECT_TRUE(maker.AddFrame(settings, std::nullopt, std::span<const std::uint8_t>(bmp)));
    }
    const fs::path gif = dir_.path() / "optimised.gif";
    EXPECT_TRUE(maker.SaveGif(gif.string())) << GbkToUtf8(maker.GetError());
    Recording recording{ReadFile(gif), {}};
    const int width = frames.front().width, height = frames.front().height;
    recording.decoded.push_back(ComposeWithGiflib(recording.file));
    recording.decoded.push_back(DecodeWithPillow(gif, dir_.path() / "pillow.rgb", width, height));
    recording.decoded.push_back(DecodeWithFfmpeg(gif, dir_.path() / "ffmpeg.rgb", width, height));
    recording.decoded.push_back(
        DecodeWithImageMagick(gif, dir_.path() / "magick.rgb", width, height));
    return recording;
  }
  TempFolder dir_;
};

// The frames a viewer should show: the pictures, each run of equal ones shown once, except
// that the second picture is always shown (a file of one image would keep no delay).
Frames ShownFrames(const Frames& frames) {
  Frames shown;
  for (const RgbImage& frame : frames) {
    if (shown.size() <= 1 || !SameImage(shown.back(), frame)) shown.push_back(frame);
  }
  return shown;
}

constexpr const char* kDecoders[] = {"giflib", "Pillow", "ffmpeg", "ImageMagick"};

// Pictures of few colours: window-like panels, text stripes and flat colours.
RgbImage Desktop(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> text(kWidth);
  for (auto& pixel : text) pixel = random() % 3 == 0 ? 0x202020 : 0xFFFFFF;
  return MakeImage(kWidth, kHeight, [&](int x, int y) -> std::uint32_t {
    if (y < 8) return 0x2B5797;
    if (y % 6 < 3 && x > 4 && x < kWidth - 4) return text[(x * 7 + y) % kWidth];
    return 0xFFFFFF;
  });
}

RgbImage WithWindowAt(const RgbImage& background, int left, int top) {
  RgbImage image = background;
  for (int y = top; y < std::min(top + 20, kHeight); ++y) {
    for (int x = left; x < std::min(left + 30, kWidth); ++x) {
      const std::uint32_t rgb = y == top ? 0x000000 : y < top + 4 ? 0xC04020 : 0xECECEC;
      std::uint8_t* p = image.Row(y) + x * 3;
      p[0] = rgb >> 16, p[1] = rgb >> 8, p[2] = rgb;
    }
  }
  return image;
}

// Lines of text-like pixels, scrolled up by `scrolled` lines of 8 rows.
RgbImage Terminal(int scrolled) {
  return MakeImage(kWidth, kHeight, [&](int x, int y) -> std::uint32_t {
    const int line = y / 8 + scrolled;
    if (y % 8 >= 6 || x >= 8 + (line * 37) % 80) return 0x000000;
    return ((x * 13 + line * 7) % 5 < 2) ? 0x00C000 : (x + line) % 7 == 0 ? 0x80E080 : 0x000000;
  });
}

RgbImage WithPixel(RgbImage image, int x, int y, std::uint32_t rgb) {
  std::uint8_t* p = image.Row(y) + x * 3;
  p[0] = rgb >> 16, p[1] = rgb >> 8, p[2] = rgb;
  return image;
}

std::uint32_t Rgb(const RgbImage& image, int x, int y) {
  const std::uint8_t* p = image.Row(y) + x * 3;
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

struct Sequence {
  const char* name;
  Frames frames;
  bool interlace = false;
};

std::vector<Sequence> ExactSequences() {
  const RgbImage desktop = Desktop(3);
  const RgbImage other = Desktop(4);
  return {
      {"no change except a pixel",
       {desktop, desktop, WithPixel(desktop, 50, 30, 0xFF0000),
        WithPixel(desktop, 50, 30, 0xFF0000), desktop}},
      {"moving window",
       {desktop, WithWindowAt(desktop, 2, 10), WithWindowAt(desktop, 6, 12),
        WithWindowAt(desktop, 40, 30), WithWindowAt(desktop, 70, 50)}},
      {"scrolling terminal", {Terminal(0), Terminal(1), Terminal(2), Terminal(3), Terminal(3)}},
      {"frame that changes back", {desktop, other, desktop, WithWindowAt(other, 10, 10), desktop}},
      {"interlaced moving window",
       {desktop, WithWindowAt(desktop, 3, 3), WithWindowAt(desktop, 20, 41)},
       true},
  };
}

TEST_F(GifOptimiseTest, FewColourAnimationsComeBackExactlyInEveryDecoder) {
  for (const Sequence& sequence : ExactSequences()) {
    SCOPED_TRACE(sequence.name);
    const Recording recording = Record(sequence.frames, sequence.interlace);
    const Frames expected = ShownFrames(sequence.frames);
    for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
      SCOPED_TRACE(kDecoders[d]);
      const Frames& decoded = recording.decoded[d];
      ASSERT_EQ(decoded.size(), expected.size());
      for (std::size_t f = 0; f < expected.size(); ++f) {
        EXPECT_TRUE(SameImage(decoded[f], expected[f]))
            << "frame " << f << ": " << FirstDifference(decoded[f], expected[f]);
      }
    }
  }
}

// Every decoder shows the `frame_count` frames that giflib's composition shows.
void ExpectDecodersAgree(const Recording& recording, std::size_t frame_count) {
  const Frames& reference = recording.decoded[0];
  ASSERT_EQ(reference.size(), frame_count);
  for (std::size_t d = 1; d < std::size(kDecoders); ++d) {
    SCOPED_TRACE(kDecoders[d]);
    ASSERT_EQ(recording.decoded[d].size(), frame_count);
    for (std::size_t f = 0; f < frame_count; ++f) {
      EXPECT_TRUE(SameImage(recording.decoded[d][f], reference[f]))
          << "frame " << f << ": " << FirstDifference(recording.decoded[d][f], reference[f]);
    }
  }
}

TEST_F(GifOptimiseTest, ManyColourFramesShowTheirReductionAndKeepUnchangedPixels) {
  // Full-frame noise, then a frame where only a band of rows is new noise, then the band
  // goes back to the first picture.
  const RgbImage first = NoiseImage(kWidth, kHeight, 7);
  RgbImage banded = first;
  const RgbImage band = NoiseImage(kWidth, kHeight, 8);
  std::copy(band.Row(20), band.Row(30), banded.Row(20));
  const Frames frames = {first, NoiseImage(kWidth, kHeight, 9), banded, first};
  const Recording recording = Record(frames);
  ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, frames.size()));
  const Frames& reference = recording.decoded[0];
  // Changed pixels are near their picture; unchanged ones show what they showed before.
  for (std::size_t f = 0; f < frames.size(); ++f) {
    std::size_t unchanged_moved = 0;
    double squared_error = 0;
    for (std::size_t i = 0; i < frames[f].pixels.size(); ++i) {
      const int error = reference[f].pixels[i] - frames[f].pixels[i];
      squared_error += error * error;
    }
    for (std::size_t at = 0; f > 0 && at < frames[f].pixels.size(); at += 3) {
      auto same = [at](const RgbImage& a, const RgbImage& b) {
        return std::equal(&a.pixels[at], &a.pixels[at] + 3, &b.pixels[at]);
      };
      if (same(frames[f], frames[f - 1]) && !same(reference[f], reference[f - 1]))
        ++unchanged_moved;
    }
    EXPECT_EQ(unchanged_moved, 0u) << "frame " << f;
    // Noise spread over 255 boxes of colour space: a bound that a wrong palette or mapping
    // (errors of hundreds) cannot meet.
    EXPECT_LT(squared_error / frames[f].pixels.size(), 300.0) << "frame " << f;
  }
}

TEST_F(GifOptimiseTest, ExactFramesAroundAReducedPatchKeepItsShownColours) {
  // A few-colour screen, then a noise patch (reduced), then a window (exact) over part of it
  // while the rest of the patch stays, then the patch's area flattened to one of its shown
  // colours, except where a pixel already shows that colour (unchanged there: only its shown
  // colour, not its picture's, makes the rectangle one colour), then the screen as it began.
  const RgbImage desktop = Desktop(3);
  const RgbImage noise = NoiseImage(kWidth, kHeight, 11);
  RgbImage patched = desktop;
  constexpr int kLeft = 10, kTop = 20, kRight = 40, kBottom = 40;
  auto in_patch = [](int x, int y) {
    const bool in_window = x >= 30 && y >= 30 && y < 50 && x < 60;
    return !in_window && x >= kLeft && x < kRight && y >= kTop && y < kBottom;
  };
  for (int y = kTop; y < kBottom; ++y) {
    std::copy_n(noise.Row(y) + kLeft * 3, (kRight - kLeft) * 3, patched.Row(y) + kLeft * 3);
  }
  const RgbImage elsewhere = WithWindowAt(patched, 30, 30);  // over part of the patch
  // The patch's most common shown colour, from a recording of the first two frames.
  const RgbImage patch_shown = Record({desktop, patched}).decoded[0].at(1);
  std::map<std::uint32_t, int> counts;
  for (int y = kTop; y < kBottom; ++y) {
    for (int x = kLeft; x < kRight; ++x) {
      if (in_patch(x, y)) ++counts[Rgb(patch_shown, x, y)];
    }
  }
  const std::uint32_t flat =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  ASSERT_GT(counts[flat], 1);
  RgbImage flattened = elsewhere;
  for (int y = kTop; y < kBottom; ++y) {
    for (int x = kLeft; x < kRight; ++x) {
      if (!in_patch(x, y) || Rgb(patch_shown, x, y) != flat) {
        flattened = WithPixel(flattened, x, y, flat);
      }
    }
  }

  const Frames frames = {desktop, patched, elsewhere, flattened, desktop};
  const Recording recording = Record(frames);
  ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, frames.size()));
  const Frames& shown = recording.decoded[0];
  EXPECT_TRUE(SameImage(shown[0], desktop)) << FirstDifference(shown[0], desktop);
  EXPECT_TRUE(SameImage(shown[1], patch_shown)) << FirstDifference(shown[1], patch_shown);
  EXPECT_FALSE(SameImage(shown[1], patched)) << "the noise patch was not reduced";
  EXPECT_TRUE(SameImage(shown[4], desktop)) << FirstDifference(shown[4], desktop);
  // The flattened rectangle codes as one opaque colour: its unchanged pixels were matched by
  // the colour they show.
  const DecodedGif gif = ReadGifWithGiflib(recording.file);
  ASSERT_EQ(gif.images.size(), frames.size());
  EXPECT_EQ(gif.images[3].transparent_index, -1);
  const std::vector<std::uint8_t>& flat_indices = gif.images[3].indices;
  EXPECT_EQ(std::count(flat_indices.begin(), flat_indices.end(), flat_indices.front()),
            static_cast<std::ptrdiff_t>(flat_indices.size()));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(Rgb(shown[2], x, y), Rgb(in_patch(x, y) ? shown[1] : elsewhere, x, y))
          << "frame 2 at " << x << "," << y;
      const bool in_area = x >= kLeft && x < kRight && y >= kTop && y < kBottom;
      ASSERT_EQ(Rgb(shown[3], x, y), in_area ? flat : Rgb(elsewhere, x, y))
          << "frame 3 at " << x << "," << y;
    }
  }
}

// Exactly `colours` distinct colours (the blue values differ), spread over the picture.
RgbImage ColourfulImage(int colours, unsigned seed) {
  return MakeImage(kWidth, kHeight, [&](int x, int y) {
    const unsigned i = (unsigned(y) * kWidth + x) % colours;
    return ((i * 3 + seed) & 0xFF) << 16 | ((i * 7 + seed * 5) & 0xFF) << 8 | (i ^ seed);
  });
}

TEST_F(GifOptimiseTest, UpTo255ColoursAreKeptExactly) {
  // 256 colours fit a whole frame; a changed rectangle keeps one index for transparency, so
  // its limit is 255.
  const RgbImage whole = ColourfulImage(256, 1);
  RgbImage changed = whole;
  const RgbImage patch = ColourfulImage(255, 2);
  for (int y = 10; y < kHeight; ++y) std::copy_n(patch.Row(y) + 30, 60 * 3, changed.Row(y) + 30);
  std::copy_n(whole.Row(40) + 60 * 3, 3, changed.Row(40) + 60 * 3);  // one pixel stays
  const Recording recording = Record({whole, changed});
  for (std::size_t d = 0; d < std::size(kDecoders); ++d) {
    SCOPED_TRACE(kDecoders[d]);
    ASSERT_EQ(recording.decoded[d].size(), 2u);
    EXPECT_TRUE(SameImage(recording.decoded[d][0], whole))
        << FirstDifference(recording.decoded[d][0], whole);
    EXPECT_TRUE(SameImage(recording.decoded[d][1], changed))
        << FirstDifference(recording.decoded[d][1], changed);
  }
}

TEST_F(GifOptimiseTest, ReducedFramesKeepFlatColoursExact) {
  // Many colours (a gradient and noise) beside flat white, black and grey areas.
  std::mt19937 random(5);
  const RgbImage image = MakeImage(kWidth, kHeight, [&](int x, int y) -> std::uint32_t {
    if (x < 24) return 0xFFFFFF;
    if (x < 40) return 0x000000;
    if (x < 48) return 0x808080;
    if (y < 32) return std::uint32_t(x * 2) << 16 | std::uint32_t(y * 8) << 8 | 0x40;
    return random() & 0xFFFFFF;
  });
  const Recording recording = Record({image});
  const Frames& decoded = recording.decoded[1];
  ASSERT_EQ(decoded.size(), 1u);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < 48; ++x) {
      const std::uint8_t* got = decoded[0].Row(y) + x * 3;
      const std::uint8_t* want = image.Row(y) + x * 3;
      ASSERT_TRUE(std::equal(got, got + 3, want))
          << x << "," << y << " is " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
    }
  }
}

TEST_F(GifOptimiseTest, UnchangedFramesAddTheirDelayToTheFrameBefore) {
  const RgbImage a = Desktop(1), b = Desktop(2);
  // Each frame comes with a provisional delay that is set once the next frame arrives.
  struct Step {
    const RgbImage* picture;
    std::int16_t provisional;
    std::optional<std::uint16_t> known;
  };
  const std::vector<Step> steps = {
      {&a, 5, 20}, {&a, 5, 7}, {&a, 5, std::nullopt},
      {&b, 9, 30}, {&b, 1, 4}, {&a, 3, std::nullopt},
  };
  GifMaker maker;
  AnimationInfo info;
  info.Optimize = true;
  maker.Create(info);
  for (const Step& step : steps) {
    FrameInfo frame;
    frame.DelayTime = step.provisional;
    const Bytes bmp = Bmp24(*step.picture);
    ASSERT_TRUE(maker.AddFrame(frame, std::nullopt, std::span<const std::uint8_t>(bmp)));
    if (step.known) {
      ASSERT_TRUE(maker.SetLastFrameDelay(*step.known));
    }
  }
  // The second picture repeats the first while the file holds one image, which would keep no
  // delay: it is written as one transparent pixel and carries the time. Later repeats are not
  // written.
  EXPECT_EQ(maker.FrameCount(), 4);
  const fs::path path = dir_.path() / "delays.gif";
  ASSERT_TRUE(maker.SaveGif(path.string()));
  const DecodedGif gif = ReadGifWithGiflib(ReadFile(path));
  ASSERT_EQ(gif.images.size(), 4u);
  EXPECT_EQ(gif.images[0].delay_cs, 20);
  EXPECT_EQ(gif.images[1].delay_cs, 7 + 5);
  EXPECT_EQ(std::make_pair(gif.images[1].width, gif.images[1].height), std::make_pair(1, 1));
  EXPECT_EQ(gif.images[1].indices[0], gif.images[1].transparent_index);
  EXPECT_EQ(gif.images[2].delay_cs, 30 + 4);
  EXPECT_EQ(gif.images[3].delay_cs, 3);
}

TEST_F(GifOptimiseTest, AStillRecordingKeepsItsLength) {
  const RgbImage still = Desktop(1);
  const Recording recording = Record({still, still, still});
  const DecodedGif gif = ReadGifWithGiflib(recording.file);
  ASSERT_EQ(gif.images.size(), 2u);
  EXPECT_EQ(gif.images[0].delay_cs + gif.images[1].delay_cs, 30);
  for (const Frames& decoded : recording.decoded) {
    ASSERT_FALSE(decoded.empty());
    for (const RgbImage& frame : decoded) EXPECT_TRUE(SameImage(frame, still));
  }
}

TEST_F(GifOptimiseTest, WritesOnlyTheChangedRectangleInTheGlobalTable) {
  const RgbImage desktop = Desktop(3);
  const Recording recording =
      Record({desktop, WithPixel(WithPixel(desktop, 10, 20, 0xFF0000), 14, 25, 0x00FF00)});
  const DecodedGif gif = ReadGifWithGiflib(recording.file);
  ASSERT_EQ(gif.images.size(), 2u);
  const DecodedGif::Image& second = gif.images[1];
  EXPECT_EQ(second.left, 10);
  EXPECT_EQ(second.top, 20);
  EXPECT_EQ(second.width, 5);
  EXPECT_EQ(second.height, 6);
  EXPECT_EQ(second.disposal, 1);
  // The global table holds the first frame's colours and gains the two new ones; neither frame
  // writes a table of its own.
  EXPECT_FALSE(gif.images[0].has_local_map);
  EXPECT_FALSE(second.has_local_map);
  const std::vector<std::uint8_t>& global = gif.global_map;
  const auto entry_of = [&](std::uint32_t rgb) {
    for (std::size_t e = 0; e + 2 < global.size(); e += 3) {
      if ((std::uint32_t{global[e]} << 16 | global[e + 1] << 8 | global[e + 2]) == rgb) {
        return static_cast<int>(e / 3);
      }
    }
    return -1;
  };
  EXPECT_GE(entry_of(0xFF0000), 0);
  EXPECT_GE(entry_of(0x00FF00), 0);
  EXPECT_NE(second.transparent_index, entry_of(0xFF0000));
  EXPECT_NE(second.transparent_index, entry_of(0x00FF00));
}

TEST_F(GifOptimiseTest, FramesAskingForTheirOwnLayoutAreWrittenWhole) {
  // A dithered frame in between: it is written as asked, and the frame after it compares with
  // nothing, so the animation still shows every picture.
  const RgbImage a = Desktop(1), b = WithWindowAt(Desktop(1), 5, 5);
  GifMaker maker;
  AnimationInfo info;
  info.Optimize = true;
  maker.Create(info);
  for (int i = 0; i < 3; ++i) {
    FrameInfo frame;
    frame.Dither = i == 1;
    const Bytes bmp = Bmp24(i == 1 ? b : a);
    ASSERT_TRUE(maker.AddFrame(frame, std::nullopt, std::span<const std::uint8_t>(bmp)));
  }
  const fs::path path = dir_.path() / "mixed.gif";
  ASSERT_TRUE(maker.SaveGif(path.string()));
  const Frames decoded = ComposeWithGiflib(ReadFile(path));
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_TRUE(SameImage(decoded[2], a)) << FirstDifference(decoded[2], a);
  const DecodedGif gif = ReadGifWithGiflib(ReadFile(path));
  EXPECT_EQ(gif.images[1].width, kWidth);
  EXPECT_EQ(gif.images[2].width, kWidth);
}

}  // namespace

// The table an image is coded with: its own, or the global one.
const std::vector<std::uint8_t>& TableOf(const DecodedGif& gif, const DecodedGif::Image& image) {
  return image.has_local_map ? image.local_map : gif.global_map;
}

// The first entry of `table` with exactly the colour `rgb`, or -1.
int EntryOf(const std::vector<std::uint8_t>& table, std::uint32_t rgb) {
  for (std::size_t e = 0; e + 2 < table.size(); e += 3) {
    if ((std::uint32_t{table[e]} << 16 | std::uint32_t{table[e + 1]} << 8 | table[e + 2]) == rgb) {
      return static_cast<int>(e / 3);
    }
  }
  return -1;
}

std::size_t CodedSize(const std::vector<std::uint8_t>& indices, int width, int height) {
  const int highest = *std::max_element(indices.begin(), indices.end());
  int bits = 2;
  while ((1 << bits) <= highest) ++bits;
  Bytes out;
  LzwEncoder().EncodeImage(indices, width, height, false, out, bits);
  return out.size();
}

// Two frames where it matters for each unchanged pixel of the rectangle whether it is coded
// transparent or in its own colour: the second image comes back exactly in every decoder, its
// unchanged pixels take both forms, and it codes no larger than with either form throughout.
TEST_F(GifOptimiseTest, UnchangedPixelsAreTransparentOrTheirOwnColourWhicheverCodesSmaller) {
  const RgbImage desktop = Desktop(3);
  RgbImage recoloured = desktop;  // the title bar turns another blue under its unchanged text
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if ((x / 3 + y) % 4 != 0) recoloured = WithPixel(recoloured, x, y, 0x3060A0);
    }
  }
  const Sequence cases[] = {
      {"a terminal scrolls by a line", {Terminal(0), Terminal(1)}},
      {"a window moves by a pixel", {WithWindowAt(desktop, 10, 10), WithWindowAt(desktop, 11, 10)}},
      {"a window moves over text", {WithWindowAt(desktop, 10, 20), WithWindowAt(desktop, 40, 26)}},
      {"a bar changes colour around its stripes", {desktop, recoloured}},
  };
  std::size_t both_forms = 0;
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    const Recording recording = Record(c.frames);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, 2));
    EXPECT_TRUE(SameImage(recording.decoded[0][1], c.frames[1]))
        << FirstDifference(recording.decoded[0][1], c.frames[1]);

    const DecodedGif gif = ReadGifWithGiflib(recording.file);
    ASSERT_EQ(gif.images.size(), 2u);
    const DecodedGif::Image& image = gif.images[1];
    const std::vector<std::uint8_t>& table = TableOf(gif, image);
    std::vector<std::uint8_t> all_transparent = image.indices, all_own = image.indices;
    bool transparent_taken = false, own_taken = false;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int sx = image.left + x, sy = image.top + y;
        const std::uint32_t colour = Rgb(c.frames[1], sx, sy);
        if (colour != Rgb(c.frames[0], sx, sy)) continue;
        const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
        const int own = EntryOf(table, colour);
        if (image.transparent_index >= 0) all_transparent[i] = image.transparent_index;
        if (own >= 0) all_own[i] = static_cast<std::uint8_t>(own);
        transparent_taken = transparent_taken || image.indices[i] == image.transparent_index;
        own_taken = own_taken || (image.indices[i] == own && own != image.transparent_index);
      }
    }
    both_forms += transparent_taken && own_taken;
    const std::size_t coded = CodedSize(image.indices, image.width, image.height);
    EXPECT_LE(coded, CodedSize(all_transparent, image.width, image.height));
    EXPECT_LE(coded, CodedSize(all_own, image.width, image.height));
  }
  EXPECT_GT(both_forms, 0u) << "no rectangle mixed transparent and own-colour pixels";
}

// Exactly `colours` distinct colours in horizontal bands, the first band's colour `first`.
RgbImage Bands(int colours, std::uint32_t first) {
  return MakeImage(kWidth, kHeight, [&](int x, int y) -> std::uint32_t {
    const int band = (y * kWidth + x) * colours / (kWidth * kHeight);
    const auto b = static_cast<std::uint32_t>(band);
    return band == 0 ? first : b << 16 | (255 - b) << 8 | 0x40;
  });
}

// Which table each image is coded with: the global table holds the first frames' colours and
// gains those of later rectangles while it has room; a frame of more than 255 colours keeps
// a table of its own, and so does one whose new colours no longer fit.
TEST_F(GifOptimiseTest, RectanglesUseTheGlobalTableWhileItHoldsTheirColours) {
  const RgbImage desktop = Desktop(3);
  const RgbImage noise = NoiseImage(kWidth, kHeight, 21);
  const RgbImage full = Bands(256, 0x000000);
  struct Case {
    const char* name;
    Frames frames;
    std::vector<bool> own_table;  // for each image
  };
  const Case cases[] = {
      {"a window of the first frame's colours, then one with new colours",
       {WithWindowAt(desktop, 2, 2), WithWindowAt(desktop, 30, 20),
        WithPixel(WithWindowAt(desktop, 30, 20), 5, 50, 0x123456)},
       {false, false, false}},
      {"a reduced first frame leaves the global table to the frames after it",
       {noise, WithWindowAt(noise, 10, 10), WithWindowAt(WithWindowAt(noise, 10, 10), 60, 40)},
       {true, false, false}},
      {"256 colours fill the global table; a new colour needs a table of its own",
       {full, WithPixel(full, 50, 30, 0xFEDCBA), WithPixel(full, 50, 30, 0x000000)},
       {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recording recording = Record(c.frames);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, c.frames.size()));
    const DecodedGif gif = ReadGifWithGiflib(recording.file);
    ASSERT_EQ(gif.images.size(), c.own_table.size());
    for (std::size_t i = 0; i < c.own_table.size(); ++i) {
      EXPECT_EQ(gif.images[i].has_local_map, c.own_table[i]) << "image " << i;
      const RgbImage& shown = recording.decoded[0][i];
      if (!c.own_table[0]) {  // every frame kept its colours
        EXPECT_TRUE(SameImage(shown, c.frames[i]))
            << i << ": " << FirstDifference(shown, c.frames[i]);
      } else if (i > 0) {  // the windows over the reduced noise kept theirs
        EXPECT_EQ(Rgb(shown, 20, 20), 0xECECECu) << "image " << i;
      }
    }
  }
}

// A patch of `bins` colour bins (the top 6 bits of each primary), each pixel anywhere in its
// bin: far more than 255 colours, reduced to one entry a bin, whose means move with the seed.
RgbImage WithBinnedPatch(RgbImage image, int bins, unsigned seed) {
  std::mt19937 random(seed);
  for (int y = 10; y < 50; ++y) {
    for (int x = 10; x < 90; ++x) {
      const int bin = (x * 7 + y * 13) % bins;
      const int base[3] = {bin % 8 * 32, bin / 8 % 8 * 32, 128 + bin / 64 * 32};
      std::uint8_t* p = image.Row(y) + x * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(base[c] + random() % 4);
    }
  }
  return image;
}

// A changing area of more than 255 colours may use the global table too. Its median-cut
// entries take the global table's colour of their bin where it is within one level a primary,
// so the next frame's moved means need no new entries: 40 + 128 colours fit, 40 + 2 x 128 would
// not. A flat colour two levels from a band's colour of its bin keeps its own.
TEST_F(GifOptimiseTest, ReducedAreasTakeTheGlobalTablesColoursOfTheirBins) {
  const RgbImage background = Bands(40, 0x000000);
  constexpr std::uint32_t kNearBand = 0x06FA42;  // band 4 is 0x04FB40, in the same bin
  Frames frames = {background, WithBinnedPatch(background, 128, 1),
                   WithBinnedPatch(background, 128, 2)};
  for (std::size_t i = 1; i < frames.size(); ++i) {
    for (int x = 20; x < 40; ++x) frames[i] = WithPixel(frames[i], x, 30, kNearBand);
  }
  const Recording recording = Record(frames);
  ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, frames.size()));
  const DecodedGif gif = ReadGifWithGiflib(recording.file);
  ASSERT_EQ(gif.images.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_FALSE(gif.images[i].has_local_map) << "image " << i;
    const RgbImage& shown = recording.decoded[0][i];
    std::size_t outside_bin = 0;
    for (std::size_t at = 0; at < shown.pixels.size(); ++at) {
      outside_bin += (shown.pixels[at] >> 2) != (frames[i].pixels[at] >> 2);
    }
    EXPECT_EQ(outside_bin, 0u) << "image " << i << " shows primaries outside their bins";
    if (i > 0) {
      EXPECT_EQ(Rgb(shown, 30, 30), kNearBand) << "image " << i;
    }
  }
}

// A recording through the journal writes the file it writes in memory, and so does the
// journal opened again after a crash: the entries the global table gained are in it.
TEST_F(GifOptimiseTest, TheJournalKeepsTheGlobalTablesEntries) {
  const RgbImage desktop = Desktop(3);
  const Frames frames = {desktop, WithWindowAt(desktop, 5, 5),
                         WithPixel(WithWindowAt(desktop, 5, 5), 60, 40, 0x123456)};
  Bytes saved[3];
  const fs::path journal = dir_.path() / "frames.journal";
  for (int way = 0; way < 2; ++way) {
    GifMaker maker;
    AnimationInfo info;
    info.Optimize = true;
    info.Width = kWidth;  // as the recorder sets it: a journal keeps no size learnt later
    info.Depth = kHeight;
    maker.Create(info);
    if (way == 1) {
      ASSERT_TRUE(maker.StartJournal(journal.string()));
    }
    for (const RgbImage& frame : frames) {
      const Bytes bmp = Bmp24(frame);
      ASSERT_TRUE(maker.AddFrame(FrameInfo{}, std::nullopt, std::span<const std::uint8_t>(bmp)));
      ASSERT_TRUE(maker.SetLastFrameDelay(20));  // recorded in the journal too
    }
    const fs::path gif = dir_.path() / "saved.gif";
    ASSERT_TRUE(maker.SaveGif(gif.string()));
    saved[way] = ReadFile(gif);
  }
  GifMaker recovered;
  ASSERT_TRUE(recovered.OpenJournal(journal.string()));
  const fs::path gif = dir_.path() / "recovered.gif";
  ASSERT_TRUE(recovered.SaveGif(gif.string()));
  saved[2] = ReadFile(gif);
  EXPECT_EQ(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]);
  const DecodedGif decoded = ReadGifWithGiflib(saved[2]);
  EXPECT_GE(EntryOf(decoded.global_map, 0x123456), 0);
  EXPECT_FALSE(decoded.images[2].has_local_map);
}

// The picture `image` through JPEG at the recorder's default quality.
RgbImage ThroughJpeg(const RgbImage& image) {
  const std::optional<Bytes> jpeg = EncodePictureAsJpeg(Bmp24(image), 75, 0);
  EXPECT_TRUE(jpeg.has_value());
  DecodedPicture picture = DecodeConverterSource(*jpeg);
  EXPECT_EQ(picture.status, DecodeStatus::kOk);
  return std::move(picture.image);
}

// JPEG noise alone is no change under the JPEG tolerance, a real one-pixel change beyond it
// is; without the tolerance the noise makes a frame.
TEST_F(GifOptimiseTest, UnderTheJpegToleranceOnlyChangesBeyondTheNoiseMakeFrames) {
  const int tolerance = JpegStillNoise(75);
  const RgbImage first = ThroughJpeg(Terminal(0));
  // The same screen again with noise as large as the JPEG's: every primary moved by up to
  // the tolerance.
  RgbImage noisy = first;
  std::mt19937 random(5);
  for (std::uint8_t& primary : noisy.pixels) {
    const int moved = primary + static_cast<int>(random() % (2 * tolerance + 1)) - tolerance;
    primary = static_cast<std::uint8_t>(std::clamp(moved, 0, 255));
  }
  const std::uint32_t seen = Rgb(noisy, 40, 20);
  const std::uint32_t beyond = seen ^ 0x808080;  // every primary 128 levels away
  const RgbImage changed = WithPixel(noisy, 40, 20, beyond);

  // The second image of a still recording is the one transparent pixel that carries its time;
  // the change comes after it.
  const Recording recording = Record({first, noisy, noisy, changed}, false, tolerance);
  ASSERT_NO_FATAL_FAILURE(ExpectDecodersAgree(recording, 3));
  const DecodedGif gif = ReadGifWithGiflib(recording.file);
  ASSERT_EQ(gif.images.size(), 3u) << "the noise made no frame, the change one";
  EXPECT_EQ(gif.images[1].width * gif.images[1].height, 1);
  EXPECT_EQ(gif.images[1].indices[0], gif.images[1].transparent_index);
  EXPECT_EQ(gif.images[2].left, 40);
  EXPECT_EQ(gif.images[2].top, 20);
  EXPECT_EQ(gif.images[2].width, 1);
  EXPECT_EQ(gif.images[2].height, 1);
  // Colours within the noise of each other are one colour: what is shown stays within the
  // tolerance of the pictures, and only the changed pixel moves.
  const Frames& shown = recording.decoded[0];
  for (std::size_t i = 0; i < first.pixels.size(); ++i) {
    ASSERT_LE(std::abs(shown[0].pixels[i] - first.pixels[i]), tolerance) << "byte " << i;
  }
  EXPECT_TRUE(SameImage(shown[1], shown[0]));
  EXPECT_TRUE(SameImage(shown[2], WithPixel(shown[0], 40, 20, beyond)))
      << FirstDifference(shown[2], WithPixel(shown[0], 40, 20, beyond));

  const Recording exact = Record({first, noisy}, false, 0);
  EXPECT_GT(ReadGifWithGiflib(exact.file).images[1].width, 1)
      << "without a tolerance, the noise is a change";
}
