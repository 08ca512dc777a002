// SPDX-License-Identifier: GPL-3.0-or-later
// The stream consumer against a producer in the test, on the PipeWire daemon of a private
// Wayland session (the session manager links the two).
#include "platform/wayland/pipewire_stream.h"

#include <gtest/gtest.h>

#include <memory>

#include "imaging/bmp.h"
#include "tests/platform/wayland/synthetic_producer.h"

namespace {

using namespace std::chrono_literals;

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A picture in which every pixel differs from its neighbours, so a shifted, flipped or
// channel-swapped copy shows.
Rgb Pattern(int x, int y, int seed) {
  return {static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 11 + seed),
          static_cast<std::uint8_t>(x * 3 + y * 5 + seed)};
}

// The 4 bytes of `colour` in `format`, read as a little-endian word.
std::uint32_t Encode(spa_video_format format, Rgb colour) {
  const bool red_first = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
  const std::uint8_t first = red_first ? colour.r : colour.b;
  const std::uint8_t third = red_first ? colour.b : colour.r;
  // The unused byte is not always 0xff on real desktops.
  return first | colour.g << 8 | third << 16 | 0x5Au << 24;
}

// Pixel (x, y) of a 24-bit BMP pixel area of `w` × `h`, bottom row first.
Rgb BmpPixel(const std::vector<std::uint8_t>& rows, int w, int h, int x, int y) {
  const std::uint8_t* p = rows.data() + BmpStride(24, w) * (h - 1 - y) + 3 * x;
  return {p[2], p[1], p[0]};
}

class Consumer {
 public:
  explicit Consumer(SyntheticProducer& producer, bool cursor_metadata = false) {
    const std::uint32_t node = producer.WaitForNode();
    EXPECT_NE(node, 0u);
    EXPECT_TRUE(stream_.Connect(-1, node, cursor_metadata));
    EXPECT_TRUE(producer.WaitUntilStreaming());
    // The link settles (formats, then buffers with their metadata) while the first buffers
    // may already flow, and one sent before it has settled can be dropped. Send a warm-up
    // picture until one arrives, so that every buffer a test sends afterwards counts.
    for (int attempt = 0; attempt < 50 && stream_.CurrentStatus().width == 0; ++attempt) {
      const std::uint64_t serial = stream_.CurrentStatus().serial;
      EXPECT_TRUE(producer.Send({[](int, int) { return 0u; }, false, {}}));
      stream_.WaitForFrameAfter(serial, 200ms);
    }
    EXPECT_GT(stream_.CurrentStatus().width, 0) << "no picture arrived";
  }
  PipeWireStream& stream() { return stream_; }

  // Waits for the picture the consumer holds to become `expected` at (x, y).
  bool WaitForPixel(int x, int y, Rgb expected) {
    for (std::uint64_t serial = 0;;) {
      std::vector<std::uint8_t> out(4);
      if (stream_.CopyBgrBottomUp(x, y, 1, 1, out.data()) &&
          BmpPixel(out, 1, 1, 0, 0) == expected) {
        return true;
      }
      if (!stream_.WaitForFrameAfter(serial, 10s)) return false;
      serial = stream_.CurrentStatus().serial;
    }
  }

 private:
  PipeWireStream stream_;
};

SyntheticProducer::Buffer Picture(spa_video_format format, int seed,
                                  std::optional<std::pair<int, int>> pointer = {}) {
  return {[=](int x, int y) { return Encode(format, Pattern(x, y, seed)); }, false, pointer};
}

struct FormatCase {
  spa_video_format format;
  const char* name;
};

class StreamFormats : public testing::TestWithParam<FormatCase> {};

// Every offered format, with rows padded past the picture's width: the crop is the same
// picture in BMP order, bottom row first, rows padded to 4 bytes.
TEST_P(StreamFormats, CropsTheRectangleOutOfTheLatestFrameInBmpOrder) {
  const spa_video_format format = GetParam().format;
  SyntheticProducer producer({.format = format, .width = 61, .height = 37, .row_padding = 20});
  Consumer consumer(producer);
  ASSERT_TRUE(producer.Send(Picture(format, 1)));
  ASSERT_TRUE(consumer.WaitForPixel(0, 0, Pattern(0, 0, 1)));

  const PipeWireStream::Status status = consumer.stream().CurrentStatus();
  EXPECT_EQ(status.width, 61);
  EXPECT_EQ(status.height, 37);
  EXPECT_TRUE(status.error.empty()) << status.error;

  struct Rect {
    int x, y, w, h;
  };
  for (const Rect r :
       {Rect{0, 0, 61, 37}, Rect{3, 5, 7, 4}, Rect{60, 36, 1, 1}, Rect{10, 0, 50, 37}}) {
    std::vector<std::uint8_t> out(BmpStride(24, r.w) * r.h, 0xCC);
    ASSERT_TRUE(consumer.stream().CopyBgrBottomUp(r.x, r.y, r.w, r.h, out.data()));
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        ASSERT_EQ(BmpPixel(out, r.w, r.h, x, y), Pattern(r.x + x, r.y + y, 1))
            << "pixel " << x << "," << y << " of " << r.x << "," << r.y << " " << r.w << "x" << r.h;
      }
      for (std::size_t pad = 3 * r.w; pad < BmpStride(24, r.w); ++pad) {
        ASSERT_EQ(out[BmpStride(24, r.w) * y + pad], 0) << "row padding";
      }
    }
  }

  int width = 0, height = 0;
  const std::vector<std::uint8_t> whole = consumer.stream().CopyBgrxFrame(&width, &height);
  ASSERT_EQ(whole.size(), 61u * 37u * 4u);
  const Rgb expected = Pattern(13, 29, 1);
  const std::uint8_t* p = whole.data() + (29 * 61 + 13) * 4;
  EXPECT_EQ((Rgb{p[2], p[1], p[0]}), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamFormats,
                         testing::Values(FormatCase{SPA_VIDEO_FORMAT_BGRx, "BGRx"},
                                         FormatCase{SPA_VIDEO_FORMAT_BGRA, "BGRA"},
                                         FormatCase{SPA_VIDEO_FORMAT_RGBx, "RGBx"},
                                         FormatCase{SPA_VIDEO_FORMAT_RGBA, "RGBA"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, RejectsRectanglesOffTheFrameAndCapturesBeforeTheFirstOne) {
  SyntheticProducer producer({.width = 40, .height = 30});
  std::vector<std::uint8_t> out(BmpStride(24, 41) * 31);
  EXPECT_FALSE(PipeWireStream().CopyBgrBottomUp(0, 0, 1, 1, out.data())) << "no frame yet";
  Consumer consumer(producer);
  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 2)));
  ASSERT_TRUE(consumer.WaitForPixel(0, 0, Pattern(0, 0, 2)));
  struct Rect {
    int x, y, w, h;
  };
  for (const Rect r : {Rect{0, 0, 41, 30}, Rect{0, 0, 40, 31}, Rect{-1, 0, 5, 5}, Rect{0, -1, 5, 5},
                       Rect{36, 0, 5, 5}, Rect{0, 26, 5, 5}, Rect{0, 0, 0, 5}, Rect{0, 0, 5, 0}}) {
    EXPECT_FALSE(consumer.stream().CopyBgrBottomUp(r.x, r.y, r.w, r.h, out.data()))
        << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
  EXPECT_TRUE(consumer.stream().CopyBgrBottomUp(35, 25, 5, 5, out.data()));
}

// Frames come only when the screen changes: the last picture stays until a new one replaces
// it, and buffers without a usable picture do not replace it.
TEST(Stream, KeepsTheLastPictureUntilAUsableOneReplacesIt) {
  SyntheticProducer producer({.width = 32, .height = 24});
  Consumer consumer(producer);
  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 3)));
  ASSERT_TRUE(consumer.WaitForPixel(5, 6, Pattern(5, 6, 3)));

  SyntheticProducer::Buffer corrupted = Picture(SPA_VIDEO_FORMAT_BGRx, 4);
  corrupted.corrupted = true;
  // Each buffer is seen (the serial moves) and leaves the picture as it was.
  for (const SyntheticProducer::Buffer& unusable : {corrupted, SyntheticProducer::Buffer{}}) {
    const std::uint64_t serial = consumer.stream().CurrentStatus().serial;
    ASSERT_TRUE(producer.Send(unusable));
    for (int i = 0; i < 100 && consumer.stream().CurrentStatus().serial == serial; ++i) {
      consumer.stream().WaitForFrameAfter(serial, 100ms);
    }
    EXPECT_GT(consumer.stream().CurrentStatus().serial, serial);
  }
  std::vector<std::uint8_t> out(4);
  ASSERT_TRUE(consumer.stream().CopyBgrBottomUp(5, 6, 1, 1, out.data()));
  EXPECT_EQ(BmpPixel(out, 1, 1, 0, 0), Pattern(5, 6, 3));

  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 5)));
  EXPECT_TRUE(consumer.WaitForPixel(5, 6, Pattern(5, 6, 5)));
}

// The pointer's position comes from cursor metadata: the position, not the picture's corner
// (position minus hotspot); an id of 0 says nothing new; a pointer-only buffer moves it. Whatever
// room for the pointer's picture the producer offers: a size the stream does not accept leaves
// the buffers without metadata.
class CursorMetadata : public ::testing::TestWithParam<int> {};

TEST_P(CursorMetadata, FollowsThePointer) {
  SyntheticProducer producer(
      {.width = 50, .height = 40, .cursor_metadata = true, .cursor_side = GetParam()});
  Consumer consumer(producer, /*cursor_metadata=*/true);
  EXPECT_FALSE(consumer.stream().CurrentStatus().has_pointer) << "the warm-up had no pointer";
  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 6, std::pair{12, 34})));
  ASSERT_TRUE(consumer.WaitForPixel(0, 0, Pattern(0, 0, 6)));
  PipeWireStream::Status status = consumer.stream().CurrentStatus();
  EXPECT_TRUE(status.has_pointer);
  EXPECT_EQ(status.pointer, (ScreenPoint{12, 34}));

  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 7)));  // id 0
  ASSERT_TRUE(consumer.WaitForPixel(0, 0, Pattern(0, 0, 7)));
  EXPECT_EQ(consumer.stream().CurrentStatus().pointer, (ScreenPoint{12, 34}));

  const std::uint64_t serial = consumer.stream().CurrentStatus().serial;
  ASSERT_TRUE(producer.Send({nullptr, false, std::pair{45, 3}}));
  for (int i = 0; i < 100 && consumer.stream().CurrentStatus().pointer != ScreenPoint{45, 3}; ++i) {
    consumer.stream().WaitForFrameAfter(consumer.stream().CurrentStatus().serial, 100ms);
  }
  status = consumer.stream().CurrentStatus();
  EXPECT_EQ(status.pointer, (ScreenPoint{45, 3}));
  EXPECT_GT(status.serial, serial);
  std::vector<std::uint8_t> out(4);
  ASSERT_TRUE(consumer.stream().CopyBgrBottomUp(0, 0, 1, 1, out.data()));
  EXPECT_EQ(BmpPixel(out, 1, 1, 0, 0), Pattern(0, 0, 7))
      << "a pointer-only buffer keeps the picture";
}

INSTANTIATE_TEST_SUITE_P(PointerPictureSides, CursorMetadata, ::testing::Values(16, 64, 384));

TEST(Stream, WithoutCursorMetadataKnowsNoPointer) {
  SyntheticProducer producer({.width = 20, .height = 10, .cursor_metadata = false});
  Consumer consumer(producer, /*cursor_metadata=*/true);
  ASSERT_TRUE(producer.Send(Picture(SPA_VIDEO_FORMAT_BGRx, 8, std::pair{5, 5})));
  ASSERT_TRUE(consumer.WaitForPixel(0, 0, Pattern(0, 0, 8)));
  EXPECT_FALSE(consumer.stream().CurrentStatus().has_pointer);
}

TEST(Stream, ReportsARemoteThatIsNotPipeWire) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[1]);  // the remote hangs up at once
  PipeWireStream stream;
  stream.Connect(pipe_fds[0], 1, false);
  EXPECT_FALSE(stream.WaitForFrameAfter(0, 5s));
  EXPECT_FALSE(stream.CurrentStatus().error.empty());
}

}  // namespace
