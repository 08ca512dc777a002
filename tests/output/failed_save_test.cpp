// SPDX-License-Identifier: GPL-3.0-or-later
// A save that fails — a full filesystem, a folder the user may not write, a folder where the
// file should be, a file-size limit — leaves the file it would have replaced byte for byte as it
// was, leaves no temporary file behind, and is reported as a failure (never a crash: the
// file-size signal is ignored). Each writer runs in a child process that takes on the fault.
// A save that succeeds keeps the mode and owner of the file it replaces, takes any name the
// file system does, and writes a pipe in place, refusing at once a pipe nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/atomic_file.h"
#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/rgb_image.h"
#include "output/avi/avi_writer.h"
#include "output/gif/gif_maker.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kWidth = 320, kHeight = 240;  // a noisy frame of this size encodes to > 64 KiB
const Bytes kOldFile = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// A 24-bit BMP of noise, so that no writer can squeeze it small.
Bytes NoisyBmp(unsigned seed) {
  std::mt19937 random(seed);
  RgbImage image{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 3)};
  std::generate(image.pixels.begin(), image.pixels.end(), [&] { return random() & 0xFF; });
  return EncodeBmp24(image);
}

enum class Fault { kFullFilesystem, kReadOnlyFolder, kTargetIsFolder, kFileSizeLimit };

struct Writer {
  const char* name;
  // Writes `target` from the pictures; true on success. Runs in the child.
  std::function<bool(const std::vector<std::string>& pictures, const std::string& target)> write;
};

const Writer kWriters[] = {
    {"GifMaker::SaveGif",
     [](const std::vector<std::string>& pictures, const std::string& target) {
       GifMaker maker;
       maker.Create(AnimationInfo{});
       for (const std::string& picture : pictures) {
         if (!maker.AddFrame(FrameInfo{}, picture, std::nullopt)) return false;
       }
       return maker.SaveGif(target);
     }},
    {"AviWriter",
     [](const std::vector<std::string>& pictures, const std::string& target) {
       return !AviWriter(target, pictures, 3, nullptr, false).failure;
     }},
    {"lumora-gif",
     [](const std::vector<std::string>& pictures, const std::string& target) {
       std::vector<std::string> words = {LUMORA_GIF_TOOL, "-o", target};
       words.insert(words.end(), pictures.begin(), pictures.end());
       std::vector<char*> argv;
       argv.reserve(words.size() + 1);
       for (std::string& word : words) argv.push_back(word.data());
       argv.push_back(nullptr);
       // Its messages are not what this test reads.
       freopen("/dev/null", "w", stderr);
       execv(argv[0], argv.data());
       return false;
     }},
};

// A writer that blocks is ended by this alarm, and the test sees a signal.
constexpr unsigned kHangLimit_s = 20;

// How the child process ended: its exit code, or none when a signal ended it.
std::optional<int> RunInChild(std::optional<Fault> fault, const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(kHangLimit_s);
    IgnoreFileSizeSignal();
    if (fault == Fault::kFileSizeLimit) {
      const rlimit limit{16384, 16384};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (fault == Fault::kReadOnlyFolder && geteuid() == 0 && setuid(kNobody) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class FailedSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    for (unsigned seed : {1u, 2u}) {
      const std::string path = inputs_.File("frame" + std::to_string(seed) + ".bmp");
      ASSERT_TRUE(WriteFileBytes(path, NoisyBmp(seed)));
      pictures_.push_back(path);
    }
    // The pictures must be readable by the unprivileged user of the read-only case.
    fs::permissions(inputs_.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }

  // The folder the save goes to, prepared for the fault; empty when the fault cannot be made
  // here (a filesystem that may not be mounted).
  std::optional<fs::path> PrepareFolder(Fault fault, const fs::path& folder) {
    fs::create_directory(folder);
    if (fault == Fault::kFullFilesystem) {
      if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return std::nullopt;
      mounted_.push_back(folder);
    }
    return folder;
  }

  void TearDown() override {
    for (const fs::path& folder : mounted_) umount(folder.c_str());
  }

  // A new, empty folder for one writer's output.
  fs::path NewFolder() {
    fs::path folder = outputs_.path() / ("case" + std::to_string(++cases_));
    fs::create_directory(folder);
    return folder;
  }

  TempFolder inputs_;
  TempFolder outputs_;
  std::vector<std::string> pictures_;
  std::vector<fs::path> mounted_;
  int cases_ = 0;
};

TEST_F(FailedSaveTest, TheOldFileSurvivesWholeAndNothingIsLeftBehind) {
  const struct {
    const char* name;
    Fault fault;
  } faults[] = {{"full filesystem", Fault::kFullFilesystem},
                {"read-only folder", Fault::kReadOnlyFolder},
                {"target is a folder", Fault::kTargetIsFolder},
                {"file-size limit", Fault::kFileSizeLimit}};
  int folderNumber = 0;
  for (const auto& f : faults) {
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(std::string(f.name) + ", " + writer.name);
      const std::optional<fs::path> folder =
          PrepareFolder(f.fault, outputs_.path() / std::to_string(++folderNumber));
      if (!folder) {
        ADD_FAILURE() << "cannot mount a small filesystem here (run as root)";
        continue;
      }
      const fs::path target = *folder / "clip.out";
      if (f.fault == Fault::kTargetIsFolder) {
        fs::create_directory(target);
      } else {
        ASSERT_TRUE(WriteFileBytes(target, kOldFile));
      }
      if (f.fault == Fault::kReadOnlyFolder) {
        fs::permissions(*folder, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
      }
      const std::set<std::string> before = Listing(*folder);

      const std::optional<int> exit =
          RunInChild(f.fault, [&] { return writer.write(pictures_, target.string()); });
      ASSERT_TRUE(exit.has_value()) << "the writer was killed by a signal";
      EXPECT_EQ(*exit, 1) << "the failure must be reported";

      EXPECT_EQ(Listing(*folder), before) << "a temporary or partial file was left";
      if (f.fault == Fault::kTargetIsFolder) {
        EXPECT_TRUE(fs::is_directory(target));
        EXPECT_TRUE(fs::is_empty(target));
      } else {
        EXPECT_EQ(ReadFileBytes(target), kOldFile) << "the old file changed";
      }
      fs::permissions(*folder, fs::perms::owner_all);
    }
  }
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Without a fault the same writers replace the old file, and leave nothing else. A private file
// stays private: the new file once took the umask's mode (0644) instead of the old one's.
TEST_F(FailedSaveTest, ASuccessfulSaveReplacesTheOldFileAndKeepsItsModeAndOwner) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = NewFolder();
    const fs::path target = folder / "clip.out";
    ASSERT_TRUE(WriteFileBytes(target, kOldFile));
    chmod(target.c_str(), 0600);
    // Root may hand the new file to the old one's owner.
    const bool givenAway = geteuid() == 0 && chown(target.c_str(), kNobody, kNobody) == 0;
    const std::optional<int> exit =
        RunInChild(std::nullopt, [&] { return writer.write(pictures_, target.string()); });
    EXPECT_EQ(exit, 0);
    EXPECT_GT(fs::file_size(target), 64u * 1024);
    EXPECT_EQ(Listing(folder), std::set<std::string>{"clip.out"});
    EXPECT_EQ(ModeOf(target), 0600u);
    struct stat status {};
    stat(target.c_str(), &status);
    EXPECT_EQ(status.st_uid, givenAway ? kNobody : geteuid());
  }
}

// The temporary name once added seven bytes to the target's, so names of 249 to 255 bytes
// failed with "File name too long".
TEST_F(FailedSaveTest, ANameAsLongAsTheFileSystemTakesIsSaved) {
  const std::string name = std::string(255 - 4, 'n') + ".out";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const fs::path folder = NewFolder();
    EXPECT_EQ(
        RunInChild(std::nullopt, [&] { return writer.write(pictures_, (folder / name).string()); }),
        0);
    EXPECT_EQ(Listing(folder), std::set<std::string>{name});
  }
}

// Everything a pipe's writer sends, until it closes its end. Before a writer has come, a
// pipe's read end polls neither readable nor hung up.
Bytes ReadUntilTheWriterLeaves(int fd) {
  Bytes got;
  std::uint8_t block[65536];
  pollfd wait{fd, POLLIN, 0};
  while (poll(&wait, 1, static_cast<int>(kHangLimit_s) * 1000) > 0) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n == 0) break;  // the writer has gone
    if (n > 0) got.insert(got.end(), block, block + n);
  }
  return got;
}

// A pipe nobody reads once blocked the save for good; one with a reader gets the whole file.
// The AVI writer goes back to its headers, which a pipe cannot: it is asked only to refuse.
TEST_F(FailedSaveTest, APipeIsWrittenInPlaceWhenSomebodyReadsIt) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const fs::path pipe = NewFolder() / "clip.out";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(RunInChild(std::nullopt, [&] { return writer.write(pictures_, pipe.string()); }), 1)
        << "without a reader the save must fail at once";
    if (std::string(writer.name) == "AviWriter") continue;

    // The reader, there before the writer comes (as `cat pipe > copy &` would be).
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t child = fork();
    if (child == 0) {
      alarm(kHangLimit_s);
      _exit(writer.write(pictures_, pipe.string()) ? 0 : 1);
    }
    const Bytes written = ReadUntilTheWriterLeaves(reader);
    close(reader);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(written.size(), 64u * 1024);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 6), "GIF89a");
    EXPECT_TRUE(fs::is_fifo(pipe));
  }
}

}  // namespace
