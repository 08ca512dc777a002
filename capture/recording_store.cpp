#include "capture/recording_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/file_bytes.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderPrefix = "recording-";

// Appends one whole line in a single write, so a kill leaves either the line or a torn tail
// that the reader drops.
bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  errno = error;
  return written == static_cast<ssize_t>(line.size()) && closed;
}

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

std::string CreateRecordingFolder(const std::string& workFolder) {
  std::string pattern = workFolder + "/" + kFolderPrefix + "XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

std::string StoreAviFrame(const std::string& folder, const std::string& fileName,
                          const std::vector<std::uint8_t>& bmp, std::int64_t recorded_us) {
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) fs::create_directories(folder, ignored);
  const std::string path = folder + "/" + fileName;
  if (!WriteFileBytes(path, bmp)) {
    const std::string reason = Reason(path);
    std::remove(path.c_str());
    return reason;
  }
  const std::string list = folder + "/" + kAviFrameList;
  if (!AppendLine(list, fileName + "\t" + std::to_string(recorded_us) + "\n")) {
    const std::string reason = Reason(list);
    std::remove(path.c_str());
    return reason;
  }
  return {};
}

std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& workFolder) {
  std::vector<std::pair<fs::file_time_type, UnsavedRecording>> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(workFolder, error)) {
    if (!entry.is_directory() || !entry.path().filename().string().starts_with(kFolderPrefix))
      continue;
    UnsavedRecording recording;
    recording.folder = entry.path().string();
    recording.gif = fs::exists(entry.path() / kGifJournal);
    if (!recording.gif) {
      std::ifstream list(entry.path() / kAviFrameList);
      std::string line;
      // Only whole lines count: a kill may have cut the last one.
      while (std::getline(list, line) && !list.eof()) {
        std::istringstream fields(line);
        std::string name;
        std::int64_t recorded_us = 0;
        if (!(fields >> name >> recorded_us)) break;
        const fs::path frame = entry.path() / name;
        if (!fs::is_regular_file(frame)) continue;
        recording.aviFrames.push_back(frame.string());
        recording.aviRecorded_us = recorded_us;
      }
      if (recording.aviFrames.empty()) {
        fs::remove_all(entry.path(), error);  // nothing in it worth keeping
        continue;
      }
    }
    found.emplace_back(entry.last_write_time(error), std::move(recording));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<UnsavedRecording> recordings;
  for (auto& [time, recording] : found) recordings.push_back(std::move(recording));
  return recordings;
}

void RemoveRecordingFolder(const std::string& folder) {
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
}
