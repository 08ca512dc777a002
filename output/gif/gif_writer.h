// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "imaging/bytes.h"
#include "output/gif/gif_maker.h"

// What the builder keeps of an added frame: its settings and its already encoded picture.
struct EncodedFrame {
  FrameRecord record;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  int palette_bits = 8;  // the colour table holds 2^palette_bits entries (1 to 8); 0: none, the
                         // frame uses the global table (never the first frame)
  std::uint8_t transparent_index = 0;  // written in the graphic control extension
  Bytes palette_and_data;  // 3 * 2^palette_bits palette bytes (r, g, b), then the LZW image data

  std::size_t PaletteBytes() const {
    return palette_bits == 0 ? 0 : std::size_t{3} << palette_bits;
  }
};

// The animation-wide values the stream is written from.
struct StreamSettings {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool loop = true;
  std::uint16_t loop_count = 0;
  std::string comment;  // GBK; written cut to 255 bytes
  bool interlace = false;
  // The first frame's table is written once, as the global table, instead of twice.
  bool first_frame_uses_global_table = false;
  // When not empty, the global table instead (3 bytes an entry, at most 256 entries), which
  // frames without a table of their own use; the first frame may then have its own.
  Bytes global_palette;
};

// The frames of a stream, handed over one at a time so that they need not all be in memory.
class FrameSequence {
 public:
  virtual ~FrameSequence() = default;
  // How many frames Next gives in all.
  virtual std::size_t Count() const = 0;
  // The next frame, valid until the following call; null when it cannot be had.
  virtual const EncodedFrame* Next() = 0;
};

// Writes the whole GIF89a stream of at least one frame to the open file descriptor `fd`,
// staging small blocks in a 32768-byte buffer. Returns false at the first failed write, with
// errno telling why (EIO when a frame could not be had); what was written stays in the file.
bool WriteGifStream(int fd, const StreamSettings& settings, FrameSequence& frames);
bool WriteGifStream(int fd, const StreamSettings& settings, std::span<const EncodedFrame> frames);
