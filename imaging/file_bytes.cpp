// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr Open(const std::string& path, const char* mode) {
  // fclose closes the FILE when the pointer goes out of scope, on every return path.
  return FilePtr(std::fopen(path.c_str(), mode), std::fclose);
}

// Writes the bytes into the file opened with these flags besides the common ones; a link in the
// name's place is never followed.
bool WriteFileWith(const std::string& path, std::span<const std::uint8_t> bytes, int flags) {
  // The process umask reduces the mode 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
  if (fd < 0) return false;
  const bool written = WriteAllBytes(fd, bytes);
  // close may change errno, so the write's error is kept and restored. When only close failed, its
  // own errno stands.
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = error;
  return written && closed;
}

}  // namespace

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  FilePtr file = Open(path, "rb");
  // The size is found by seeking to the end; ftell gives -1 on failure.
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
  try {
    Bytes bytes(static_cast<std::size_t>(size));
    // A short read, such as from a file that shrank after ftell, gives nothing rather than a
    // partial buffer.
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  return WriteFileWith(path, bytes, O_TRUNC);
}

bool CreateFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  return WriteFileWith(path, bytes, O_EXCL);
}

bool WriteAllBytes(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write of zero bytes would loop forever, so it is reported as ENOSPC.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    // After a short write, only the rest is sent again.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}
