// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// ":0.0" → ":0", "host:1.2" → "host:1"; a '/' (a socket path) cannot be part of a file name.
std::string DisplayKey(const std::string& display) {
  std::string key = display.empty() ? std::string("none") : display;
  const std::size_t colon = key.rfind(':');
  if (colon != std::string::npos) {
    const std::size_t dot = key.find('.', colon);
    if (dot != std::string::npos) key.erase(dot);
  }
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  return key;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

fs::path InstanceLockPath(const std::string& display, const std::string& runtimeDir,
                          const std::string& cacheHome, const std::string& home) {
  const std::string name = "lumora-" + DisplayKey(display) + ".lock";
  if (fs::path(runtimeDir).is_absolute()) return fs::path(runtimeDir) / name;
  if (fs::path(cacheHome).is_absolute()) return fs::path(cacheHome) / "lumora" / name;
  if (!home.empty()) return fs::path(home) / ".cache" / "lumora" / name;
  return {};
}

fs::path CurrentInstanceLockPath() {
  std::string display = Environment("DISPLAY");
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
  fs::create_directories(path.parent_path(), error);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Result::kUnavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? Result::kHeldElsewhere : Result::kUnavailable;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return Result::kAcquired;
}
