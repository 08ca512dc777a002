// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/avi/avi_video_file.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyFrame = 0x10;
constexpr std::uint8_t kAviIndexOfIndexes = 0;
constexpr std::uint8_t kAviIndexOfChunks = 1;
constexpr std::uint32_t kFrameChunkId = FourCc("00db");

// Sizes of the file's fixed pieces, chunk headers included.
constexpr std::uint64_t kListHeaderBytes = 12;
constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kMainHeaderBytes = 56;
constexpr std::uint64_t kStreamHeaderBytes = 56;
constexpr std::uint64_t kStreamFormatBytes = 40;
constexpr std::uint64_t kIndexHeaderBytes = 24;  // of 'indx' and 'ix00' after the chunk header
constexpr std::uint64_t kSuperIndexEntryBytes = 16;
constexpr std::uint64_t kStdIndexEntryBytes = 8;
constexpr std::uint64_t kIdx1EntryBytes = 16;
constexpr std::uint64_t kOdmlHeaderBytes = 248;
constexpr std::uint64_t kStdIndexBytes = kChunkHeaderBytes + kIndexHeaderBytes;

// Frames travel from their source to the file in blocks of this size: small enough to stay
// in the processor's cache, large enough to make few system calls.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// ix00 stores a frame's size in 31 bits: the top bit marks frames that are not key frames.
constexpr std::uint32_t kMaxFrameBytes = 0x7FFFFFF0;
// Keeps every part's 32-bit RIFF size valid whatever one frame weighs.
constexpr std::uint64_t kMaxRiffLimitBytes = std::uint64_t(1) << 31;

// Bytes from the start of the file to the first frame chunk.
constexpr std::uint64_t HeaderBytes(std::uint64_t super_index_entries) {
  return kListHeaderBytes                                                // RIFF 'AVI '
         + kListHeaderBytes                                              // LIST 'hdrl'
         + kChunkHeaderBytes + kMainHeaderBytes                          // 'avih'
         + kListHeaderBytes                                              // LIST 'strl'
         + kChunkHeaderBytes + kStreamHeaderBytes                        // 'strh'
         + kChunkHeaderBytes + kStreamFormatBytes                        // 'strf'
         + kStdIndexBytes + kSuperIndexEntryBytes * super_index_entries  // 'indx'
         + kListHeaderBytes                                              // LIST 'odml'
         + kChunkHeaderBytes + kOdmlHeaderBytes                          // 'dmlh'
         + kListHeaderBytes;                                             // LIST 'movi'
}

// How many frames fit in a part of limit bytes; at least one, so that any frame can be stored.
std::uint32_t FramesPerRiff(std::uint64_t limit, std::uint64_t fixed_bytes,
                            std::uint64_t bytes_per_frame) {
  if (limit <= fixed_bytes + bytes_per_frame) return 1;
  return std::uint32_t(
      std::min<std::uint64_t>((limit - fixed_bytes) / bytes_per_frame, UINT32_MAX));
}

std::uint32_t Saturate32(std::uint64_t value) {
  return std::uint32_t(std::min<std::uint64_t>(value, UINT32_MAX));
}

}  // namespace

bool AviVideoFile::Fail(std::string error) {
  if (error_.empty()) error_ = std::move(error);
  return false;
}

bool AviVideoFile::Create(const std::string& path, const AviVideoFormat& format,
                          std::uint32_t max_frames, std::uint64_t riff_limit_bytes) {
  if (!format.rate.Valid()) return Fail("the frame rate must be above 0");
  if (format.frameBytes > kMaxFrameBytes) {
    return Fail("a frame of " + std::to_string(format.frameBytes) + " bytes is too large for AVI");
  }
  format_ = format;
  const std::uint64_t limit = std::min(riff_limit_bytes, kMaxRiffLimitBytes);
  const std::uint64_t chunk_bytes = kChunkHeaderBytes + format.frameBytes + format.frameBytes % 2;

  // The super index is sized up front; more entries make the header longer, which may push
  // frames out of the first part, so grow it until it holds every part.
  const std::uint32_t later_limit = FramesPerRiff(limit, 2 * kListHeaderBytes + kStdIndexBytes,
                                                  chunk_bytes + kStdIndexEntryBytes);
  std::uint32_t capacity = 1;
  for (;;) {
    first_riff_frame_limit_ =
        FramesPerRiff(limit, HeaderBytes(capacity) + kStdIndexBytes + kChunkHeaderBytes,
                      chunk_bytes + kStdIndexEntryBytes + kIdx1EntryBytes);
    const std::uint64_t rest =
        max_frames > first_riff_frame_limit_ ? max_frames - first_riff_frame_limit_ : 0;
    const std::uint64_t needed = 1 + (rest + later_limit - 1) / later_limit;
    if (needed <= capacity) break;
    capacity = std::uint32_t(needed);
  }
  later_riff_frame_limit_ = later_limit;
  super_index_capacity_ = capacity;

  if (!out_.Create(path)) return false;
  WriteHeaders();
  BeginMovie();
  if (!out_.ok()) {
    out_.Discard();
    return false;
  }
  return true;
}

void AviVideoFile::WriteHeaders() {
  const AviVideoFormat& f = format_;
  riff_size_offset_ = out_.BeginList(FourCc("RIFF"), FourCc("AVI "));
  const std::uint64_t hdrl = out_.BeginList(FourCc("LIST"), FourCc("hdrl"));

  const std::uint64_t avih = out_.BeginChunk(FourCc("avih"));
  out_.WriteU32(f.rate.MicrosecondsPerFrame());  // dwMicroSecPerFrame
  out_.WriteU32(Saturate32(std::uint64_t(f.frameBytes) * f.rate.rate / f.rate.scale));  // bytes/s
  out_.WriteU32(0);              // dwPaddingGranularity
  out_.WriteU32(kAvifHasIndex);  // dwFlags
  avih_total_frames_offset_ = out_.position();
  out_.WriteU32(0);             // dwTotalFrames: frames of the first part
  out_.WriteU32(0);             // dwInitialFrames
  out_.WriteU32(1);             // dwStreams
  out_.WriteU32(f.frameBytes);  // dwSuggestedBufferSize
  out_.WriteU32(std::uint32_t(f.width));
  out_.WriteU32(std::uint32_t(f.height));
  out_.WriteZeros(16);  // dwReserved[4]
  out_.EndChunk(avih);

  const std::uint64_t strl = out_.BeginList(FourCc("LIST"), FourCc("strl"));
  const std::uint64_t strh = out_.BeginChunk(FourCc("strh"));
  out_.WriteU32(FourCc("vids"));  // fccType
  out_.WriteU32(0);               // fccHandler: uncompressed
  out_.WriteU32(0);               // dwFlags
  out_.WriteU16(0);               // wPriority
  out_.WriteU16(0);               // wLanguage
  out_.WriteU32(0);               // dwInitialFrames
  out_.WriteU32(f.rate.scale);    // dwScale
  out_.WriteU32(f.rate.rate);     // dwRate
  out_.WriteU32(0);               // dwStart
  strh_length_offset_ = out_.position();
  out_.WriteU32(0);             // dwLength: frames of the whole stream
  out_.WriteU32(f.frameBytes);  // dwSuggestedBufferSize
  out_.WriteU32(0);             // dwQuality
  out_.WriteU32(0);             // dwSampleSize
  out_.WriteU16(0);             // rcFrame left, top, right, bottom
  out_.WriteU16(0);
  out_.WriteU16(std::uint16_t(f.width));
  out_.WriteU16(std::uint16_t(f.height));
  out_.EndChunk(strh);

  const std::uint64_t strf = out_.BeginChunk(FourCc("strf"));
  out_.Write(f.bitmapInfoHeader);
  out_.EndChunk(strf);

  const std::uint64_t indx = out_.BeginChunk(FourCc("indx"));
  out_.WriteU16(kSuperIndexEntryBytes / 4);  // wLongsPerEntry
  out_.WriteU8(0);                           // bIndexSubType
  out_.WriteU8(kAviIndexOfIndexes);
  indx_entries_in_use_offset_ = out_.position();
  out_.WriteU32(0);  // nEntriesInUse
  out_.WriteU32(kFrameChunkId);
  out_.WriteZeros(12);  // dwReserved[3]
  indx_entries_offset_ = out_.position();
  out_.WriteZeros(kSuperIndexEntryBytes * super_index_capacity_);
  out_.EndChunk(indx);
  out_.EndChunk(strl);

  const std::uint64_t odml = out_.BeginList(FourCc("LIST"), FourCc("odml"));
  const std::uint64_t dmlh = out_.BeginChunk(FourCc("dmlh"));
  dmlh_total_frames_offset_ = out_.position();
  out_.WriteZeros(kOdmlHeaderBytes);  // dwTotalFrames, then reserved
  out_.EndChunk(dmlh);
  out_.EndChunk(odml);
  out_.EndChunk(hdrl);
}

void AviVideoFile::BeginMovie() {
  movi_size_offset_ = out_.BeginList(FourCc("LIST"), FourCc("movi"));
  movi_offset_ = movi_size_offset_ + 4;
}

std::optional<std::uint64_t> AviVideoFile::BeginFrame() {
  const std::uint32_t part_limit =
      super_index_.empty() ? first_riff_frame_limit_ : later_riff_frame_limit_;
  if (chunk_offsets_.size() == part_limit) {
    if (super_index_.size() + 1 >= super_index_capacity_) {
      Fail("more frames than the AVI index was sized for");
      return std::nullopt;
    }
    EndRiff();
    riff_size_offset_ = out_.BeginList(FourCc("RIFF"), FourCc("AVIX"));
    BeginMovie();
  }
  chunk_offsets_.push_back(std::uint32_t(out_.position() - movi_offset_));
  return out_.BeginChunk(kFrameChunkId);
}

bool AviVideoFile::EndFrame(std::uint64_t chunk) {
  out_.EndChunk(chunk);
  if (!out_.ok()) return false;
  ++total_frames_;
  return true;
}

bool AviVideoFile::AddFrame(std::span<const std::uint8_t> pixels) {
  if (pixels.size() != format_.frameBytes) {
    return Fail("a frame of " + std::to_string(pixels.size()) + " bytes in a stream of " +
                std::to_string(format_.frameBytes) + "-byte frames");
  }
  const std::optional<std::uint64_t> chunk = BeginFrame();
  if (!chunk) return false;
  out_.Write(pixels);
  return EndFrame(*chunk);
}

bool AviVideoFile::AddFrame(const FrameBytesSource& source) {
  const std::optional<std::uint64_t> chunk = BeginFrame();
  if (!chunk) return false;
  if (block_.empty()) block_.resize(kBlockBytes);
  for (std::uint32_t left = format_.frameBytes; left > 0 && out_.ok();) {
    const std::span<std::uint8_t> block(block_.data(), std::min<std::size_t>(left, block_.size()));
    if (source(block) != block.size()) return Fail("a frame's bytes ended early");
    out_.Write(block);
    left -= std::uint32_t(block.size());
  }
  return EndFrame(*chunk);
}

void AviVideoFile::EndRiff() {
  const std::uint32_t frames = std::uint32_t(chunk_offsets_.size());
  const std::uint64_t ix00_offset = out_.position();
  const std::uint64_t ix00 = out_.BeginChunk(FourCc("ix00"));
  out_.WriteU16(kStdIndexEntryBytes / 4);  // wLongsPerEntry
  out_.WriteU8(0);                         // bIndexSubType
  out_.WriteU8(kAviIndexOfChunks);
  out_.WriteU32(frames);
  out_.WriteU32(kFrameChunkId);
  out_.WriteU64(movi_offset_);  // qwBaseOffset
  out_.WriteU32(0);             // dwReserved
  for (const std::uint32_t offset : chunk_offsets_) {
    out_.WriteU32(offset + std::uint32_t(kChunkHeaderBytes));  // points at the frame's data
    out_.WriteU32(format_.frameBytes);                         // top bit clear: a key frame
  }
  out_.EndChunk(ix00);
  super_index_.push_back({ix00_offset, std::uint32_t(out_.position() - ix00_offset), frames});
  out_.EndChunk(movi_size_offset_);

  if (super_index_.size() == 1) {
    first_riff_frames_ = frames;
    const std::uint64_t idx1 = out_.BeginChunk(FourCc("idx1"));
    for (const std::uint32_t offset : chunk_offsets_) {
      out_.WriteU32(kFrameChunkId);
      out_.WriteU32(kAviifKeyFrame);
      out_.WriteU32(offset);
      out_.WriteU32(format_.frameBytes);
    }
    out_.EndChunk(idx1);
  }
  out_.EndChunk(riff_size_offset_);
  chunk_offsets_.clear();
}

bool AviVideoFile::Finish() {
  EndRiff();
  out_.PatchU32(avih_total_frames_offset_, first_riff_frames_);
  out_.PatchU32(strh_length_offset_, total_frames_);
  out_.PatchU32(dmlh_total_frames_offset_, total_frames_);
  out_.PatchU32(indx_entries_in_use_offset_, std::uint32_t(super_index_.size()));
  std::vector<std::uint8_t> entries;
  entries.reserve(super_index_.size() * kSuperIndexEntryBytes);
  const auto put = [&entries](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) entries.push_back(std::uint8_t(value >> (8 * i)));
  };
  for (const SuperIndexEntry& entry : super_index_) {
    put(entry.indexOffset, 8);
    put(entry.indexBytes, 4);
    put(entry.frames, 4);  // dwDuration, in stream ticks: one per frame
  }
  out_.Patch(indx_entries_offset_, entries);
  return out_.Close();
}
