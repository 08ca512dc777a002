// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "lumora";

// A relative base folder is invalid and ignored, as the base-directory rules say.
fs::path BaseFolder(const std::string& xdg, const std::string& home, const char* homeRelative) {
  // An empty or relative variable falls through to the home-relative place: xdg "" with home
  // "/home/a" gives "/home/a/.local/state/" plus kFolderName.
  if (fs::path(xdg).is_absolute()) return fs::path(xdg) / kFolderName;
  if (!home.empty()) return fs::path(home) / homeRelative / kFolderName;
  // With neither available, an empty path results, which PairProblem reports as "no home folder".
  return {};
}

// Why the folder may not hold this user's files; empty when it may. Created when missing.
std::string FolderProblem(const fs::path& folder) {
  // The folder is created first, then checked; each failing step leaves errno set for the message.
  if (!MakePrivateFolders(folder)) return folder.string() + ": " + std::strerror(errno);
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0) return folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
  if (status.st_uid != ::geteuid()) return folder.string() + " is owned by another user";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return folder.string() + " is writable by other users";
  // A last proof that a file can actually be written there.
  if (!MakeWritableFolder(folder)) return folder.string() + ": " + std::strerror(errno);
  return {};
}

// The folder and its display folder, or why they cannot be used.
std::string PairProblem(const fs::path& base, const std::string& display) {
  if (base.empty()) return "no home folder";
  std::string problem = FolderProblem(base);
  // The display folder is checked only once the base has passed.
  if (problem.empty()) problem = FolderProblem(base / DisplayFolderName(display));
  return problem;
}

WorkFolder Pair(const fs::path& base, const std::string& display) {
  return {base.string(), (base / DisplayFolderName(display)).string(), {}, {}};
}

}  // namespace

std::string DisplayFolderName(const std::string& display) {
  std::string name = display.empty() ? std::string("none") : display;
  // Only a dot after the last colon is cut, so "host:10.0" gives "host:10"; "/tmp/x" gives
  // "_tmp_x".
  const std::size_t colon = name.rfind(':');
  if (colon != std::string::npos) {
    const std::size_t dot = name.find('.', colon);
    if (dot != std::string::npos) name.erase(dot);
  }
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

bool MakePrivateFolders(const fs::path& folder) {
  struct stat status;
  if (::stat(folder.c_str(), &status) == 0) {
    // An existing path counts only if it is a folder; otherwise errno is ENOTDIR.
    if (!S_ISDIR(status.st_mode)) errno = ENOTDIR;
    return S_ISDIR(status.st_mode);
  }
  const fs::path parent = folder.parent_path();
  // Parents are made first, recursively, stopping at the root or at the start of a relative path;
  // existing parents keep their modes.
  if (parent != folder && !parent.empty() && !MakePrivateFolders(parent)) return false;
  // EEXIST covers another process creating the same folder in between.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool MakeWritableFolder(const fs::path& folder, std::size_t bytes) {
  if (!MakePrivateFolders(folder)) return false;
  std::string name = (folder / ".lumora-probe-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::unlink(name.c_str());
  // Bytes, written through: an empty file still fits on a full file system.
  const std::vector<char> content(std::max<std::size_t>(bytes, 1), '.');
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = ::write(fd, content.data() + written, content.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  // Saved before close, so close cannot overwrite the write's error; success leaves errno at 0.
  const int error = errno;
  ::close(fd);
  errno = written == content.size() ? 0 : error;
  return written == content.size();
}

WorkFolder PrepareWorkFolder(const WorkFolderPlaces& places) {
  const fs::path state = places.workFolder.empty()
                             ? BaseFolder(places.xdgStateHome, places.home, ".local/state")
                             : fs::path(places.workFolder);
  const fs::path cache = BaseFolder(places.xdgCacheHome, places.home, ".cache");
  const std::string refusal = PairProblem(state, places.display);
  if (refusal.empty()) {
    WorkFolder folder = Pair(state, places.display);
    // The cache is filled in only when it is a different place from the state folder.
    if (!cache.empty() && cache != state)
      folder.cache = (cache / DisplayFolderName(places.display)).string();
    return folder;
  }
  // The fallback is the cache pair when usable, else the state pair as it stands; the refusal
  // still tells why the state folder was refused.
  WorkFolder folder =
      Pair(PairProblem(cache, places.display).empty() ? cache : state, places.display);
  folder.refusal = refusal;
  return folder;
}

WorkFolderPlaces CurrentWorkFolderPlaces(const std::string& display) {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    // An unset variable becomes an empty string, the same as one set empty.
    return std::string(value ? value : "");
  };
  return {variable("LUMORA_WORK_FOLDER"), variable("XDG_STATE_HOME"), variable("XDG_CACHE_HOME"),
          variable("HOME"), display};
}
