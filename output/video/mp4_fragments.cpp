// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/video/mp4_fragments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/file_bytes.h"

namespace {

// A box found by its header: where it starts in the file and its type's four bytes.
struct Box {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // with its header
  char type[4] = {};
  bool Is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// Read-only access to the work file by offset; when open or fstat fails, size_ stays 0, so every
// Read fails.
class WorkFile {
 public:
  explicit WorkFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Reads exactly `count` bytes, never past the size measured at opening; a short pread counts as
  // failure.
  bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    return offset + count <= size_ &&
           ::pread(fd_, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
  }

  // The box at `offset` when its header is one of the work file's and it ends within the file.
  std::optional<Box> BoxAt(std::uint64_t offset) const {
    std::uint8_t header[16];
    if (!Read(offset, header, 8)) return std::nullopt;
    Box box{offset, ReadBe(header, 4), {}};
    std::memcpy(box.type, header + 4, 4);
    if (box.size == 1) {  // a 64-bit size follows the type
      if (!Read(offset + 8, header + 8, 8)) return std::nullopt;
      box.size = ReadBe(header + 8, 8);
    }
    const bool known = box.Is("ftyp") || box.Is("moov") || box.Is("moof") || box.Is("mdat");
    // Accepts only the four box types of the work file. A size below 8 (including 0, "to the end
    // of the file") or one running past the file's end marks the header as damaged.
    if (!known || box.size < 8 || box.size > size_ - offset) return std::nullopt;
    return box;
  }

  // Where the next box named 'moof' may start after `offset`: its type 4 bytes further on.
  std::optional<std::uint64_t> NextFragment(std::uint64_t offset) const {
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<std::uint8_t> block(kBlock);
    // Starts at offset + 5 so that a box whose type sits at offset + 4 (the box at `offset`
    // itself) is not found again. Each block starts 3 bytes before the previous one's end, so a
    // name split across two blocks is still seen; for example, one starting at byte 65534 of the
    // first block is found in the block starting at 65533.
    for (std::uint64_t at = offset + 5; at + 4 <= size_; at += kBlock - 3) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - at));
      if (!Read(at, block.data(), count)) return std::nullopt;
      const char* kMoof = "moof";
      const auto found = std::search(
          block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count), kMoof, kMoof + 4);
      if (found != block.begin() + static_cast<std::ptrdiff_t>(count))
        return at + static_cast<std::uint64_t>(found - block.begin()) - 4;
    }
    return std::nullopt;
  }

  // Copies in 1 MiB blocks; stops at the first read or write that fails.
  bool CopyTo(int out, std::uint64_t offset, std::uint64_t count) const {
    std::vector<std::uint8_t> block(std::size_t(1) << 20);
    while (count > 0) {
      const std::size_t part =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count));
      if (!Read(offset, block.data(), part) || !WriteAllBytes(out, {block.data(), part}))
        return false;
      offset += part;
      count -= part;
    }
    return true;
  }

 private:
  static std::uint64_t ReadBe(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
  }

  int fd_;
  std::uint64_t size_ = 0;
};

struct Stretch {
  std::uint64_t offset;
  std::uint64_t size;
};

// The header boxes and the whole fragments, in order; `damaged` tells whether a damaged stretch
// lies before one of them.
std::vector<Stretch> WholeParts(const WorkFile& file, bool& damaged) {
  std::vector<Stretch> parts;
  bool skipped = false;
  damaged = false;
  for (std::uint64_t at = 0; at < file.size();) {
    const std::optional<Box> box = file.BoxAt(at);
    if (box && (box->Is("ftyp") || box->Is("moov"))) {
      parts.push_back({at, box->size});
      at += box->size;
      continue;
    }
    const std::optional<Box> data =
        box && box->Is("moof") ? file.BoxAt(at + box->size) : std::nullopt;
    if (data && data->Is("mdat")) {
      // Damage counts only when a whole fragment follows skipped bytes. A torn tail sets `skipped`
      // but never `damaged`.
      damaged = damaged || skipped;
      parts.push_back({at, box->size + data->size});
      at += box->size + data->size;
      continue;
    }
    skipped = true;
    const std::optional<std::uint64_t> next = file.NextFragment(at);
    // No further 'moof' name: the rest of the file is left out.
    if (!next) break;
    at = *next;
  }
  return parts;
}

}  // namespace

bool CopyWholeFragments(const std::string& workPath, const std::string& repaired) {
  const WorkFile file(workPath);
  if (!file.ok()) return false;
  bool damaged = false;
  const std::vector<Stretch> parts = WholeParts(file, damaged);
  // An undamaged file is left for the demuxer to read as it is, and no copy is made.
  if (!damaged) return false;
  const int out =
      ::open(repaired.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool copied = true;
  for (const Stretch& part : parts) copied = copied && file.CopyTo(out, part.offset, part.size);
  // A failing close can report a write error too, so it counts. A copy that is not whole is
  // removed.
  copied = ::close(out) == 0 && copied;
  if (!copied) ::unlink(repaired.c_str());
  return copied;
}
