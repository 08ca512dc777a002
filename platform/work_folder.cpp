#include "platform/work_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Creates `folder` and proves that a file can be made in it. access(W_OK) is not enough: it
// says yes to root on every folder, also on a read-only file system.
bool MakeWritableFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return false;
  const fs::path probe = folder / (".lumora-probe-" + std::to_string(getpid()));
  std::FILE* file = std::fopen(probe.c_str(), "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  fs::remove(probe, error);
  return true;
}

fs::path CacheFolder(const WorkFolderPlaces& places) {
  // A relative $XDG_CACHE_HOME is invalid and ignored, as the base-directory rules say.
  if (fs::path(places.xdgCacheHome).is_absolute()) return fs::path(places.xdgCacheHome);
  if (!places.home.empty()) return fs::path(places.home) / ".cache";
  return {};
}

}  // namespace

std::string PrepareWorkFolder(const WorkFolderPlaces& places) {
  const fs::path beside = places.programFolder / "temp";
  if (MakeWritableFolder(beside)) return beside.string();
  const fs::path cache = CacheFolder(places);
  if (!cache.empty()) {
    const fs::path fallback = cache / "lumora" / "temp";
    if (MakeWritableFolder(fallback)) return fallback.string();
  }
  return beside.string();
}

WorkFolderPlaces CurrentWorkFolderPlaces(const fs::path& programFolder) {
  const char* xdgCacheHome = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  return {programFolder, xdgCacheHome ? xdgCacheHome : "", home ? home : ""};
}
