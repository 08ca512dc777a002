// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/work_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path CacheFolder(const WorkFolderPlaces& places) {
  // A relative $XDG_CACHE_HOME is invalid and ignored, as the base-directory rules say.
  if (fs::path(places.xdgCacheHome).is_absolute()) return fs::path(places.xdgCacheHome);
  if (!places.home.empty()) return fs::path(places.home) / ".cache";
  return {};
}

}  // namespace

bool MakeWritableFolder(const fs::path& folder, std::size_t bytes) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return false;
  const fs::path probe = folder / (".lumora-probe-" + std::to_string(getpid()));
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (file == nullptr) return false;
  // Bytes, flushed: an empty file still fits on a full file system.
  const std::vector<char> content(std::max<std::size_t>(bytes, 1), '.');
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                       std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  fs::remove(probe, error);
  return written && closed;
}

std::string CacheWorkFolder(const WorkFolderPlaces& places) {
  const fs::path cache = CacheFolder(places);
  return cache.empty() ? std::string() : (cache / "lumora" / "temp").string();
}

std::string PrepareWorkFolder(const WorkFolderPlaces& places) {
  const fs::path beside = places.programFolder / "temp";
  if (MakeWritableFolder(beside)) return beside.string();
  std::string fallback = CacheWorkFolder(places);
  if (!fallback.empty() && MakeWritableFolder(fallback)) return fallback;
  return beside.string();
}

WorkFolderPlaces CurrentWorkFolderPlaces(const fs::path& programFolder) {
  const char* xdgCacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  return {programFolder, xdgCacheHome ? xdgCacheHome : "", home ? home : ""};
}
