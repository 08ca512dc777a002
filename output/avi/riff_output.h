// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "imaging/atomic_file.h"

// A RIFF four-character code as the 32-bit little-endian value the file stores.
constexpr std::uint32_t FourCc(const char (&code)[5]) {
  return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
         std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

// A binary file written front to back in little-endian order, whose chunk sizes are patched
// in place once the chunk is done. The first failure is kept; later calls do nothing.
class RiffOutput {
 public:
  RiffOutput() = default;
  RiffOutput(const RiffOutput&) = delete;
  RiffOutput& operator=(const RiffOutput&) = delete;
  ~RiffOutput();

  // Starts the file under a temporary name beside `path`; an existing file stays as it is until
  // Close puts the finished one in its place. False if it cannot be created.
  bool Create(const std::string& path);

  void Write(std::span<const std::uint8_t> bytes);
  void WriteU8(std::uint8_t value);
  void WriteU16(std::uint16_t value);
  void WriteU32(std::uint32_t value);
  void WriteU64(std::uint64_t value);
  void WriteZeros(std::uint64_t count);

  // Starts a chunk; returns the offset of its size field, for EndChunk.
  std::uint64_t BeginChunk(std::uint32_t id);
  // Starts a 'RIFF' or 'LIST' chunk of the given type; returns the offset for EndChunk.
  std::uint64_t BeginList(std::uint32_t id, std::uint32_t type);
  // Stores the size of the chunk begun at size_offset and pads it to an even length.
  void EndChunk(std::uint64_t size_offset);

  // Overwrite bytes written earlier; the write position stays at the end.
  void PatchU32(std::uint64_t offset, std::uint32_t value);
  void Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // Byte offset of the next write from the start of the file.
  std::uint64_t position() const { return position_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Flushes the file to disk and renames it over `path`; false if anything failed since
  // Create, and then nothing of it is left.
  bool Close();
  // Closes and deletes the unfinished file; `path` is left as it was.
  void Discard();

 private:
  void Fail(const char* what);

  AtomicFile target_;
  std::FILE* file_ = nullptr;  // buffered writes to a duplicate of target_'s descriptor
  std::string path_;
  std::uint64_t position_ = 0;
  std::string error_;
};
