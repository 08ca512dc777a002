// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/output/avi/bmp_fixture.h"

// One chunk of a RIFF file as read back from disk, independently of the writer.
struct RiffChunk {
  std::string id;            // "RIFF", "LIST", "00db", ...
  std::string type;          // form or list type for RIFF and LIST chunks, else empty
  std::uint64_t offset = 0;  // of the chunk's id
  std::uint32_t size = 0;    // as stored: data bytes without header and padding
  std::vector<RiffChunk> children;

  std::uint64_t dataOffset() const { return offset + 8; }
  // The first child with this id (and list type, when given), or nullptr.
  const RiffChunk* Find(const std::string& child_id, const std::string& list_type = "") const;
};

// The top-level chunks of the file; RIFF and LIST chunks are walked recursively. A structure
// error (a chunk running past its parent or the file) is reported in error.
struct RiffFile {
  std::string path;
  std::uint64_t fileSize = 0;
  std::vector<RiffChunk> top;
  std::string error;

  // count bytes at offset, read from the file.
  ByteString Read(std::uint64_t offset, std::uint64_t count) const;
  std::uint32_t U32(std::uint64_t offset) const;
  std::uint64_t U64(std::uint64_t offset) const;
  std::string FourCc(std::uint64_t offset) const;
};

RiffFile ReadRiffFile(const std::string& path);
