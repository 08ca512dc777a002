// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/file_bytes.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr Open(const std::string& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode), std::fclose);
}

}  // namespace

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  FilePtr file = Open(path, "rb");
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;
  try {
    Bytes bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return std::nullopt;
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  FilePtr file = Open(path, "wb");
  if (!file) return false;
  // An empty file (a marker) has no bytes to point at: fwrite must not see a null pointer.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  return std::fclose(file.release()) == 0 && written;
}
