// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/riff_output.h"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Encodes the low N bytes of value, least significant first. For example, N=2 with 0x1234 gives
// {0x34, 0x12}.
template <std::size_t N>
std::array<std::uint8_t, N> LittleEndian(std::uint64_t value) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
  return bytes;
}

constexpr std::size_t kStreamBufferBytes = 1 << 16;

}  // namespace

RiffOutput::~RiffOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RiffOutput::Create(const std::string& path) {
  // Closes and drops any file from an earlier Create, so the object can be reused.
  Discard();
  path_ = path;
  position_ = 0;
  error_.clear();
  // The stream gets its own copy of the descriptor, so fclose closes only that copy and leaves
  // target_'s descriptor to target_.
  const int fd = target_.Create(path) ? ::dup(target_.fd()) : -1;
  file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file_ == nullptr) {
    Fail("cannot create");
    // fdopen failed, so the duplicated descriptor is still open and must be closed here.
    if (fd >= 0) ::close(fd);
    target_.Discard();
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, kStreamBufferBytes);
  return true;
}

void RiffOutput::Fail(const char* what) {
  // Only the first error is kept, with errno as it stood when that error happened.
  if (!error_.empty()) return;
  error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
}

void RiffOutput::Write(std::span<const std::uint8_t> bytes) {
  // After any failure, writes are dropped, and position_ counts only bytes fwrite accepted.
  if (!ok() || bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    Fail("cannot write");
    return;
  }
  position_ += bytes.size();
}

void RiffOutput::WriteU8(std::uint8_t value) { Write(LittleEndian<1>(value)); }
void RiffOutput::WriteU16(std::uint16_t value) { Write(LittleEndian<2>(value)); }
void RiffOutput::WriteU32(std::uint32_t value) { Write(LittleEndian<4>(value)); }
void RiffOutput::WriteU64(std::uint64_t value) { Write(LittleEndian<8>(value)); }

void RiffOutput::WriteZeros(std::uint64_t count) {
  // Zeros are written in pieces of at most 4 KiB, with no buffer of count bytes allocated.
  static const std::array<std::uint8_t, 4096> kZeros{};
  while (count > 0 && ok()) {
    const std::size_t step = count < kZeros.size() ? std::size_t(count) : kZeros.size();
    Write(std::span(kZeros.data(), step));
    count -= step;
  }
}

std::uint64_t RiffOutput::BeginChunk(std::uint32_t id) {
  WriteU32(id);
  // The returned offset is that of the size field, not of the id; EndChunk measures from it.
  const std::uint64_t size_offset = position_;
  WriteU32(0);
  return size_offset;
}

std::uint64_t RiffOutput::BeginList(std::uint32_t id, std::uint32_t type) {
  const std::uint64_t size_offset = BeginChunk(id);
  WriteU32(type);
  return size_offset;
}

void RiffOutput::EndChunk(std::uint64_t size_offset) {
  // For example, a size field at 104 followed by 5 data bytes (position 113) gives 113-104-4 = 5.
  // That 5 is patched in, then one pad byte keeps the next chunk on an even offset. The pad is not
  // counted in the size.
  const std::uint64_t size = position_ - size_offset - 4;
  if (size > UINT32_MAX) {
    if (ok()) error_ = "chunk too large for a RIFF file: " + path_;
    return;
  }
  PatchU32(size_offset, std::uint32_t(size));
  if (size % 2 != 0) WriteU8(0);
}

void RiffOutput::Patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!ok()) return;
  // Seeks back, overwrites, then returns to position_, so later writes still append at the end.
  if (fseeko(file_, off_t(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      fseeko(file_, off_t(position_), SEEK_SET) != 0) {
    Fail("cannot update");
  }
}

void RiffOutput::PatchU32(std::uint64_t offset, std::uint32_t value) {
  Patch(offset, LittleEndian<4>(value));
}

bool RiffOutput::Close() {
  if (file_ == nullptr) return ok();
  // Both flush and close are checked, since buffered bytes may only fail to reach the file here.
  if (std::fflush(file_) != 0) Fail("cannot write");
  if (std::fclose(file_) != 0) Fail("cannot close");
  file_ = nullptr;
  // The target is committed only when nothing failed; it is discarded afterwards either way.
  if (ok() && !target_.Commit()) Fail("cannot store");
  target_.Discard();
  return ok();
}

void RiffOutput::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  target_.Discard();
}
