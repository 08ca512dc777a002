// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "imaging/file_bytes.h"

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a plain creat() would give: rw for all, less the process's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The rename is only durable once the folder itself is on disk.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& target) {
  Discard();
  target_ = target;
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return OpenInPlace(S_ISFIFO(existing.st_mode));
  }
  // A short name, whatever the target's length: a name up to the file system's limit works.
  std::string name = FolderOf(target) + "/" + kTemporaryPrefix + "XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  temporary_ = name;
  // Held until the file is renamed or removed: a lock the kernel drops with the process tells a
  // temporary file in use from one a killed writer left.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  // A file saved over keeps its mode, and its owner where this user may give it.
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int kept = ::fchown(fd_, existing.st_uid, existing.st_gid);
    }
    ::fchmod(fd_, existing.st_mode & 07777);
  } else {
    ::fchmod(fd_, NewFileMode());
  }
  return true;
}

bool AtomicFile::OpenInPlace(bool pipe) {
  // A device or a pipe is written in place: there is no file to replace. A pipe is opened
  // without waiting: with no reader it would block for good, and fails with ENXIO instead.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | (pipe ? O_NONBLOCK : O_TRUNC));
  if (fd_ < 0) return false;
  if (pipe) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  // A device or a pipe cannot be synced (EINVAL) and has nothing to rename.
  int error = ::fsync(fd) == 0 || (temporary_.empty() && errno == EINVAL) ? 0 : errno;
  if (temporary_.empty()) {
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
  }
  // The temporary file stays locked, through a second descriptor, until it has its name.
  const int held = ::dup(fd);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary_.c_str());
  if (held >= 0) ::close(held);
  temporary_.clear();
  if (error != 0) {
    errno = error;
    return false;
  }
  SyncFolder(FolderOf(target_));
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  AtomicFile file;
  return file.Create(path) && WriteAllBytes(file.fd(), bytes) && file.Commit();
}

// Whether `name` is one mkostemp made from the temporary pattern: the prefix and six letters
// or digits.
bool IsTemporaryName(const char* name) {
  const std::size_t prefix = std::strlen(kTemporaryPrefix);
  const std::size_t length = std::strlen(name);
  return length == prefix + 6 && std::strncmp(name, kTemporaryPrefix, prefix) == 0 &&
         std::all_of(name + prefix, name + length,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void RemoveLeftTemporaryFiles(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return;
  const int folderFd = ::dirfd(entries);
  while (const dirent* entry = ::readdir(entries)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const int fd = ::openat(folderFd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat info;
    // Only this user's own files, and only those no writer holds.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(folderFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(entries);
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
