// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/avi/riff_tree.h"

#include <filesystem>
#include <fstream>

// Searches children in file order and returns the first match. An empty list_type accepts any
// type.
const RiffChunk* RiffChunk::Find(const std::string& child_id, const std::string& list_type) const {
  for (const RiffChunk& child : children) {
    if (child.id == child_id && (list_type.empty() || child.type == list_type)) return &child;
  }
  return nullptr;
}

// Opens the file afresh on each call. A read that runs into end of file shrinks the result to the
// bytes actually read.
ByteString RiffFile::Read(std::uint64_t offset, std::uint64_t count) const {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  ByteString bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
  bytes.resize(std::size_t(in.gcount()));
  return bytes;
}

std::uint32_t RiffFile::U32(std::uint64_t offset) const {
  const ByteString b = Read(offset, 4);
  // A short read gives 0, which looks the same as a stored zero.
  if (b.size() != 4) return 0;
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
         std::uint32_t(b[3]) << 24;
}

std::uint64_t RiffFile::U64(std::uint64_t offset) const {
  // The low 32-bit word comes first, as in little-endian storage.
  return std::uint64_t(U32(offset)) | std::uint64_t(U32(offset + 4)) << 32;
}

std::string RiffFile::FourCc(std::uint64_t offset) const {
  const ByteString b = Read(offset, 4);
  return std::string(b.begin(), b.end());
}

namespace {

// Walks the sibling chunks in [begin, end), each with an 8-byte id and size header. RIFF and LIST
// chunks also hold a 4-byte type, and their children start at offset 12. The first error stops
// every level of the walk.
void ReadChunks(const RiffFile& file, std::uint64_t begin, std::uint64_t end,
                std::vector<RiffChunk>& out, std::string& error) {
  std::uint64_t at = begin;
  while (at + 8 <= end && error.empty()) {
    RiffChunk chunk;
    chunk.id = file.FourCc(at);
    chunk.offset = at;
    chunk.size = file.U32(at + 4);
    const std::uint64_t chunk_end = at + 8 + chunk.size;
    // A stored size that reaches past the parent's end is a structure error.
    if (chunk_end > end) {
      error = "chunk '" + chunk.id + "' at " + std::to_string(at) + " runs past its parent";
      return;
    }
    if (chunk.id == "RIFF" || chunk.id == "LIST") {
      chunk.type = file.FourCc(at + 8);
      ReadChunks(file, at + 12, chunk_end, chunk.children, error);
    }
    out.push_back(std::move(chunk));
    // An odd end is padded by one byte: a chunk at 12 with size 5 ends at 25, so the next chunk
    // starts at 26.
    at = chunk_end + (chunk_end % 2);  // chunks are padded to even offsets
  }
  // Leftover bytes too few to hold a chunk header end the walk short of end and are reported here.
  if (at != end && error.empty()) {
    error = "trailing bytes at " + std::to_string(at);
  }
}

}  // namespace

RiffFile ReadRiffFile(const std::string& path) {
  RiffFile file;
  file.path = path;
  std::error_code failed;
  // The error_code overload reports failure through failed instead of throwing.
  file.fileSize = std::filesystem::file_size(path, failed);
  if (failed) {
    file.error = "cannot read " + path;
    return file;
  }
  // The whole file is parsed as one sequence of top-level chunks, starting at offset 0.
  ReadChunks(file, 0, file.fileSize, file.top, file.error);
  return file;
}
