// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings found again at a start: a recording that went on in a second folder (the work
// folder stopped taking frames) is found once, with its frames in the order they were stored.
#include "capture/recording_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "imaging/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One recording folder as a test lays it out: AVI frames (name, recorded time) or a journal,
// and the folder it continues (an index into the case's folders; -1 for none, -2 for a folder
// that no longer exists).
struct FolderLayout {
  bool inCache;
  std::vector<std::pair<std::string, std::int64_t>> aviFrames;
  bool journal;
  int continues;
};

struct FoundCase {
  const char* name;
  std::vector<FolderLayout> folders;
  // Each recording found: the indices of its folders, in order.
  std::vector<std::vector<int>> recordings;
  std::vector<std::vector<std::string>> frameNames;  // AVI frames of each, in order
  std::vector<int> journalFolder;                    // folder whose journal is used; -1 for AVI
};

class FoundRecordings : public testing::TestWithParam<FoundCase> {};

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST_P(FoundRecordings, EachRecordingOnceWithItsFoldersInOrder) {
  const FoundCase& c = GetParam();
  TempFolder root;
  const std::string work = root.File("work");
  const std::string cache = root.File("cache");
  fs::create_directories(work);
  fs::create_directories(cache);
  std::vector<std::string> made;
  for (const FolderLayout& layout : c.folders) {
    const std::string continues = layout.continues >= 0    ? made[layout.continues]
                                  : layout.continues == -2 ? root.File("gone/recording-x")
                                                           : std::string();
    const std::string folder = CreateRecordingFolder(layout.inCache ? cache : work, continues);
    ASSERT_FALSE(folder.empty());
    for (const auto& [name, recorded_us] : layout.aviFrames) {
      ASSERT_EQ(StoreAviFrame(folder, name, {'B', 'M'}, recorded_us), std::nullopt);
    }
    if (layout.journal) WriteText(fs::path(folder) / kGifJournal, "journal");
    made.push_back(folder);
  }
  LetGoOfRecordingFolders(made);  // as the end of the recording's process does

  const std::vector<UnsavedRecording> found = FindUnsavedRecordings({work, cache});
  ASSERT_EQ(found.size(), c.recordings.size());
  for (std::size_t i = 0; i < c.recordings.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> folders;
    for (const int index : c.recordings[i]) folders.push_back(made[index]);
    // Recordings made within one clock tick have no order among them.
    const auto recording = std::find_if(found.begin(), found.end(), [&](const auto& r) {
      return r.folders.back() == folders.back();
    });
    ASSERT_NE(recording, found.end());
    EXPECT_EQ(recording->folders, folders);
    std::vector<std::string> frames;
    for (const std::string& path : recording->aviFrames)
      frames.push_back(fs::path(path).filename().string());
    EXPECT_EQ(frames, c.frameNames[i]);
    const std::string journal =
        c.journalFolder[i] < 0 ? "" : made[c.journalFolder[i]] + "/" + kGifJournal;
    EXPECT_EQ(recording->gifJournal, journal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FoundRecordings,
    testing::Values(FoundCase{"AviGoesOnInTheCache",
                              {{false, {{"Temp1.bmp", 100}, {"Temp2.bmp", 200}}, false, -1},
                               {true, {{"Temp4.bmp", 400}}, false, 0}},
                              {{0, 1}},
                              {{"Temp1.bmp", "Temp2.bmp", "Temp4.bmp"}},
                              {-1}},
                    FoundCase{"GifJournalMovedWhole",
                              {{false, {}, true, -1}, {true, {}, true, 0}},
                              {{0, 1}},
                              {{}},
                              {1}},
                    FoundCase{"ContinuedFolderGone",
                              {{true, {{"Temp7.bmp", 700}}, false, -2}},
                              {{0}},
                              {{"Temp7.bmp"}},
                              {-1}},
                    FoundCase{"UnrelatedRecordingsStayApart",
                              {{false, {{"Temp1.bmp", 1}}, false, -1}, {true, {}, true, -1}},
                              {{0}, {1}},
                              {{"Temp1.bmp"}, {}},
                              {-1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The AVI recording's length is the recorded time of its last stored frame, in the last folder.
TEST(FoundRecordingsTime, ComesFromTheLastFolder) {
  TempFolder root;
  const std::string first = CreateRecordingFolder(root.path().string());
  ASSERT_EQ(StoreAviFrame(first, "Temp1.bmp", {'B', 'M'}, 1'000'000), std::nullopt);
  const std::string second = CreateRecordingFolder(root.path().string(), first);
  ASSERT_EQ(StoreAviFrame(second, "Temp2.bmp", {'B', 'M'}, 2'500'000), std::nullopt);
  LetGoOfRecordingFolders({first, second});
  const std::vector<UnsavedRecording> found = FindUnsavedRecordings({root.path().string()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].aviRecorded_us, 2'500'000);
}

// A recording saved whole is not offered again, also when its save was followed by a kill, and
// is let go; a frame after the save takes the mark back. Each recording found knows its start
// from its first folder's name.
TEST(FoundRecordings, SkipTheSavedOnesAndKnowTheirStart) {
  TempFolder root;
  const std::string work = root.path().string();
  const std::string saved = CreateRecordingFolder(work);
  const std::string savedThenRecorded = CreateRecordingFolder(work);
  const std::string continued = CreateRecordingFolder(work, savedThenRecorded);
  for (const std::string& folder : {saved, continued})
    ASSERT_EQ(StoreAviFrame(folder, "Temp1.bmp", {'B', 'M'}, 1'000), std::nullopt);
  ASSERT_TRUE(MarkRecordingSaved(saved, true));
  ASSERT_TRUE(MarkRecordingSaved(continued, true));
  ASSERT_TRUE(MarkRecordingSaved(continued, false));
  LetGoOfRecordingFolders({saved, savedThenRecorded, continued});

  const std::vector<UnsavedRecording> found = FindUnsavedRecordings({work});
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].folders, (std::vector<std::string>{savedThenRecorded, continued}));
  EXPECT_FALSE(fs::exists(saved));
  // "recording-YYYYMMDD-HHMMSS-XXXXXX": the first folder's stamp is the recording's start.
  const std::string name = fs::path(savedThenRecorded).filename().string();
  EXPECT_EQ(found[0].started, name.substr(std::string("recording-").size(), 15));
  const std::string& started = found[0].started;
  EXPECT_TRUE(started.size() == 15 && started[8] == '-' &&
              std::count_if(started.begin(), started.end(), ::isdigit) == 14)
      << started;
}

// An MP4 or WebM recording is its work file: found by it, and kept although it lists no frames.
TEST(FoundVideoRecordings, AreTheirWorkFiles) {
  for (const char* workFile : {kMp4WorkFile, kWebMWorkFile}) {
    SCOPED_TRACE(workFile);
    TempFolder root;
    const std::string work = root.File("work");
    fs::create_directories(work);
    const std::string video = CreateRecordingFolder(work);
    const std::string empty = CreateRecordingFolder(work);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(empty.empty());
    WriteText(fs::path(video) / workFile, "fragments");
    LetGoOfRecordingFolders({video, empty});

    const std::vector<UnsavedRecording> found = FindUnsavedRecordings({work});
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].folders, std::vector<std::string>{video});
    EXPECT_EQ(found[0].videoFile, video + "/" + workFile);
    EXPECT_EQ(found[0].gifJournal, "");
    EXPECT_TRUE(found[0].aviFrames.empty());
    EXPECT_FALSE(fs::exists(empty)) << "a folder with nothing in it is let go";
  }
}

// A recording that a process still records into, this one or another recorder beside it, is
// neither offered nor deleted, even before its first frame; once that process is done with it,
// it is offered.
TEST(FoundRecordings, PassOverTheOnesStillBeingRecorded) {
  TempFolder root;
  const std::string work = root.path().string();
  const std::string recording = CreateRecordingFolder(work);
  const std::string starting = CreateRecordingFolder(work);
  ASSERT_EQ(StoreAviFrame(recording, "Temp1.bmp", {'B', 'M'}, 1'000), std::nullopt);

  EXPECT_TRUE(FindUnsavedRecordings({work}).empty());
  EXPECT_TRUE(fs::exists(starting)) << "an empty folder in use is not deleted";

  LetGoOfRecordingFolders({recording});
  const std::vector<UnsavedRecording> found = FindUnsavedRecordings({work});
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].folders, std::vector<std::string>{recording});
  EXPECT_TRUE(fs::exists(starting));
}

// A damaged or planted frame list names paths outside the folder, links and one file many
// times: only the folder's own frame files are offered, each once, so a recovery never writes
// more frames than are on disk nor reads a file that is not the recording's.
TEST(FoundRecordings, OfferOnlyTheFoldersOwnFrameFilesEachOnce) {
  TempFolder root;
  const std::string work = root.File("work");
  fs::create_directories(work);
  const fs::path outside = root.path() / "outside.bmp";
  WriteText(outside, "BM");
  const std::string folder = CreateRecordingFolder(work);
  ASSERT_EQ(StoreAviFrame(folder, "Temp1.bmp", {'B', 'M'}, 1'000), std::nullopt);
  ASSERT_EQ(StoreAviFrame(folder, "Temp2.bmp", {'B', 'M'}, 2'000), std::nullopt);
  fs::create_symlink(outside, fs::path(folder) / "Temp3.bmp");
  std::string lines = outside.string() + "\t3000\n../outside.bmp\t4000\nTemp3.bmp\t5000\n";
  for (int i = 0; i < 1000; ++i) lines += "Temp1.bmp\t6000\n";
  WriteText(fs::path(folder) / kAviFrameList, lines + ".\t7000\n..\t8000\n");
  LetGoOfRecordingFolders({folder});

  const std::vector<UnsavedRecording> found = FindUnsavedRecordings({work});
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].aviFrames,
            (std::vector<std::string>{folder + "/Temp1.bmp", folder + "/Temp2.bmp"}));
}

// A save killed as it wrote left its temporary file beside the target: the next look for
// recordings removes it, through the note the save left in the recording's folder. A temporary
// file still being written, a link of the same name and files of other names stay.
TEST(FoundRecordings, RemoveTheTemporaryFilesOfKilledSaves) {
  TempFolder root;
  const std::string work = root.File("work");
  const std::string target = root.File("videos");
  fs::create_directories(work);
  fs::create_directories(target);
  const std::string folder = CreateRecordingFolder(work);
  ASSERT_EQ(StoreAviFrame(folder, "Temp1.bmp", {'B', 'M'}, 1'000), std::nullopt);
  ASSERT_TRUE(NoteSaveTarget(folder, target + "/clip.avi"));
  const pid_t writer = fork();
  if (writer == 0) {
    AtomicFile killed;
    if (killed.Create(target + "/clip.avi")) [[maybe_unused]]
      const ssize_t written = ::write(killed.fd(), "part", 4);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  AtomicFile live;
  ASSERT_TRUE(live.Create(target + "/other.avi"));
  fs::create_symlink(root.File("victim"), fs::path(target) / ".lumora-link00");
  WriteText(fs::path(target) / ".lumora-probe-abcdef", "probe");
  WriteText(fs::path(target) / "kept.avi", "kept");
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(target)) before.push_back(entry.path().string());
  ASSERT_EQ(before.size(), 5U) << "one file the killed save left, one being written, three others";
  LetGoOfRecordingFolders({folder});

  ASSERT_EQ(FindUnsavedRecordings({work}).size(), 1U);
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(target))
    after.insert(entry.path().filename().string());
  ASSERT_EQ(after.size(), 4U);
  for (const char* other : {".lumora-link00", ".lumora-probe-abcdef", "kept.avi"})
    EXPECT_EQ(after.erase(other), 1U) << other;
  // The name left is the live save's, random: it may sort anywhere among the others.
  ASSERT_EQ(after.size(), 1U);
  const std::string& liveName = *after.begin();
  EXPECT_TRUE(liveName.starts_with(".lumora-") && liveName.size() == 14) << "the live one stays";
  EXPECT_TRUE(live.Commit());
  EXPECT_TRUE(fs::exists(fs::path(target) / "other.avi"));
}

// A recording nothing can be read from is set aside, not deleted: moved into "damaged" beside
// it, found no more, and removed a week later.
TEST(FoundRecordings, DamagedOnesAreSetAsideForAWeek) {
  TempFolder root;
  const std::string work = root.File("work");
  fs::create_directories(work);
  const std::string first = CreateRecordingFolder(work);
  const std::string second = CreateRecordingFolder(work, first);
  WriteText(fs::path(second) / kGifJournal, "noise");
  LetGoOfRecordingFolders({first, second});
  ASSERT_EQ(FindUnsavedRecordings({work}).size(), 1U);

  ASSERT_TRUE(SetAsideDamagedRecording({first, second}));
  const fs::path damaged = fs::path(work) / kDamagedFolder;
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(damaged / fs::path(second).filename() / kGifJournal));
  EXPECT_EQ(fs::status(damaged).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(FindUnsavedRecordings({work}).empty());
  EXPECT_TRUE(fs::exists(damaged / fs::path(first).filename())) << "kept within the week";

  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(damaged / fs::path(first).filename(),
                      now - kDamagedKeptFor - std::chrono::hours(1));
  fs::last_write_time(damaged / fs::path(second).filename(),
                      now - kDamagedKeptFor + std::chrono::hours(1));
  EXPECT_TRUE(FindUnsavedRecordings({work}).empty());
  EXPECT_FALSE(fs::exists(damaged / fs::path(first).filename()));
  EXPECT_TRUE(fs::exists(damaged / fs::path(second).filename()));
}

// The files of a recording folder have names anyone can foresee once the folder is known: a
// link planted at one is never written through.
TEST(RecordingFolder, NoPlantedLinkIsFollowed) {
  TempFolder root;
  const fs::path victim = root.path() / "victim";
  WriteText(victim, "kept");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string folder = CreateRecordingFolder(root.path().string());
  ASSERT_FALSE(folder.empty());
  for (const char* name : {"Temp1.bmp", kAviFrameList, kSavedMarker}) {
    fs::create_symlink(victim, fs::path(folder) / name);
  }
  EXPECT_NE(StoreAviFrame(folder, "Temp1.bmp", {'B', 'M'}, 1000), std::nullopt);
  fs::remove(fs::path(folder) / "Temp1.bmp");
  EXPECT_NE(StoreAviFrame(folder, "Temp2.bmp", {'B', 'M'}, 2000), std::nullopt)
      << "the list is a link";
  EXPECT_FALSE(MarkRecordingSaved(folder, true));
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  RemoveRecordingFolders({folder});
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
