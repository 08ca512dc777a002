// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/gif_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Each comment is written as a single data sub-block, whose length byte caps it at 255 bytes;
// PutComment cuts longer texts to this length.
constexpr std::size_t kMaxCommentBytes = 255;

// Collects bytes in a 32768-byte buffer and hands them to the file in large writes.
class StagedWriter {
 public:
  explicit StagedWriter(int fd) : fd_(fd) {}

  // Keeps the bytes in call order. When the piece does not fit the space left, the staged bytes go
  // out first. A piece larger than the whole buffer is then written straight through. For example,
  // 40000 bytes arriving after 100 staged ones give a 100-byte write and then a 40000-byte write.
  bool Put(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (fill_ + size > sizeof(buffer_)) {
      if (!Flush()) return false;
      if (size > sizeof(buffer_)) return WriteAll(bytes, size);
    }
    std::memcpy(buffer_ + fill_, bytes, size);
    fill_ += size;
    return true;
  }
  bool PutByte(std::uint8_t byte) { return Put(&byte, 1); }
  bool PutWord(std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    return Put(bytes, 2);
  }
  // fill_ is reset even when the write fails, so the staged bytes are dropped; every caller gives
  // up on a false result anyway.
  bool Flush() {
    const bool ok = WriteAll(buffer_, fill_);
    fill_ = 0;
    return ok;
  }

 private:
  // Loops over partial writes and retries after EINTR. Any other failure returns false with errno
  // left from write, which the caller turns into its error text.
  bool WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int fd_;
  std::uint8_t buffer_[32768];
  std::size_t fill_ = 0;
};

bool PutComment(StagedWriter& out, const std::string& text) {
  const std::size_t length = std::min(text.size(), kMaxCommentBytes);
  // Comment extension introducer and label, one sub-block of `length` bytes, then the zero block
  // terminator.
  const std::uint8_t head[3] = {0x21, 0xFE, static_cast<std::uint8_t>(length)};
  return out.Put(head, 3) && out.Put(text.data(), length) && out.PutByte(0);
}

bool PutImageDescriptor(StagedWriter& out, std::uint16_t left, std::uint16_t top,
                        const EncodedFrame& frame, std::uint8_t flags) {
  // Image separator, then position and size as little-endian words, then the packed flags byte
  // chosen by the caller.
  return out.PutByte(0x2C) && out.PutWord(left) && out.PutWord(top) && out.PutWord(frame.width) &&
         out.PutWord(frame.height) && out.PutByte(flags);
}

bool PutLoopingExtension(StagedWriter& out, std::uint16_t loop_count) {
  // Application extension of block size 11 naming the looping extension, then a 3-byte sub-block
  // with id 1; the loop count word and a terminator follow.
  static constexpr std::uint8_t kHead[16] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                                             'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
  return out.Put(kHead, sizeof(kHead)) && out.PutWord(loop_count) && out.PutByte(0);
}

bool PutGraphicControl(StagedWriter& out, const EncodedFrame& frame) {
  const FrameRecord& record = frame.record;
  // Disposal goes in bits 2 to 4 and the transparency flag in bit 0; for example, disposal 1 with
  // transparency gives 0x05.
  const std::uint8_t flags =
      static_cast<std::uint8_t>((record.disposal & 7) << 2 | (record.transparent ? 1 : 0));
  const std::uint8_t head[4] = {0x21, 0xF9, 0x04, flags};
  const std::uint8_t tail[2] = {frame.transparent_index, 0x00};
  return out.Put(head, 4) && out.PutWord(record.delay) && out.Put(tail, 2);
}

}  // namespace

// Reads the sequence once, in order, calling Next once per counted frame. A sequence that ends
// early, or one without any table to use as the global one, fails with errno set to EIO.
bool WriteGifStream(int fd, const StreamSettings& settings, FrameSequence& frames) {
  StagedWriter out(fd);
  const std::size_t count = frames.Count();
  const EncodedFrame* frame = count > 0 ? frames.Next() : nullptr;
  if (frame == nullptr) {
    errno = EIO;
    return false;
  }
  // The global table: the one built for the frames, or else the first frame's.
  const bool built_global = !settings.global_palette.empty();
  if (!built_global && frame->palette_bits == 0) {  // a frame without a table, and no global one
    errno = EIO;
    return false;
  }
  Bytes global = built_global ? settings.global_palette : Bytes{};
  int global_bits = frame->palette_bits;
  // A built table is padded to the next power of two colours, at least 2. For 30 bytes (10
  // colours) the loop stops at 4 bits, since 48 ≥ 30, and 18 zero bytes are added.
  if (built_global) {
    global_bits = 1;
    while ((std::size_t{3} << global_bits) < global.size()) ++global_bits;
    global.resize(std::size_t{3} << global_bits, 0);
  }
  // The screen and descriptor fields store the table size as bits minus one; 4 bits gives 3.
  const std::uint8_t table_size_field = static_cast<std::uint8_t>(global_bits - 1);
  // Global table present, colour resolution 7 (8 bits a primary), the table's size field.
  const std::uint8_t screen_flags[3] = {static_cast<std::uint8_t>(0xF0 | table_size_field), 0x00,
                                        0x00};
  // Header, logical screen size, flags, background index 0 and aspect 0, then the global table.
  // The global table is either the built one or the first frame's own palette bytes.
  if (!out.Put("GIF89a", 6) || !out.PutWord(settings.width) || !out.PutWord(settings.height) ||
      !out.Put(screen_flags, 3) ||
      !(built_global ? out.Put(global.data(), global.size())
                     : out.Put(frame->palette_and_data.data(), frame->PaletteBytes()))) {
    return false;
  }
  const std::uint8_t interlace_flag = settings.interlace ? 0x40 : 0x00;
  auto put_image_data = [&](const EncodedFrame& image) {
    return out.Put(image.palette_and_data.data() + image.PaletteBytes(),
                   image.palette_and_data.size() - image.PaletteBytes());
  };
  // The optimised layout gives a lone frame its delay too, so that players keep the recorded
  // length; the exact layout writes it as a still picture.
  if (count == 1 && !settings.first_frame_uses_global_table) {
    // A lone image carries no per-frame settings and uses the global table only.
    if (!PutImageDescriptor(out, 0, 0, *frame, interlace_flag | table_size_field) ||
        !put_image_data(*frame)) {
      return false;
    }
  } else {
    // The looping extension is written only when there is more than one frame to repeat.
    if (count > 1 && settings.loop && !PutLoopingExtension(out, settings.loop_count)) return false;
    for (std::size_t written = 0; written < count; ++written) {
      // The first frame was already taken before the header, so Next is called only from the
      // second frame on.
      if (written > 0 && (frame = frames.Next()) == nullptr) {
        errno = EIO;
        return false;
      }
      const FrameRecord& record = frame->record;
      if (!PutGraphicControl(out, *frame)) return false;
      if (!record.comment.empty() && !PutComment(out, record.comment)) return false;
      // The first frame's table, written as the global one, is left out of its image.
      const bool global_table =
          !built_global && settings.first_frame_uses_global_table && written == 0;
      std::uint8_t table_flags = table_size_field;
      // Local table flag 0x80 plus the frame's size field; palette_bits 8 gives 0x87.
      if (!global_table && frame->palette_bits > 0) {
        table_flags = static_cast<std::uint8_t>(0x80 | (frame->palette_bits - 1));
      } else if (!global_table) {
        table_flags = 0;  // no table of its own: the global one
      }
      if (!PutImageDescriptor(out, record.left, record.top, *frame, table_flags | interlace_flag)) {
        return false;
      }
      // A frame whose table went out as the global one writes only its LZW data. Any other frame
      // writes its table and data together, because palette_and_data holds them in that order.
      if (global_table ? !put_image_data(*frame)
                       : !out.Put(frame->palette_and_data.data(), frame->palette_and_data.size())) {
        return false;
      }
    }
  }
  // The animation comment comes after every frame, just before the trailer byte 0x3B.
  if (!settings.comment.empty() && !PutComment(out, settings.comment)) return false;
  return out.PutByte(0x3B) && out.Flush();
}

// Adapts a span to the sequence interface, handing out its elements in order and nullptr past the
// end.
bool WriteGifStream(int fd, const StreamSettings& settings, std::span<const EncodedFrame> frames) {
  class SpanFrames : public FrameSequence {
   public:
    explicit SpanFrames(std::span<const EncodedFrame> frames) : frames_(frames) {}
    std::size_t Count() const override { return frames_.size(); }
    const EncodedFrame* Next() override {
      return next_ < frames_.size() ? &frames_[next_++] : nullptr;
    }

   private:
    std::span<const EncodedFrame> frames_;
    std::size_t next_ = 0;
  } sequence(frames);
  return WriteGifStream(fd, settings, sequence);
}
