// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <string>

// Where the one-recorder-per-display lock lives: "lumora-<display>.lock" in $XDG_RUNTIME_DIR, or
// in "<cache>/lumora" when there is no runtime folder. `display` is $DISPLAY (or
// $WAYLAND_DISPLAY); the screen number of an X display name is left out, so ":0" and ":0.0"
// share one lock. Empty when neither folder is known.
std::filesystem::path InstanceLockPath(const std::string& display, const std::string& runtimeDir,
                                       const std::string& cacheHome, const std::string& home);

// The lock path of this process, from its environment.
std::filesystem::path CurrentInstanceLockPath();

// An exclusive flock on a file, held until destruction or process end. The kernel drops it when
// the process dies in any way, so a killed recorder never blocks the next start, and copies of
// the program installed in different places still find each other.
class InstanceLock {
 public:
  enum class Result { kAcquired, kHeldElsewhere, kUnavailable };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the folder and the file if needed and tries the lock without waiting.
  // kUnavailable when the file cannot be opened (the recorder then runs unguarded).
  Result TryAcquire(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};
