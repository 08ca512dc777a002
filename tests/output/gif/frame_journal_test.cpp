// SPDX-License-Identifier: GPL-3.0-or-later
// A recording's frames kept in a journal file instead of memory: the saved file is the same to
// the byte, a kill at any point loses at most the record being written, and a failed append
// leaves the journal readable.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/atomic_file.h"
#include "output/gif/gbk_text.h"
#include "output/gif/gif_maker.h"
#include "tests/output/gif/gif_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

AnimationInfo Animation() {
  AnimationInfo info;
  info.Width = 48;
  info.Depth = 32;
  info.exposition = Utf8ToGbk("屏幕录像");
  return info;
}

// Frames added as a recording adds them: each with a provisional delay, then the real one.
void Record(GifMaker& maker, const std::vector<std::uint16_t>& delays) {
  for (std::size_t i = 0; i < delays.size(); ++i) {
    const Bytes bmp = Bmp24(NoiseImage(48, 32, static_cast<unsigned>(i) + 1));
    ASSERT_TRUE(maker.AddFrame(FrameInfo{}, std::nullopt, bmp)) << GbkToUtf8(maker.GetError());
    ASSERT_TRUE(maker.SetLastFrameDelay(delays[i]));
  }
}

std::vector<int> Delays(const Bytes& gif) {
  std::vector<int> delays;
  for (const DecodedGif::Image& image : ReadGifWithGiflib(gif).images)
    delays.push_back(image.delay_cs);
  return delays;
}

class FrameJournalTest : public testing::Test {
 protected:
  Bytes Save(GifMaker& maker) {
    const fs::path path = dir_.path() / "out.gif";
    EXPECT_TRUE(maker.SaveGif(path.string())) << GbkToUtf8(maker.GetError());
    return ReadFile(path);
  }
  std::string Journal() const { return (dir_.path() / "frames.journal").string(); }
  TempFolder dir_;
};

TEST_F(FrameJournalTest, SavesTheSameBytesAsFramesKeptInMemory) {
  const std::vector<std::uint16_t> delays = {7, 250, 3, 120};
  for (const bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "optimised" : "exact layout");
    AnimationInfo info = Animation();
    info.Optimize = optimize;
    GifMaker inMemory;
    inMemory.Create(info);
    Record(inMemory, delays);
    GifMaker journalled;
    journalled.Create(info);
    ASSERT_TRUE(journalled.StartJournal(Journal()));
    Record(journalled, delays);
    EXPECT_EQ(journalled.FrameCount(), inMemory.FrameCount());
    const Bytes expected = Save(inMemory);
    EXPECT_EQ(Save(journalled), expected);
    EXPECT_EQ(Delays(expected), (std::vector<int>{7, 250, 3, 120}));

    GifMaker recovered;
    ASSERT_TRUE(recovered.OpenJournal(Journal()));
    EXPECT_EQ(Save(recovered), expected) << "every delay was recorded";
  }
}

// What a later start finds: every complete frame, a torn tail dropped, and 1 s for the frame
// whose delay was never recorded.
TEST_F(FrameJournalTest, ARecordingLeftBehindIsRecoveredUpToItsLastWholeFrame) {
  GifMaker recording;
  recording.Create(Animation());
  ASSERT_TRUE(recording.StartJournal(Journal()));
  Record(recording, {40, 60});
  const Bytes bmp = Bmp24(ScreenLikeImage(48, 32, 9));
  ASSERT_TRUE(recording.AddFrame(FrameInfo{}, std::nullopt, bmp));  // killed before its delay
  const std::uintmax_t whole = fs::file_size(Journal());

  const struct {
    const char* name;
    std::uintmax_t cut;  // bytes taken off the end
    std::vector<int> delays;
  } cases[] = {
      {"killed after the third frame", 0, {40, 60, 100}},
      {"killed in the middle of the third frame", 100, {40, 60}},
      {"killed one byte before the end", 1, {40, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(Journal(), dir_.path() / "copy.journal", fs::copy_options::overwrite_existing);
    fs::resize_file(dir_.path() / "copy.journal", whole - c.cut);
    GifMaker recovered;
    ASSERT_TRUE(recovered.OpenJournal((dir_.path() / "copy.journal").string()))
        << GbkToUtf8(recovered.GetError());
    const DecodedGif gif = ReadGifWithGiflib(Save(recovered));
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ((std::pair{gif.screen_width, gif.screen_height}), (std::pair{48, 32}));
    EXPECT_EQ(Delays(Save(recovered)), c.delays);
    EXPECT_EQ(gif.comments, std::vector<std::string>{Utf8ToGbk("屏幕录像")});
  }
}

// A recorder killed before its first frame left a journal with nothing to save; that is no
// damage: it opens, with no frame. No journal at all does not.
TEST_F(FrameJournalTest, AJournalWithoutAWholeFrameHoldsNoFrame) {
  GifMaker recording;
  recording.Create(Animation());
  ASSERT_TRUE(recording.StartJournal(Journal()));
  GifMaker recovered;
  ASSERT_TRUE(recovered.OpenJournal(Journal()));
  EXPECT_EQ(recovered.FrameCount(), 0);
  EXPECT_FALSE(recovered.SaveGif((dir_.path() / "out.gif").string()));
  EXPECT_FALSE(recovered.OpenJournal((dir_.path() / "missing.journal").string()));
}

// A frame that cannot be stored (here past a file-size limit) is refused with the reason, is
// not counted, and the frames stored before and after it are all saved.
TEST_F(FrameJournalTest, AFrameThatCannotBeStoredIsRefusedAndTheRestKept) {
  IgnoreFileSizeSignal();
  GifMaker recording;
  recording.Create(Animation());
  ASSERT_TRUE(recording.StartJournal(Journal()));
  Record(recording, {10});
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit tight{static_cast<rlim_t>(fs::file_size(Journal()) + 64), saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &tight);
  const Bytes bmp = Bmp24(NoiseImage(48, 32, 5));
  const bool added = recording.AddFrame(FrameInfo{}, std::nullopt, bmp);
  const std::string error = GbkToUtf8(recording.GetError());
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(added);
  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(recording.FrameCount(), 1);
  Record(recording, {20});
  EXPECT_EQ(Delays(Save(recording)), (std::vector<int>{10, 20}));

  GifMaker recovered;
  ASSERT_TRUE(recovered.OpenJournal(Journal()));
  EXPECT_EQ(recovered.FrameCount(), 2) << "the failed append left nothing in between";
}

// One record of a journal as the test finds it on disk: where it starts, its tag and size.
struct JournalRecord {
  std::size_t offset;
  char tag;
  std::size_t bytes;  // marker, tag, length, payload and checksum
};

constexpr std::size_t kMarkerBytes = 4;

std::vector<JournalRecord> RecordsOf(const Bytes& journal) {
  std::vector<JournalRecord> records;
  for (std::size_t at = 0; at + kMarkerBytes + 5 <= journal.size();) {
    const std::size_t length = journal[at + 5] | journal[at + 6] << 8 | journal[at + 7] << 16 |
                               static_cast<std::size_t>(journal[at + 8]) << 24;
    records.push_back(
        {at, static_cast<char>(journal[at + kMarkerBytes]), kMarkerBytes + 9 + length});
    at += records.back().bytes;
  }
  return records;
}

// The same journal in the first format: no marker in front of a record, "LUMORAJ1".
Bytes AsVersion1(const Bytes& journal) {
  Bytes old;
  for (const JournalRecord& record : RecordsOf(journal)) {
    Bytes body(journal.begin() + static_cast<std::ptrdiff_t>(record.offset + kMarkerBytes),
               journal.begin() + static_cast<std::ptrdiff_t>(record.offset + record.bytes - 4));
    if (record.tag == 'S') body[5 + 7] = '1';  // the magic's last letter, after tag and length
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    old.insert(old.end(), body.begin(), body.end());
    for (int shift = 0; shift < 32; shift += 8)
      old.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return old;
}

// Damage on the disk costs the records it hits and no more: the header (the settings are
// rebuilt, the picture as large as the frames), a frame in the middle (its delay goes with it),
// the bytes between two records. A journal of the first format is still read, up to its first
// damaged record.
TEST_F(FrameJournalTest, DamageCostsOnlyTheRecordsItHits) {
  const std::vector<std::uint16_t> delays = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  GifMaker recording;
  recording.Create(Animation());
  ASSERT_TRUE(recording.StartJournal(Journal()));
  Record(recording, delays);
  const Bytes whole = ReadFile(Journal());
  const std::vector<JournalRecord> records = RecordsOf(whole);
  std::vector<std::size_t> frames;  // offsets of the frame records
  for (const JournalRecord& record : records)
    if (record.tag == 'F') frames.push_back(record.offset);
  ASSERT_EQ(frames.size(), delays.size());
  // In the first format the fourth frame starts a marker earlier for every record before it.
  const std::size_t fourthInVersion1 =
      frames[3] - kMarkerBytes * static_cast<std::size_t>(std::count_if(
                                     records.begin(), records.end(),
                                     [&](const JournalRecord& r) { return r.offset < frames[3]; }));

  const auto flip = [](Bytes bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) bytes[i] ^= 0x5A;
    return bytes;
  };
  const std::vector<int> all(delays.begin(), delays.end());
  std::vector<int> withoutFourth = all;
  withoutFourth.erase(withoutFourth.begin() + 3);
  const struct {
    const char* name;
    Bytes journal;
    std::vector<int> delays;
    bool settingsKept;
  } cases[] = {
      {"the whole header", flip(whole, 0, records[0].bytes), all, false},
      {"40 bytes of the fourth frame", flip(whole, frames[3] + 30, 40), withoutFourth, true},
      {"the fourth frame's marker and length", flip(whole, frames[3], 9), withoutFourth, true},
      {"the first format, whole", AsVersion1(whole), all, true},
      {"the first format, the fourth frame damaged",
       flip(AsVersion1(whole), fourthInVersion1 + 30, 40),
       {11, 12, 13},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path damaged = dir_.path() / "damaged.journal";
    WriteFile(damaged, c.journal);
    GifMaker recovered;
    ASSERT_TRUE(recovered.OpenJournal(damaged.string())) << GbkToUtf8(recovered.GetError());
    EXPECT_EQ(recovered.FrameCount(), static_cast<std::int32_t>(c.delays.size()));
    const Bytes gif = Save(recovered);
    const DecodedGif decoded = ReadGifWithGiflib(gif);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ((std::pair{decoded.screen_width, decoded.screen_height}), (std::pair{48, 32}));
    EXPECT_EQ(Delays(gif), c.delays);
    EXPECT_EQ(decoded.comments.size(), c.settingsKept ? 1U : 0U);
  }
}

TEST_F(FrameJournalTest, AJournalWithNothingReadableIsRefused) {
  const fs::path noise = dir_.path() / "noise.journal";
  Bytes bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  WriteFile(noise, bytes);
  GifMaker recovered;
  EXPECT_FALSE(recovered.OpenJournal(noise.string()));
  EXPECT_EQ(ReadFile(noise), bytes) << "an unreadable journal is left as it was";
}

}  // namespace

// The journal's folder was deleted, or stopped taking frames: the journal goes on in a new file
// with every frame so far, and both the running save and a recovery from the new file hold the
// whole recording.
TEST_F(FrameJournalTest, AMovedJournalKeepsEveryFrameAndGoesOn) {
  for (const bool deleteFirst : {false, true}) {
    SCOPED_TRACE(deleteFirst ? "old file deleted" : "old file left");
    AnimationInfo info = Animation();
    info.Optimize = true;
    GifMaker inMemory;
    inMemory.Create(info);
    Record(inMemory, {9, 40});
    Record(inMemory, {12, 300});  // the same pictures as the journalled recording's
    const Bytes expected = Save(inMemory);
    EXPECT_EQ(Delays(expected), (std::vector<int>{9, 40, 12, 300}));

    GifMaker journalled;
    journalled.Create(info);
    ASSERT_TRUE(journalled.StartJournal(Journal()));
    Record(journalled, {9, 40});
    EXPECT_FALSE(journalled.JournalDeleted());
    if (deleteFirst) {
      fs::remove(Journal());
      EXPECT_TRUE(journalled.JournalDeleted());
    }
    const std::string moved = (dir_.path() / "moved.journal").string();
    ASSERT_TRUE(journalled.MoveJournal(moved)) << GbkToUtf8(journalled.GetError());
    EXPECT_FALSE(journalled.JournalDeleted());
    Record(journalled, {12, 300});
    EXPECT_EQ(Save(journalled), expected);

    GifMaker recovered;
    ASSERT_TRUE(recovered.OpenJournal(moved));
    EXPECT_EQ(Save(recovered), expected);
    fs::remove(Journal());
    fs::remove(moved);
  }
}

// A move that cannot be written (no such folder) changes nothing: the journal goes on in place.
TEST_F(FrameJournalTest, AFailedMoveLeavesTheJournalWhereItWas) {
  GifMaker journalled;
  journalled.Create(Animation());
  ASSERT_TRUE(journalled.StartJournal(Journal()));
  Record(journalled, {5, 6});
  const fs::path nowhere = dir_.path() / "missing" / "frames.journal";
  EXPECT_FALSE(journalled.MoveJournal(nowhere.string()));
  EXPECT_FALSE(GbkToUtf8(journalled.GetError()).empty());
  Record(journalled, {7});
  GifMaker recovered;
  ASSERT_TRUE(recovered.OpenJournal(Journal()));
  EXPECT_EQ(recovered.FrameCount(), 3);
  EXPECT_EQ(Delays(Save(recovered)), (std::vector<int>{5, 6, 7}));
}

// The journal has a fixed name in its folder: a link planted there (to a file of another user's)
// is refused, never written through, whether the journal starts or moves there.
TEST_F(FrameJournalTest, AJournalIsNeverWrittenThroughAPlantedLink) {
  const fs::path victim = dir_.path() / "victim";
  WriteFile(victim, {'k', 'e', 'p', 't'});
  fs::create_symlink(victim, Journal());
  GifMaker starting;
  starting.Create(Animation());
  EXPECT_FALSE(starting.StartJournal(Journal()));

  const fs::path planted = dir_.path() / "planted.journal";
  fs::create_symlink(victim, planted);
  GifMaker moving;
  moving.Create(Animation());
  ASSERT_TRUE(moving.StartJournal((dir_.path() / "first.journal").string()));
  Record(moving, {5});
  EXPECT_FALSE(moving.MoveJournal(planted.string()));
  EXPECT_EQ(ReadFile(victim), (Bytes{'k', 'e', 'p', 't'}));
}
