// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/gif_maker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "output/gif/colour_reduction.h"
#include "output/gif/gbk_text.h"
#include "tests/output/gif/gif_test_support.h"

namespace {

namespace fs = std::filesystem;

// Converts a UTF-8 literal to GBK so that expected texts compare byte for byte with what GetError
// returns.
std::string Gbk(const char* utf8) { return Utf8ToGbk(utf8); }

// Built once on first call and shared by every test. It is a 32 by 20 picture, small enough that a
// frame costs little and large enough to be a valid 24-bit BMP.
const Bytes& SmallBmp() {
  static const Bytes bmp = Bmp24(ScreenLikeImage(32, 20, 1));
  return bmp;
}

// Passes no path, so the bytes are the frame's only source. The default FrameInfo gives every
// frame setting its default.
bool AddBytes(GifMaker& maker, const Bytes& bytes, const FrameInfo& frame = {}) {
  return maker.AddFrame(frame, std::nullopt, std::span<const std::uint8_t>(bytes));
}

// A zero width or height means "take it from the first frame". In
// LogicalSizeComesFromTheFirstFrameOnly, Info(0, 240) with a 320 by 200 first frame saves a 320 by
// 240 screen. The height goes in the field named Depth.
AnimationInfo Info(std::int16_t width = 0, std::int16_t height = 0) {
  AnimationInfo info;
  info.Width = width;
  info.Depth = height;
  return info;
}

// Each save goes to the same out.gif in the fixture's temporary folder, so a later save overwrites
// an earlier one. A failed save is a non-fatal expectation, so the test goes on to read the file.
class GifMakerTest : public ::testing::Test {
 protected:
  // Saves and reads the file back as raw bytes.
  Bytes Save(GifMaker& maker) {
    const fs::path path = dir_.path() / "out.gif";
    EXPECT_TRUE(maker.SaveGif(path.string())) << GbkToUtf8(maker.GetError());
    return ReadFile(path);
  }
  TempFolder dir_;
};

// The last two cases cover lossy input. A trailing half of a GBK pair becomes the UTF-8
// replacement character, and a character outside GBK becomes a single '?', whatever its UTF-8
// length.
TEST(GbkText, ConvertsTheBuildersTexts) {
  EXPECT_EQ(Gbk("屏幕录像"), "\xC6\xC1\xC4\xBB\xC2\xBC\xCF\xF1");
  EXPECT_EQ(Gbk("对象还未创建"), "\xB6\xD4\xCF\xF3\xBB\xB9\xCE\xB4\xB4\xB4\xBD\xA8");
  EXPECT_EQ(GbkToUtf8("\xC6\xC1\xC4\xBB"), "屏幕");
  EXPECT_EQ(GbkToUtf8("ok\xC6"), "ok\xEF\xBF\xBD") << "a cut character is replaced";
  EXPECT_EQ(Gbk("a😀b"), "a?b") << "a character GBK lacks becomes one '?'";
}

// Before Create, every call fails, SaveGif writes no file, and Reset and Clear do not create the
// builder. After Create, Clear returns it to the same not-created state, with no frames and the
// not-created text.
TEST_F(GifMakerTest, NotCreatedBuilderDoesNothing) {
  GifMaker maker;
  EXPECT_FALSE(maker.IsCreated());
  EXPECT_EQ(maker.GetError(), Gbk("对象还未创建"));
  EXPECT_FALSE(AddBytes(maker, SmallBmp()));
  EXPECT_FALSE(maker.SaveGif((dir_.path() / "never.gif").string()));
  EXPECT_FALSE(fs::exists(dir_.path() / "never.gif"));
  maker.Reset();
  maker.Clear();
  EXPECT_FALSE(maker.IsCreated());

  EXPECT_TRUE(maker.Create(Info()));
  EXPECT_TRUE(AddBytes(maker, SmallBmp()));
  maker.Clear();
  EXPECT_FALSE(maker.IsCreated());
  EXPECT_EQ(maker.FrameCount(), 0);
  EXPECT_EQ(maker.GetError(), Gbk("对象还未创建"));
}

// Every failing call: its text, and the frame count left as it was.
TEST_F(GifMakerTest, FailuresSetTheirTextAndAddNothing) {
  // Each case runs on a fresh builder that already holds one good frame. A count still at 1
  // afterwards shows the failing call added nothing.
  const fs::path missing = dir_.path() / "missing.bmp";
  const Bytes not_a_picture(54, 'x');
  const Bytes short_bytes(SmallBmp().begin(), SmallBmp().begin() + 53);
  Bytes truncated_bmp = SmallBmp();
  truncated_bmp.resize(truncated_bmp.size() - 10);
  fs::create_directory(dir_.path() / "folder");
  WriteFile(dir_.path() / "garbage.bmp", not_a_picture);

  struct Case {
    const char* name;
    std::function<bool(GifMaker&)> call;
    std::string expected_error;
  };
  // Checks the builder makes itself report GBK texts; failures from the system report its plain
  // error text. A path is used whenever one is given, even an empty one, so valid bytes beside a
  // missing path still fail. Under 54 bytes, the size of the two BMP headers, the data is refused
  // before parsing; at 54 bytes it is parsed and fails. Writes to /dev/full fail with ENOSPC.
  const Case cases[] = {
      {"neither path nor bytes",
       [](GifMaker& m) { return m.AddFrame({}, std::nullopt, std::nullopt); },
       Gbk("没有指定载入文件路径和图片数据")},
      {"53 bytes", [&](GifMaker& m) { return AddBytes(m, short_bytes); },
       Gbk("不是有效的图片数据")},
      {"empty bytes", [&](GifMaker& m) { return AddBytes(m, {}); }, Gbk("不是有效的图片数据")},
      {"54 bytes of no picture", [&](GifMaker& m) { return AddBytes(m, not_a_picture); },
       Gbk("读入图片文件失败")},
      {"cut-off BMP", [&](GifMaker& m) { return AddBytes(m, truncated_bmp); },
       Gbk("读入图片文件失败")},
      {"file of no picture",
       [&](GifMaker& m) {
         return m.AddFrame({}, (dir_.path() / "garbage.bmp").string(), std::nullopt);
       },
       Gbk("读入图片文件失败")},
      {"missing file, valid bytes given",
       [&](GifMaker& m) {
         return m.AddFrame({}, missing.string(), std::span<const std::uint8_t>(SmallBmp()));
       },
       "No such file or directory"},
      {"empty path counts as given",
       [&](GifMaker& m) {
         return m.AddFrame({}, std::string(), std::span<const std::uint8_t>(SmallBmp()));
       },
       "No such file or directory"},
      {"folder as picture",
       [&](GifMaker& m) { return m.AddFrame({}, (dir_.path() / "folder").string(), std::nullopt); },
       "Is a directory"},
      {"save into a missing folder",
       [&](GifMaker& m) { return m.SaveGif((dir_.path() / "no" / "x.gif").string()); },
       "No such file or directory"},
      {"save on a full device", [](GifMaker& m) { return m.SaveGif("/dev/full"); },
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifMaker maker;
    maker.Create(Info());
    ASSERT_TRUE(AddBytes(maker, SmallBmp()));
    EXPECT_FALSE(c.call(maker));
    EXPECT_EQ(maker.GetError(), c.expected_error);
    EXPECT_EQ(maker.FrameCount(), 1);
    // The builder still works after the failure.
    EXPECT_TRUE(AddBytes(maker, SmallBmp()));
    EXPECT_EQ(maker.GetError(), "");
    EXPECT_EQ(maker.FrameCount(), 2);
  }
}

// Every file of the shared malformed-input corpus is refused as an unreadable picture, and the
// builder keeps the frames it has.
TEST_F(GifMakerTest, RefusesEveryMalformedFile) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMORA_SOURCE_DIR) / "tests/data/bad")) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    GifMaker maker;
    maker.Create(Info());
    ASSERT_TRUE(AddBytes(maker, SmallBmp()));
    EXPECT_FALSE(maker.AddFrame({}, entry.path().string(), std::nullopt));
    EXPECT_EQ(maker.GetError(), Gbk("读入图片文件失败"));
    EXPECT_EQ(maker.FrameCount(), 1);
  }
  // Guards against a moved or empty corpus folder, where the loop would run zero times and the
  // test would pass with nothing checked.
  EXPECT_GE(files, 20);
}

// A save with no frames fails before any file is opened, so no empty or partial file is left.
// Adding one frame is enough for the save to succeed.
TEST_F(GifMakerTest, SaveWithoutFramesFails) {
  GifMaker maker;
  maker.Create(Info());
  EXPECT_FALSE(maker.SaveGif((dir_.path() / "empty.gif").string()));
  EXPECT_EQ(maker.GetError(), Gbk("还没有加入任何图片"));
  EXPECT_FALSE(fs::exists(dir_.path() / "empty.gif"));
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  EXPECT_FALSE(Save(maker).empty());
  EXPECT_EQ(maker.GetError(), "");
}

// Neither Create nor Reset clears the error text; only a later successful call does.
TEST_F(GifMakerTest, ErrorTextSurvivesCreateAndResetButNotSuccess) {
  GifMaker maker;
  maker.Create(Info());
  maker.AddFrame({}, std::nullopt, std::nullopt);
  maker.Create(Info());
  EXPECT_EQ(maker.GetError(), Gbk("没有指定载入文件路径和图片数据"));
  maker.Reset();
  EXPECT_EQ(maker.GetError(), Gbk("没有指定载入文件路径和图片数据"));
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  EXPECT_EQ(maker.GetError(), "");
}

// The first frame's size fills whichever of the two settings is zero. {100, 0} with a 320 by 200
// first frame gives 100 by 200, and {50, 60} is kept even though it is smaller than the frame. The
// 64 by 48 second frame never changes the screen.
TEST_F(GifMakerTest, LogicalSizeComesFromTheFirstFrameOnly) {
  struct Case {
    std::int16_t width, height;
    int expected_width, expected_height;
  };
  const Bytes first = Bmp24(NoiseImage(320, 200, 1));
  const Bytes second = Bmp24(NoiseImage(64, 48, 2));
  for (const Case& c : {Case{0, 240, 320, 240}, Case{0, 0, 320, 200}, Case{100, 0, 100, 200},
                        Case{50, 60, 50, 60}}) {
    GifMaker maker;
    maker.Create(Info(c.width, c.height));
    ASSERT_TRUE(AddBytes(maker, first));
    ASSERT_TRUE(AddBytes(maker, second));
    const DecodedGif gif = ReadGifWithGiflib(Save(maker));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.screen_width, c.expected_width);
    EXPECT_EQ(gif.screen_height, c.expected_height);
    ASSERT_EQ(gif.images.size(), 2u);
    EXPECT_EQ(gif.images[1].width, 64) << "frames keep their own size";
  }
}

// Reset drops frames and every setting shown here (size, loop flag, loop count, comment) except
// Interlace. So the screen then comes from the 40 by 30 frame, the file loops endlessly, and it
// has no comment. Create replaces Interlace too.
TEST_F(GifMakerTest, ResetDropsFramesAndSettingsButKeepsInterlace) {
  GifMaker maker;
  AnimationInfo info = Info(500, 400);
  info.LOOP = false;
  info.LoopCount = 3;
  info.exposition = "note";
  info.Interlace = true;
  maker.Create(info);
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  maker.Reset();
  EXPECT_EQ(maker.FrameCount(), 0);
  ASSERT_TRUE(AddBytes(maker, Bmp24(NoiseImage(40, 30, 3))));
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  const DecodedGif gif = ReadGifWithGiflib(Save(maker));
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.images.size(), 2u);
  EXPECT_EQ(gif.loop_count, 0) << "looping, endless";
  EXPECT_TRUE(gif.comments.empty());
  EXPECT_EQ(gif.screen_width, 40);
  EXPECT_EQ(gif.screen_height, 30);
  EXPECT_TRUE(gif.images[0].interlaced);

  // Create replaces everything, frames included.
  maker.Create(Info());
  EXPECT_EQ(maker.FrameCount(), 0);
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  EXPECT_FALSE(ReadGifWithGiflib(Save(maker)).images.at(0).interlaced);
}

// Walks a saved file block by block, checking the fixed bytes as it goes.
class ByteCursor {
 public:
  explicit ByteCursor(const Bytes& bytes) : bytes_(bytes) {}
  void Expect(const Bytes& expected, const char* what) {
    ASSERT_LE(at_ + expected.size(), bytes_.size()) << what;
    EXPECT_EQ(Bytes(bytes_.begin() + at_, bytes_.begin() + at_ + expected.size()), expected)
        << what;
    at_ += expected.size();
  }
  void ExpectText(const std::string& text, const char* what) {
    Expect(Bytes(text.begin(), text.end()), what);
  }
  void ExpectPalette(const IndexedFrame& frame, const char* what) {
    // 768 bytes are 256 entries of three channels. The reduction always fills the whole table,
    // with unused entries left black.
    Expect(Bytes(&frame.palette[0][0], &frame.palette[0][0] + 768), what);
  }
  // Skips the image data block, checking that it starts with 08 and ends at a 00 block.
  void SkipImageData() {
    ASSERT_EQ(bytes_.at(at_), 8);
    ++at_;
    while (bytes_.at(at_) != 0) at_ += 1 + bytes_[at_];
    ++at_;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// The same reduction the builder applies to frames without Dither, so its palette and indices are
// the expected output.
IndexedFrame Reduced(const RgbImage& image) {
  IndexedFrame frame;
  ReduceByPopularity(image, frame);
  return frame;
}

TEST_F(GifMakerTest, TwoFrameRecordingLayout) {
  const RgbImage first = ScreenLikeImage(320, 240, 1), second = NoiseImage(320, 240, 2);
  GifMaker maker;
  AnimationInfo info = Info(320, 240);
  info.exposition = Gbk("屏幕录像");
  maker.Create(info);
  FrameInfo frame;
  frame.DelayTime = 33;
  ASSERT_TRUE(AddBytes(maker, Bmp24(first), frame));
  frame.DelayTime = 300;
  ASSERT_TRUE(AddBytes(maker, Bmp24(second), frame));
  const Bytes file = Save(maker);

  ByteCursor cursor(file);
  cursor.ExpectText("GIF89a", "header");
  // The screen is 320 (0x140) by 240 (0xF0). 0xF7 sets the global-table flag, colour resolution 7
  // and a table size of 2^(7+1) = 256 entries; the background index and aspect ratio are 0.
  cursor.Expect({0x40, 0x01, 0xF0, 0x00, 0xF7, 0x00, 0x00}, "screen descriptor");
  cursor.ExpectPalette(Reduced(first), "global table");
  cursor.Expect({0x21, 0xFF, 0x0B}, "application extension");
  cursor.ExpectText("NETSCAPE2.0", "identifier");
  // Sub-block length 3, id 1, then a little-endian loop count of 0, which players take as "loop
  // forever", then the terminator.
  cursor.Expect({0x03, 0x01, 0x00, 0x00, 0x00}, "loop forever");
  // Delays are little-endian centiseconds: 33 is {33, 0} and 300 = 0x012C is {0x2C, 0x01}.
  const std::pair<const RgbImage*, Bytes> frames[] = {{&first, {33, 0}}, {&second, {0x2C, 0x01}}};
  for (const auto& [image, delay] : frames) {
    cursor.Expect({0x21, 0xF9, 0x04, 0x00, delay[0], delay[1], 0x00, 0x00}, "graphic control");
    // Every frame sits at 0,0 with the full screen size. 0x87 marks a 256-entry local table and no
    // interlacing.
    cursor.Expect({0x2C, 0, 0, 0, 0, 0x40, 0x01, 0xF0, 0x00, 0x87}, "image descriptor");
    cursor.ExpectPalette(Reduced(*image), "local table");
    cursor.SkipImageData();
  }
  // The animation's comment comes after the last frame: 8 bytes of GBK text in one sub-block, then
  // a zero terminator.
  cursor.Expect({0x21, 0xFE, 0x08, 0xC6, 0xC1, 0xC4, 0xBB, 0xC2, 0xBC, 0xCF, 0xF1, 0x00},
                "comment");
  cursor.Expect({0x3B}, "trailer");
  EXPECT_TRUE(cursor.AtEnd());
}

// A lone frame is written with no application extension, no graphic control block and no comments.
// Its delay, transparency, position and comment are all dropped, and it uses the global table.
// 0x40 is the interlace bit, and without 0x80 no local table follows.
TEST_F(GifMakerTest, OneFrameFileCarriesNoFrameSettings) {
  for (bool interlace : {false, true}) {
    const RgbImage image = ScreenLikeImage(30, 20, 5);
    GifMaker maker;
    AnimationInfo info = Info(0, 0);
    info.LoopCount = 7;
    info.Interlace = interlace;
    maker.Create(info);
    FrameInfo frame;
    frame.DelayTime = 99;
    frame.Transparency = true;
    frame.Left = 5;
    frame.Top = 6;
    frame.exposition = "frame";
    ASSERT_TRUE(AddBytes(maker, Bmp24(image), frame));
    const Bytes file = Save(maker);
    ByteCursor cursor(file);
    cursor.ExpectText("GIF89a", "header");
    cursor.Expect({30, 0, 20, 0, 0xF7, 0, 0}, "screen descriptor");
    cursor.ExpectPalette(Reduced(image), "global table");
    cursor.Expect({0x2C, 0, 0, 0, 0, 30, 0, 20, 0, std::uint8_t(interlace ? 0x47 : 0x07)},
                  "descriptor at 0,0 without a local table");
    cursor.SkipImageData();
    cursor.Expect({0x3B}, "trailer");
    EXPECT_TRUE(cursor.AtEnd());
  }
}

// The optimised layout gives a lone frame its delay, so that a still recording keeps its
// length in players; Length_cs says the same, in memory and from a journal.
TEST_F(GifMakerTest, OneOptimisedFrameCarriesItsDelay) {
  // SetLastFrameDelay replaces the 5 given at AddFrame. 0xFFFF is the largest delay the 16-bit
  // field holds, so it survives unchanged both in Length_cs and in the file, whether frames are
  // kept in memory or in a journal.
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "memory");
    GifMaker maker;
    AnimationInfo info = Info(0, 0);
    info.Optimize = true;
    ASSERT_TRUE(maker.Create(info));
    if (journal) {
      ASSERT_TRUE(maker.StartJournal((dir_.path() / "frames.journal").string()));
    }
    FrameInfo frame;
    frame.DelayTime = 5;
    ASSERT_TRUE(AddBytes(maker, Bmp24(ScreenLikeImage(30, 20, 5)), frame));
    ASSERT_TRUE(maker.SetLastFrameDelay(0xFFFF));
    EXPECT_EQ(maker.Length_cs(), 0xFFFF);
    const DecodedGif gif = ReadGifWithGiflib(Save(maker));
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.images.size(), 1U);
    EXPECT_EQ(gif.images[0].delay_cs, 0xFFFF);
    EXPECT_FALSE(gif.images[0].has_local_map) << "the global table serves it";
  }
}

TEST_F(GifMakerTest, FrameSettingsReachFilesOfSeveralFrames) {
  struct Case {
    const char* name;
    std::function<void(AnimationInfo&, FrameInfo&)> set;
    std::function<void(const DecodedGif&)> check;
  };
  const std::string long_text(300, 'c');
  // Each case changes one setting, applies it to both frames of a two-frame file, and checks the
  // decoded result on the second frame or on the whole file. The reader reports -1 when the file
  // does not loop. A disposal of 9 (binary 1001) keeps only its low bits, 1, and the decoded
  // transparent index is 0, not 9. A top of -1 comes back as 65535. Each comment (the animation's
  // and one per frame, three in all) is cut to 255 bytes, the most one sub-block holds.
  const Case cases[] = {
      {"no loop", [](AnimationInfo& a, FrameInfo&) { a.LOOP = false; },
       [](const DecodedGif& g) { EXPECT_EQ(g.loop_count, -1); }},
      {"loop count 3", [](AnimationInfo& a, FrameInfo&) { a.LoopCount = 3; },
       [](const DecodedGif& g) { EXPECT_EQ(g.loop_count, 3); }},
      {"transparent, disposal 9 keeps its low bits",
       [](AnimationInfo&, FrameInfo& f) {
         f.Transparency = true;
         f.TransparencyIndex = 9;
         f.DisposalMethod = 9;
       },
       [](const DecodedGif& g) {
         EXPECT_EQ(g.images[1].transparent_index, 0);
         EXPECT_EQ(g.images[1].disposal, 1);
       }},
      {"position",
       [](AnimationInfo&, FrameInfo& f) {
         f.Left = 300;
         f.Top = -1;
       },
       [](const DecodedGif& g) {
         EXPECT_EQ(g.images[1].left, 300);
         EXPECT_EQ(g.images[1].top, 65535) << "written unsigned, unclipped";
       }},
      {"comments cut to 255 bytes",
       [&](AnimationInfo& a, FrameInfo& f) {
         a.exposition = long_text;
         f.exposition = long_text;
       },
       [&](const DecodedGif& g) {
         EXPECT_EQ(g.comments, std::vector<std::string>(3, long_text.substr(0, 255)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimationInfo info;
    FrameInfo frame;
    c.set(info, frame);
    GifMaker maker;
    maker.Create(info);
    ASSERT_TRUE(AddBytes(maker, SmallBmp(), frame));
    ASSERT_TRUE(AddBytes(maker, Bmp24(NoiseImage(8, 8, 1)), frame));
    const DecodedGif gif = ReadGifWithGiflib(Save(maker));
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.images.size(), 2u);
    c.check(gif);
  }
}

// giflib must give back exactly the indices and palettes the reduction made.
TEST_F(GifMakerTest, GiflibReadsBackTheEngineFrames) {
  struct Case {
    const char* name;
    std::vector<RgbImage> images;
  };
  const Case cases[] = {
      {"one tiny frame", {NoiseImage(1, 1, 1)}},
      {"one screen frame", {ScreenLikeImage(200, 150, 2)}},
      {"noise frames", {NoiseImage(300, 200, 3), NoiseImage(17, 301, 4), NoiseImage(640, 9, 5)}},
      {"screen frames", {ScreenLikeImage(400, 300, 6), ScreenLikeImage(400, 300, 7)}},
  };
  for (const Case& c : cases) {
    for (bool interlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interlace ? ", interlaced" : ""));
      GifMaker maker;
      AnimationInfo info;
      info.Interlace = interlace;
      maker.Create(info);
      for (const RgbImage& image : c.images) ASSERT_TRUE(AddBytes(maker, Bmp24(image)));
      const DecodedGif gif = ReadGifWithGiflib(Save(maker));
      ASSERT_TRUE(gif.ok);
      ASSERT_EQ(gif.images.size(), c.images.size());
      // A single-frame file carries its palette only as the global table. With several frames,
      // each frame has a local table, and the first frame's palette is also the global one.
      for (std::size_t i = 0; i < c.images.size(); ++i) {
        const IndexedFrame expected = Reduced(c.images[i]);
        const auto& image = gif.images[i];
        EXPECT_EQ(image.interlaced, interlace);
        ASSERT_EQ(image.width, expected.width);
        ASSERT_EQ(image.height, expected.height);
        EXPECT_TRUE(image.indices == expected.indices) << "frame " << i;
        const Bytes palette(&expected.palette[0][0], &expected.palette[0][0] + 768);
        EXPECT_EQ(c.images.size() == 1 ? gif.global_map : image.local_map, palette);
        if (i == 0) {
          EXPECT_EQ(gif.global_map, palette);
        }
      }
    }
  }
}

// Dither switches the frame to ReduceByDithering, so the file's indices must match that reduction,
// not the popularity one.
TEST_F(GifMakerTest, DitheredFramesUseTheCube) {
  const RgbImage image = ScreenLikeImage(64, 40, 8);
  GifMaker maker;
  maker.Create(Info());
  FrameInfo frame;
  frame.Dither = true;
  ASSERT_TRUE(AddBytes(maker, Bmp24(image), frame));
  const DecodedGif gif = ReadGifWithGiflib(Save(maker));
  ASSERT_TRUE(gif.ok);
  IndexedFrame expected;
  ReduceByDithering(image, expected);
  EXPECT_EQ(gif.images.at(0).indices, expected.indices);
}

TEST_F(GifMakerTest, SavingAgainAndAddingAfterSaving) {
  GifMaker maker;
  maker.Create(Info());
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  // Saving twice gives identical bytes, and frames can still be added afterwards.
  const Bytes once = Save(maker);
  EXPECT_EQ(Save(maker), once) << "saving does not change the builder";
  ASSERT_TRUE(AddBytes(maker, SmallBmp()));
  EXPECT_EQ(ReadGifWithGiflib(Save(maker)).images.size(), 2u);
}

TEST_F(GifMakerTest, AddsFramesByPath) {
  WriteFile(dir_.path() / "frame.bmp", SmallBmp());
  GifMaker maker;
  maker.Create(Info());
  const Bytes other = Bmp24(NoiseImage(5, 5, 1));
  // With both a path and bytes given, the file is read: the saved width is 32, from SmallBmp, not
  // 5, from the bytes.
  ASSERT_TRUE(maker.AddFrame({}, (dir_.path() / "frame.bmp").string(),
                             std::span<const std::uint8_t>(other)));
  const DecodedGif gif = ReadGifWithGiflib(Save(maker));
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.images.at(0).width, 32) << "the file wins over the bytes";
}

}  // namespace
