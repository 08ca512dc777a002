// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/shell/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The places of a user whose home and base folders lie in `root`.
WorkFolderPlaces Places(const fs::path& root, const std::string& display = ":0") {
  return {"", (root / "state").string(), (root / "cache").string(), (root / "home").string(),
          display};
}

TEST(WorkFolder, IsTheUsersStateFolderWithAFolderPerDisplay) {
  TempFolder root;
  const WorkFolder folder = PrepareWorkFolder(Places(root.path(), ":1.0"));
  EXPECT_EQ(folder.settings, (root.path() / "state" / "lumora").string());
  EXPECT_EQ(folder.recordings, (root.path() / "state" / "lumora" / ":1").string());
  EXPECT_EQ(folder.cache, (root.path() / "cache" / "lumora" / ":1").string());
  EXPECT_EQ(folder.refusal, "");
  // Each folder made is the user's alone, the missing base folder too.
  for (const fs::path& made :
       {root.path() / "state", fs::path(folder.settings), fs::path(folder.recordings)}) {
    EXPECT_EQ(ModeOf(made), 0700u) << made;
  }
  // Nothing else: no cache folder, no probe left behind.
  EXPECT_FALSE(fs::exists(root.path() / "cache"));
  EXPECT_TRUE(fs::is_empty(folder.recordings));
}

TEST(WorkFolder, TwoDisplaysKeepApart) {
  TempFolder root;
  EXPECT_NE(PrepareWorkFolder(Places(root.path(), ":0")).recordings,
            PrepareWorkFolder(Places(root.path(), "wayland-0")).recordings);
}

TEST(WorkFolder, WithoutStateHomeItIsInTheHomeFolder) {
  TempFolder root;
  for (const std::string& xdg : {std::string(), std::string("relative/state")}) {
    SCOPED_TRACE(xdg);
    WorkFolderPlaces places = Places(root.path());
    places.xdgStateHome = xdg;
    EXPECT_EQ(PrepareWorkFolder(places).settings,
              (root.path() / "home" / ".local" / "state" / "lumora").string());
  }
}

TEST(WorkFolder, TheOverrideReplacesTheStateFolder) {
  TempFolder root;
  WorkFolderPlaces places = Places(root.path(), "wayland-1");
  places.workFolder = (root.path() / "portable").string();
  const WorkFolder folder = PrepareWorkFolder(places);
  EXPECT_EQ(folder.settings, places.workFolder);
  EXPECT_EQ(folder.recordings, (root.path() / "portable" / "wayland-1").string());
  EXPECT_FALSE(fs::exists(root.path() / "state"));
}

TEST(WorkFolder, AnExistingFolderIsKeptWithItsFiles) {
  TempFolder root;
  const fs::path recordings = root.path() / "state" / "lumora" / ":0";
  fs::create_directories(recordings);
  fs::permissions(root.path() / "state" / "lumora", fs::perms::owner_all);
  fs::permissions(recordings, fs::perms::owner_all);
  WriteBytes(recordings / "Temp1.bmp", "BM");
  EXPECT_EQ(PrepareWorkFolder(Places(root.path())).recordings, recordings.string());
  EXPECT_EQ(ReadBytes(recordings / "Temp1.bmp"), "BM");
}

// A folder another user could plant files or links in, or that is no folder at all, is refused
// with the reason, and the same pair in the cache folder is used.
TEST(WorkFolder, AFolderNotTheUsersOwnIsRefused) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& folder);
    const char* reason;
  } cases[] = {
      {"writable by others", [](const fs::path& f) { ::chmod(f.c_str(), 0777); },
       "is writable by other users"},
      {"writable by the group", [](const fs::path& f) { ::chmod(f.c_str(), 0770); },
       "is writable by other users"},
      {"owned by another user",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0); },
       "is owned by another user"},
      {"a file in its place",
       [](const fs::path& f) {
         fs::remove_all(f);
         WriteBytes(f, "not a folder");
       },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "owned by another user" && ::geteuid() != 0) {
      std::puts("owned by another user: skipped, needs root to give the folder away");
      continue;
    }
    for (const bool displayFolder : {false, true}) {
      TempFolder root;
      const fs::path base = root.path() / "state" / "lumora";
      const fs::path spoilt = displayFolder ? base / ":0" : base;
      fs::create_directories(base / ":0");
      fs::permissions(base, fs::perms::owner_all);
      fs::permissions(base / ":0", fs::perms::owner_all);
      c.spoil(spoilt);
      const WorkFolder folder = PrepareWorkFolder(Places(root.path()));
      EXPECT_EQ(folder.settings, (root.path() / "cache" / "lumora").string());
      EXPECT_EQ(folder.recordings, (root.path() / "cache" / "lumora" / ":0").string());
      EXPECT_EQ(folder.cache, "");
      EXPECT_NE(folder.refusal.find(spoilt.string()), std::string::npos) << folder.refusal;
      EXPECT_NE(folder.refusal.find(c.reason), std::string::npos) << folder.refusal;
      EXPECT_EQ(ModeOf(folder.recordings), 0700u);
      // Nothing was written into the refused folder.
      if (fs::is_directory(spoilt)) {
        const auto entries = std::distance(fs::directory_iterator(spoilt), {});
        EXPECT_EQ(entries, displayFolder ? 0 : 1);
      }
    }
  }
}

TEST(WorkFolder, DisplayFolderNames) {
  const struct {
    const char* display;
    const char* folder;
  } cases[] = {{":0", ":0"},           {":0.0", ":0"},
               {"host:1.2", "host:1"}, {"wayland-0", "wayland-0"},
               {"", "none"},           {"/run/user/1000/wayland-1", "_run_user_1000_wayland-1"}};
  for (const auto& c : cases) EXPECT_EQ(DisplayFolderName(c.display), c.folder) << c.display;
}

// The proof that a folder takes writes once had a name anyone could foresee, and followed a
// link planted there: it truncated the file the link pointed at.
TEST(WorkFolder, TheWriteProofFollowsNoPlantedLink) {
  TempFolder root;
  const fs::path victim = root.path() / "victim";
  WriteBytes(victim, "kept");
  ::chmod(victim.c_str(), 0600);
  const fs::path folder = root.path() / "work";
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / (".lumora-probe-" + std::to_string(::getpid())));
  EXPECT_TRUE(MakeWritableFolder(folder, 4096));
  EXPECT_EQ(ReadBytes(victim), "kept");
  EXPECT_EQ(ModeOf(victim), 0600u);
  // Only the planted link is left: the proof removed its own file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
