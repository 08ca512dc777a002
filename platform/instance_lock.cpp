// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/work_folder.h"

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// Only absolute folders count, so an empty or relative XDG variable falls through to the next
// choice: with runtimeDir and cacheHome empty and home "/h", the result is "/h/.cache/lumora/"
// plus the lock name.
fs::path InstanceLockPath(const std::string& display, const std::string& runtimeDir,
                          const std::string& cacheHome, const std::string& home) {
  const std::string name = "lumora-" + DisplayFolderName(display) + ".lock";
  if (fs::path(runtimeDir).is_absolute()) return fs::path(runtimeDir) / name;
  if (fs::path(cacheHome).is_absolute()) return fs::path(cacheHome) / "lumora" / name;
  if (!home.empty()) return fs::path(home) / ".cache" / "lumora" / name;
  return {};
}

fs::path CurrentInstanceLockPath() {
  std::string display = Environment("DISPLAY");
  // $WAYLAND_DISPLAY is used only when $DISPLAY is unset or empty.
  if (display.empty()) display = Environment("WAYLAND_DISPLAY");
  return InstanceLockPath(display, Environment("XDG_RUNTIME_DIR"), Environment("XDG_CACHE_HOME"),
                          Environment("HOME"));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::Result InstanceLock::TryAcquire(const fs::path& path) {
  if (path.empty()) return Result::kUnavailable;
  std::error_code error;
  // A failure here is ignored: the open below then fails and reports kUnavailable.
  fs::create_directories(path.parent_path(), error);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Result::kUnavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which may overwrite it; only EWOULDBLOCK means another holder,
    // and any other error counts as unavailable.
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? Result::kHeldElsewhere : Result::kUnavailable;
  }
  // An earlier descriptor is closed only once the new lock is held, so a failed attempt keeps the
  // old lock.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return Result::kAcquired;
}
