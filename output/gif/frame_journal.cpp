// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/gif/frame_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Version 2 starts every record with a marker, so that a reader that meets a damaged record
// can find the next one; version 1, without it, is still read up to its first damaged record.
constexpr char kMagicV1[8] = {'L', 'U', 'M', 'O', 'R', 'A', 'J', '1'};
// The settings payload starts with the magic of its version, and Open tries each one.
constexpr char kMagicV2[8] = {'L', 'U', 'M', 'O', 'R', 'A', 'J', '2'};
// In version 2 this comes before every record. It is left out of the checksum, and NextMarker
// scans for it to pass over damage.
constexpr std::uint8_t kRecordMarker[4] = {0xF9, 'L', 'J', 0xA7};
constexpr char kSettingsTag = 'S';
constexpr char kFrameTag = 'F';
// A delay record holds a two-byte delay for the frame record before it.
constexpr char kDelayTag = 'D';
constexpr char kGlobalColoursTag = 'G';      // entries the global table gains, before the frame
// The record layout is marker, tag byte, four-byte little-endian payload length, payload, and then
// a CRC-32 of the tag through the payload.
constexpr std::size_t kRecordHeadBytes = 5;  // tag, payload length
constexpr std::size_t kChecksumBytes = 4;

void PutU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutText(Bytes& out, const std::string& text) {
  // A longer text is cut to its first 255 bytes, since the length is one byte.
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Reads the fields of a payload front to back; any read past its end marks it broken.
class PayloadReader {
 public:
  explicit PayloadReader(const Bytes& bytes) : bytes_(bytes) {}
  // Once one read fails, ok_ stays false and every later read returns 0 or empty, because Has
  // returns ok_ itself.
  std::uint8_t U8() { return Has(1) ? bytes_[at_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t low = U8();
    return static_cast<std::uint16_t>(low | U8() << 8);
  }
  std::string Text() {
    const std::size_t length = U8();
    // A length past the end marks the payload broken and takes nothing.
    if (!Has(length)) return {};
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return text;
  }
  Bytes Rest() {
    // This takes the rest of the payload, which is the picture bytes of a frame record.
    Bytes rest(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.end());
    at_ = bytes_.size();
    return rest;
  }
  bool ok() const { return ok_; }

 private:
  bool Has(std::size_t count) {
    if (at_ + count > bytes_.size()) ok_ = false;
    return ok_;
  }
  const Bytes& bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The field order must match ReadSettings. The global table is not stored here; it travels in
// separate global-colours records.
Bytes SettingsPayload(const StreamSettings& settings) {
  Bytes out(kMagicV2, kMagicV2 + sizeof(kMagicV2));
  PutU16(out, settings.width);
  PutU16(out, settings.height);
  out.push_back(settings.loop ? 1 : 0);
  PutU16(out, settings.loop_count);
  out.push_back(settings.interlace ? 1 : 0);
  out.push_back(settings.first_frame_uses_global_table ? 1 : 0);
  PutText(out, settings.comment);
  return out;
}

bool ReadSettings(const Bytes& payload, const char (&magic)[8], StreamSettings& settings) {
  if (payload.size() < sizeof(magic) || std::memcmp(payload.data(), magic, sizeof(magic)) != 0)
    return false;
  // The reader starts just after the magic.
  const Bytes rest(payload.begin() + sizeof(magic), payload.end());
  PayloadReader in(rest);
  settings.width = in.U16();
  settings.height = in.U16();
  settings.loop = in.U8() != 0;
  settings.loop_count = in.U16();
  settings.interlace = in.U8() != 0;
  settings.first_frame_uses_global_table = in.U8() != 0;
  settings.comment = in.Text();
  return in.ok();
}

Bytes FramePayload(const EncodedFrame& frame) {
  Bytes out;
  // The 32 bytes cover the fixed fields and the comment's length byte.
  out.reserve(32 + frame.record.comment.size() + frame.palette_and_data.size());
  PutU16(out, frame.record.delay);
  PutU16(out, frame.record.left);
  PutU16(out, frame.record.top);
  out.push_back(frame.record.disposal);
  out.push_back(frame.record.transparent ? 1 : 0);
  PutText(out, frame.record.comment);
  PutU16(out, frame.width);
  PutU16(out, frame.height);
  out.push_back(static_cast<std::uint8_t>(frame.palette_bits));
  out.push_back(frame.transparent_index);
  out.insert(out.end(), frame.palette_and_data.begin(), frame.palette_and_data.end());
  return out;
}

bool ReadFrame(const Bytes& payload, EncodedFrame& frame) {
  PayloadReader in(payload);
  frame.record.delay = in.U16();
  frame.record.left = in.U16();
  frame.record.top = in.U16();
  frame.record.disposal = in.U8();
  frame.record.transparent = in.U8() != 0;
  frame.record.comment = in.Text();
  frame.width = in.U16();
  frame.height = in.U16();
  frame.palette_bits = in.U8();
  frame.transparent_index = in.U8();
  frame.palette_and_data = in.Rest();
  // This rejects a frame whose table bits exceed 8 or whose bytes fall short of PaletteBytes.
  return in.ok() && frame.palette_bits <= 8 &&
         frame.palette_and_data.size() >= frame.PaletteBytes();
}

std::uint32_t Checksum(const std::uint8_t* data, std::size_t size) {
  // This is zlib's CRC-32 seeded with 0; ReadRecord continues the same CRC across its two reads.
  return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

std::uint32_t LittleU32(const std::uint8_t* bytes) {
  // The top byte is widened first, so that shifting it by 24 cannot reach the sign bit of an int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // pread leaves the file position alone. Short reads are continued and EINTR is retried. A
    // return of 0, meaning the end of the file, fails.
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Writes all of `size` bytes at `offset`; false with errno (ENOSPC for a write that stopped).
bool WriteAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  // errno is cleared so that a pwrite returning 0 without an error can be reported as ENOSPC.
  errno = 0;
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (errno == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// How far a picture must reach to hold a frame of `size` at `start`, and what it held before.
std::uint16_t Reach(std::uint16_t before, std::uint16_t start, std::uint16_t size) {
  // For example, before 320, start 100 and size 300 reach max(320, 400) = 400. A sum past 65535 is
  // held at 0xFFFF.
  return static_cast<std::uint16_t>(std::min(0xFFFF, std::max<int>(before, start + size)));
}

}  // namespace

struct FrameJournal::Record {
  char tag = 0;
  Bytes payload;
  // ReadRecord fills this, and the scans go on from here.
  std::uint64_t next = 0;  // the offset just past it
};

FrameJournal::~FrameJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool FrameJournal::Create(const std::string& path, const StreamSettings& settings) {
  // This truncates any existing file and refuses a symbolic link at `path`, with the file readable
  // by its owner only. New journals are always version 2, since markerBytes_ starts at 4.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  settings_ = settings;
  if (!Append(kSettingsTag, SettingsPayload(settings))) return false;
  // Frames start just past the settings record.
  firstFrameOffset_ = end_;
  return true;
}

bool FrameJournal::Open(const std::string& path, std::uint16_t missingDelay_cs) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0) return false;
  end_ = static_cast<std::uint64_t>(info.st_size);
  bool headerRead = false;
  // A version 1 header fails the marker comparison while markerBytes_ is 4, so version 2 is tried
  // first.
  for (const int version : {2, 1}) {
    markerBytes_ = version == 2 ? sizeof(kRecordMarker) : 0;
    const std::optional<Record> head = ReadRecord(0);
    if (head && head->tag == kSettingsTag &&
        ReadSettings(head->payload, version == 2 ? kMagicV2 : kMagicV1, settings_)) {
      firstFrameOffset_ = head->next;
      headerRead = true;
      break;
    }
  }
  // A damaged header costs the settings only: the frames of a version 2 journal are found by
  // their markers, and the picture is as large as they reach.
  if (!headerRead) {
    // With markerBytes_ at 4, frames are found only by markers. A version 1 journal with a damaged
    // header therefore yields none and fails with EBADMSG below.
    markerBytes_ = sizeof(kRecordMarker);
    settings_ = {};
    firstFrameOffset_ = 0;
  }
  std::uint64_t offset = firstFrameOffset_;
  std::uint64_t intactEnd = firstFrameOffset_;
  // Only frame records that ReadFrame accepts are counted. Delay records and other tags are simply
  // stepped over.
  while (const std::optional<Record> record = NextIntactRecord(offset)) {
    EncodedFrame frame;
    if (record->tag == kFrameTag && ReadFrame(record->payload, frame)) {
      ++frameCount_;
      if (!headerRead) {
        settings_.width = Reach(settings_.width, frame.record.left, frame.width);
        settings_.height = Reach(settings_.height, frame.record.top, frame.height);
      }
    }
    // A malformed global-colours record ends the scan, so it and everything after it lie past end_
    // and are cut off below.
    if (record->tag == kGlobalColoursTag && !ApplyGlobalColours(record->payload)) break;
    offset = intactEnd = record->next;
  }
  // Damaged records passed over between intact ones stay in the file, and Reader passes over them
  // again.
  end_ = intactEnd;
  if (!headerRead && frameCount_ == 0) {
    errno = EBADMSG;
    return false;
  }
  // A torn tail is cut off, so that anything appended later can be read back.
  if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) return false;
  // Only Open sets this. Frames of a journal made by Create keep the delay they were written with.
  missingDelay_cs_ = missingDelay_cs;
  return true;
}

bool FrameJournal::Append(char tag, const Bytes& payload) {
  // The whole record is built in memory so that it reaches the file in the single WriteAt at end_.
  Bytes record(kRecordMarker, kRecordMarker + sizeof(kRecordMarker));
  record.reserve(sizeof(kRecordMarker) + kRecordHeadBytes + payload.size() + kChecksumBytes);
  record.push_back(static_cast<std::uint8_t>(tag));
  PutU32(record, static_cast<std::uint32_t>(payload.size()));
  record.insert(record.end(), payload.begin(), payload.end());
  // The checksum covers the tag, length and payload, but not the marker.
  PutU32(record,
         Checksum(record.data() + sizeof(kRecordMarker), record.size() - sizeof(kRecordMarker)));
  if (!WriteAt(fd_, end_, record.data(), record.size())) {
    const int error = errno;
    // Nothing half-written may stay in front of the next record.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
      // The tail stays torn; the reader stops there, as after a kill.
    }
    // errno is restored because ftruncate may have changed it.
    errno = error;
    return false;
  }
  end_ += record.size();
  return true;
}

bool FrameJournal::MoveTo(const std::string& path) {
  // This copies only up to end_, in 1 MiB blocks, and fd_ is untouched until every block is
  // written. On failure the new file is closed and unlinked.
  const int moved = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (moved < 0) return false;
  Bytes block(1 << 20);
  std::uint64_t copied = 0;
  while (copied < end_) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end_ - copied));
    if (!ReadAt(fd_, copied, block.data(), size) || !WriteAt(moved, copied, block.data(), size)) {
      // ReadAt stopping at the end of the file leaves errno at 0, and that is reported as ENOSPC.
      const int error = errno != 0 ? errno : ENOSPC;
      ::close(moved);
      ::unlink(path.c_str());
      errno = error;
      return false;
    }
    copied += size;
  }
  ::close(fd_);
  fd_ = moved;
  return true;
}

bool FrameJournal::Deleted() const {
  struct stat info;
  // A link count of 0 means every name of the file was removed while the descriptor stays open.
  return ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

bool FrameJournal::AppendFrame(const EncodedFrame& frame) {
  if (!Append(kFrameTag, FramePayload(frame))) return false;
  // The count grows only after the record is wholly written.
  ++frameCount_;
  return true;
}

bool FrameJournal::AppendGlobalColours(int first_entry, std::span<const std::uint8_t> rgb) {
  Bytes payload;
  // The payload is the first entry as little-endian u16, then r, g, b triples.
  PutU16(payload, static_cast<std::uint16_t>(first_entry));
  payload.insert(payload.end(), rgb.begin(), rgb.end());
  return Append(kGlobalColoursTag, payload);
}

bool FrameJournal::ApplyGlobalColours(const Bytes& payload) {
  if (payload.size() < 2) return false;
  // For example, first entry 250 with 18 bytes (6 entries) gives 750 + 18 = 768, which fits. 21
  // bytes would reach 771 and be rejected. The table only grows, and a later record overwrites
  // entries it overlaps.
  const std::size_t at = std::size_t{3} * (payload[0] | payload[1] << 8);
  const std::size_t bytes = payload.size() - 2;
  if (bytes % 3 != 0 || at + bytes > 3 * 256) return false;
  Bytes& table = settings_.global_palette;
  table.resize(std::max(table.size(), at + bytes));
  std::copy(payload.begin() + 2, payload.end(), table.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool FrameJournal::AppendDelay(std::uint16_t delay_cs) {
  Bytes payload;
  PutU16(payload, delay_cs);
  return Append(kDelayTag, payload);
}

std::optional<FrameJournal::Record> FrameJournal::ReadRecord(std::uint64_t offset) const {
  std::uint8_t head[sizeof(kRecordMarker) + kRecordHeadBytes];
  // The head is 9 bytes in version 2 and 5 in version 1. A zero-byte memcmp always matches, so
  // version 1 records pass the marker test.
  const std::size_t headBytes = markerBytes_ + kRecordHeadBytes;
  if (!ReadAt(fd_, offset, head, headBytes) || std::memcmp(head, kRecordMarker, markerBytes_) != 0)
    return std::nullopt;
  const std::uint8_t* fields = head + markerBytes_;  // tag, payload length
  const std::uint32_t length = LittleU32(fields + 1);
  struct stat info;
  // A record running past the file's current end is rejected, which also bounds the buffer
  // allocated for it below.
  if (::fstat(fd_, &info) != 0 ||
      offset + headBytes + length + kChecksumBytes > static_cast<std::uint64_t>(info.st_size))
    return std::nullopt;
  Record record;
  record.tag = static_cast<char>(fields[0]);
  Bytes rest(length + kChecksumBytes);
  if (!ReadAt(fd_, offset + headBytes, rest.data(), rest.size())) return std::nullopt;
  // The CRC runs over the tag and length, then the payload, in the same order Append computed it.
  std::uint32_t checksum = Checksum(fields, kRecordHeadBytes);
  checksum = static_cast<std::uint32_t>(crc32(checksum, rest.data(), length));
  if (checksum != LittleU32(rest.data() + length)) return std::nullopt;
  // This drops the stored checksum and keeps only the payload.
  rest.resize(length);
  record.payload = std::move(rest);
  record.next = offset + headBytes + length + kChecksumBytes;
  return record;
}

std::optional<std::uint64_t> FrameJournal::NextMarker(std::uint64_t from) const {
  constexpr std::size_t kBlockBytes = 1 << 16;
  Bytes block(kBlockBytes);
  // At least 4 bytes remain whenever the loop runs, so each block holds a whole marker and the
  // scan always advances. A 65536-byte block without a match moves on by 65533, re-reading its
  // last 3 bytes.
  while (from + sizeof(kRecordMarker) <= end_) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, end_ - from));
    if (!ReadAt(fd_, from, block.data(), size)) return std::nullopt;
    const auto found = std::search(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size),
                                   std::begin(kRecordMarker), std::end(kRecordMarker));
    if (found != block.begin() + static_cast<std::ptrdiff_t>(size))
      return from + static_cast<std::uint64_t>(found - block.begin());
    // A marker may straddle two blocks.
    from += size - (sizeof(kRecordMarker) - 1);
  }
  return std::nullopt;
}

std::optional<FrameJournal::Record> FrameJournal::NextIntactRecord(std::uint64_t offset) const {
  // After a failed read, the search restarts one byte later, so marker bytes inside a damaged
  // payload are also tried as a record start.
  for (std::optional<std::uint64_t> at = offset; at && *at < end_;) {
    if (std::optional<Record> record = ReadRecord(*at)) return record;
    if (markerBytes_ == 0) return std::nullopt;  // version 1 has no marker to look for
    at = NextMarker(*at + 1);
  }
  return std::nullopt;
}

char FrameJournal::TagAt(std::uint64_t offset) const {
  std::uint8_t tag = 0;
  // Only the tag byte is read, not the marker; ReadRecord checks the whole record afterwards.
  if (offset >= end_ || !ReadAt(fd_, offset + markerBytes_, &tag, 1)) return 0;
  return static_cast<char>(tag);
}

FrameJournal::Reader::Reader(const FrameJournal& journal, std::optional<std::uint16_t> lastDelay_cs)
    : journal_(journal), lastDelay_cs_(lastDelay_cs), offset_(journal.firstFrameOffset_) {}

const EncodedFrame* FrameJournal::Reader::Next() {
  // Reading stops once as many frames as were counted have been returned, even if more records
  // follow.
  if (read_ == journal_.frameCount_) return nullptr;
  // Delays met before a frame belong to a frame that was damaged, and the global table's
  // records were read at the start: they are passed over.
  for (;;) {
    const std::optional<Record> record = journal_.NextIntactRecord(offset_);
    if (!record) return nullptr;
    offset_ = record->next;
    // frame_ is reused, so the pointer returned stays valid only until the next call.
    if (record->tag == kFrameTag && ReadFrame(record->payload, frame_)) break;
  }
  ++read_;
  // The delays recorded after a frame are its own; the last one counts.
  bool delayRecorded = false;
  // Only the tag of the next frame's record is looked at here: its picture is read once, by the
  // next call.
  while (journal_.TagAt(offset_) == kDelayTag) {
    const std::optional<Record> delay = journal_.ReadRecord(offset_);
    // A damaged or wrongly sized delay record ends the run; the next call's NextIntactRecord
    // passes over it.
    if (!delay || delay->payload.size() != 2) break;
    frame_.record.delay = static_cast<std::uint16_t>(delay->payload[0] | delay->payload[1] << 8);
    delayRecorded = true;
    offset_ = delay->next;
  }
  // The default for a missing delay is applied first, so the last frame's given delay overrides
  // it.
  if (!delayRecorded && journal_.missingDelay_cs_) frame_.record.delay = *journal_.missingDelay_cs_;
  if (read_ == journal_.frameCount_ && lastDelay_cs_) frame_.record.delay = *lastDelay_cs_;
  return &frame_;
}
