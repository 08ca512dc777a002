// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/recording_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "imaging/atomic_file.h"
#include "imaging/file_bytes.h"
#include "platform/work_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderPrefix = "recording-";
// Appends one whole line in a single write, so a kill leaves either the line or a torn tail
// that the reader drops.
bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  errno = error;
  return written == static_cast<ssize_t>(line.size()) && closed;
}

// The frame could not be kept in the file at `path`, for the reason errno gives.
Failure CannotStoreIn(const std::string& path) {
  return {Failure::What::kStoreFrame, path + ": " + std::strerror(errno)};
}
// The recording folders this process still writes, each held open under an flock, so that a
// recorder starting on the same display does not take them for leftovers. The kernel drops the
// locks with the process, however it ends.
std::map<std::string, int>& HeldFolders() {
  static std::map<std::string, int> held;
  return held;
}
std::mutex heldFoldersLock;

bool HoldFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  const std::lock_guard guard(heldFoldersLock);
  HeldFolders()[folder] = fd;
  return true;
}

void LetGoOfFolder(const std::string& folder) {
  const std::lock_guard guard(heldFoldersLock);
  const auto held = HeldFolders().find(folder);
  if (held == HeldFolders().end()) return;
  ::close(held->second);
  HeldFolders().erase(held);
}

// Whether a recorder (this one or another) still writes the recording in the folder.
bool InUse(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The folder whose recording `folder` continues; empty when it started the recording.
fs::path ContinuedFolder(const fs::path& folder) {
  std::ifstream file(folder / kContinuedFolder);
  std::string line;
  return std::getline(file, line) && !file.eof() ? fs::path(line) : fs::path();
}

// Whether a listed name is a file of the folder itself: a damaged or planted list may name
// any path ("/etc/passwd", "../x"), which is no frame of the recording.
bool NamesAFileOfTheFolder(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Adds the frames listed in an AVI recording folder that are still there, each once: a list
// that names one file again and again holds that frame once.
void ReadAviFrameList(const fs::path& folder, UnsavedRecording& recording) {
  std::ifstream list(folder / kAviFrameList);
  std::set<std::string> listed;
  std::string line;
  // Only whole lines count: a kill may have cut the last one.
  while (std::getline(list, line) && !list.eof()) {
    std::istringstream fields(line);
    std::string name;
    std::int64_t recorded_us = 0;
    if (!(fields >> name >> recorded_us)) break;
    const fs::path frame = folder / name;
    std::error_code error;
    if (!NamesAFileOfTheFolder(name) || !fs::is_regular_file(fs::symlink_status(frame, error)) ||
        !listed.insert(name).second)
      continue;
    recording.aviFrames.push_back(frame.string());
    recording.aviRecorded_us = recorded_us;
  }
}

constexpr std::size_t kStampLength = sizeof "YYYYMMDD-HHMMSS" - 1;

// The local time of now as "YYYYMMDD-HHMMSS".
std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[kStampLength + 1];
  return std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) != 0 ? stamp : "";
}

// The start written into a recording folder's name; empty for a name without one.
std::string StartOfName(const std::string& name) {
  const std::string stamp = name.substr(std::strlen(kFolderPrefix), kStampLength);
  const bool wellFormed = stamp.size() == kStampLength && stamp[8] == '-' &&
                          std::all_of(stamp.begin(), stamp.end(),
                                      [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  return wellFormed ? stamp : std::string();
}

// Removes the temporary files that saves of the recording in `folder`, killed as they wrote,
// left in the folders it noted.
void RemoveTemporaryFilesOfKilledSaves(const fs::path& folder) {
  std::ifstream targets(folder / kSaveTargets);
  std::set<std::string> swept;
  std::string line;
  while (std::getline(targets, line) && !targets.eof()) {
    if (swept.insert(line).second) RemoveLeftTemporaryFiles(line);
  }
}

// Removes the damaged recordings set aside in the work folder longer ago than they are kept.
void RemoveOldDamagedRecordings(const std::string& workFolder) {
  std::error_code error;
  const auto keptSince = fs::file_time_type::clock::now() - kDamagedKeptFor;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(workFolder) / kDamagedFolder, error)) {
    std::error_code ignored;
    if (entry.last_write_time(ignored) < keptSince) fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

std::string CreateRecordingFolder(const std::string& workFolder, const std::string& continues) {
  std::string pattern = workFolder + "/" + kFolderPrefix + LocalTimeStamp() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  if (!HoldFolder(pattern) ||
      (!continues.empty() && !AppendLine(pattern + "/" + kContinuedFolder, continues + "\n"))) {
    RemoveRecordingFolders({pattern});
    return {};
  }
  return pattern;
}

bool KeepRecordingFolder(const std::string& folder) {
  std::error_code ignored;
  if (fs::is_directory(folder, ignored)) return true;
  if (!MakePrivateFolders(folder)) return false;
  // The lock went with the folder deleted: the new one is held in its place.
  LetGoOfFolder(folder);
  return HoldFolder(folder);
}

std::optional<Failure> StoreAviFrame(const std::string& folder, const std::string& fileName,
                                     const std::vector<std::uint8_t>& bmp,
                                     std::int64_t recorded_us) {
  KeepRecordingFolder(folder);
  const std::string path = folder + "/" + fileName;
  if (!CreateFileBytes(path, bmp)) {
    Failure failure = CannotStoreIn(path);
    std::remove(path.c_str());
    return failure;
  }
  const std::string list = folder + "/" + kAviFrameList;
  if (!AppendLine(list, fileName + "\t" + std::to_string(recorded_us) + "\n")) {
    Failure failure = CannotStoreIn(list);
    std::remove(path.c_str());
    return failure;
  }
  return std::nullopt;
}

bool NoteSaveTarget(const std::string& folder, const std::string& target) {
  std::error_code error;
  const fs::path written = fs::absolute(fs::path(target), error).parent_path();
  if (error) return false;
  return AppendLine(folder + "/" + kSaveTargets, written.string() + "\n");
}

bool MarkRecordingSaved(const std::string& folder, bool saved) {
  const std::string marker = folder + "/" + kSavedMarker;
  if (saved) return WriteFileBytes(marker, {});
  std::error_code error;
  fs::remove(marker, error);
  return !error;
}

std::vector<UnsavedRecording> FindUnsavedRecordings(const std::vector<std::string>& workFolders) {
  std::set<fs::path> folders;
  std::error_code error;
  for (const std::string& workFolder : workFolders) {
    RemoveOldDamagedRecordings(workFolder);
    for (const fs::directory_entry& entry : fs::directory_iterator(workFolder, error)) {
      if (entry.is_directory() && entry.path().filename().string().starts_with(kFolderPrefix) &&
          !InUse(entry.path()))
        folders.insert(entry.path());
    }
  }
  std::set<fs::path> continued;
  for (const fs::path& folder : folders) {
    const fs::path before = ContinuedFolder(folder);
    if (folders.contains(before)) continued.insert(before);
  }
  std::vector<std::pair<fs::file_time_type, UnsavedRecording>> found;
  for (const fs::path& last : folders) {
    if (continued.contains(last)) continue;  // found with the folder that took it on
    std::vector<fs::path> chain{last};
    for (fs::path before = ContinuedFolder(last);
         folders.contains(before) && std::find(chain.begin(), chain.end(), before) == chain.end();
         before = ContinuedFolder(before)) {
      chain.insert(chain.begin(), before);
    }
    UnsavedRecording recording;
    for (const fs::path& folder : chain) {
      recording.folders.push_back(folder.string());
      RemoveTemporaryFilesOfKilledSaves(folder);
    }
    // Only a marker the recorder wrote counts: a link planted there is no marker.
    if (fs::is_regular_file(fs::symlink_status(last / kSavedMarker, error))) {
      RemoveRecordingFolders(recording.folders);  // saved whole: nothing to offer
      continue;
    }
    recording.started = StartOfName(chain.front().filename().string());
    for (const fs::path& folder : chain) {
      if (fs::exists(folder / kGifJournal)) recording.gifJournal = (folder / kGifJournal).string();
    }
    for (const char* video : {kMp4WorkFile, kWebMWorkFile}) {
      if (recording.gifJournal.empty() && fs::exists(last / video, error))
        recording.videoFile = (last / video).string();
    }
    if (recording.gifJournal.empty() && recording.videoFile.empty()) {
      for (const fs::path& folder : chain) ReadAviFrameList(folder, recording);
      if (recording.aviFrames.empty()) {
        RemoveRecordingFolders(recording.folders);  // nothing in it worth keeping
        continue;
      }
    }
    found.emplace_back(fs::last_write_time(last, error), std::move(recording));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UnsavedRecording> recordings;
  recordings.reserve(found.size());
  for (auto& [time, recording] : found) recordings.push_back(std::move(recording));
  return recordings;
}

bool SetAsideDamagedRecording(const std::vector<std::string>& folders) {
  bool moved = true;
  for (const std::string& folder : folders) {
    const fs::path from(folder);
    const fs::path damaged = from.parent_path() / kDamagedFolder;
    std::error_code error;
    // Made as the work folder is: the user's own, 0700; a link planted at its name is no folder.
    if ((::mkdir(damaged.c_str(), 0700) != 0 && errno != EEXIST) ||
        !fs::is_directory(fs::symlink_status(damaged, error))) {
      moved = false;
      continue;
    }
    const fs::path to = damaged / from.filename();
    fs::rename(from, to, error);
    if (error) {
      moved = false;
      continue;
    }
    // A rename keeps the folder's time: the week it is kept counts from now.
    fs::last_write_time(to, fs::file_time_type::clock::now(), error);
    LetGoOfFolder(folder);
  }
  return moved;
}

void LetGoOfRecordingFolders(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) LetGoOfFolder(folder);
}

void RemoveRecordingFolders(const std::vector<std::string>& folders) {
  std::error_code ignored;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    fs::remove_all(folder, ignored);
    LetGoOfFolder(folder);
  }
}
