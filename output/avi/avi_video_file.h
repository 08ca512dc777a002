// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "output/avi/avi_frame_rate.h"
#include "output/avi/riff_output.h"

// What every frame of the one video stream shares; taken from the first frame.
struct AviVideoFormat {
  std::array<std::uint8_t, 40> bitmapInfoHeader{};  // stored unchanged as the stream format
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t frameBytes = 0;  // pixel bytes of every frame
  AviFrameRate rate{0};          // valid (at least 1 / 1)
};

// Fills the block with the next bytes of a frame; returns how many it gave (fewer than the
// block's size only when the source fails).
using FrameBytesSource = std::function<std::size_t(std::span<std::uint8_t> block)>;

// Every RIFF part of the file stays within this size, so the first part is a classic AVI
// that readers without OpenDML support can play.
inline constexpr std::uint64_t kAviRiffLimitBytes = std::uint64_t(1) << 30;

// Writes an uncompressed AVI with one video stream of key frames, as OpenDML (AVI 2.0): the
// first RIFF 'AVI ' with an 'idx1' index, then RIFF 'AVIX' parts as the data grows; every
// part has its own 'ix00' index, listed in the stream's 'indx' super index. Frames go to the
// file as they arrive, through one block; only 4 bytes per frame of index stay in memory.
class AviVideoFile {
 public:
  // Creates the file (emptying an existing one) and writes its headers, with index room for
  // max_frames frames in parts of at most riff_limit_bytes. False, with nothing left on disk,
  // if the file cannot be created or the format cannot be stored.
  bool Create(const std::string& path, const AviVideoFormat& format, std::uint32_t max_frames,
              std::uint64_t riff_limit_bytes = kAviRiffLimitBytes);
  // Appends one key frame of exactly format.frameBytes bytes; false on failure.
  bool AddFrame(std::span<const std::uint8_t> pixels);
  // Appends one key frame of format.frameBytes bytes taken from source block by block. A source
  // that comes up short leaves a frame that cannot be mended: false, and the file must be
  // discarded.
  bool AddFrame(const FrameBytesSource& source);
  // Writes the indexes and frame counts and closes the file; false if it is not complete.
  bool Finish();
  // Deletes a file that cannot be completed.
  void Discard() { out_.Discard(); }

  std::uint32_t frameCount() const { return total_frames_; }
  const std::string& error() const { return error_.empty() ? out_.error() : error_; }

 private:
  struct SuperIndexEntry {
    std::uint64_t indexOffset = 0;  // of the part's 'ix00' chunk
    std::uint32_t indexBytes = 0;   // that chunk's size with its header
    std::uint32_t frames = 0;
  };

  // Starts the frame's chunk (and a new part when this one is full); returns its size offset.
  std::optional<std::uint64_t> BeginFrame();
  bool EndFrame(std::uint64_t chunk);
  void WriteHeaders();
  void BeginMovie();
  void EndRiff();
  bool Fail(std::string error);

  RiffOutput out_;
  AviVideoFormat format_;
  std::uint32_t first_riff_frame_limit_ = 0;
  std::uint32_t later_riff_frame_limit_ = 0;
  std::uint32_t super_index_capacity_ = 0;

  // Offsets of the fields patched by Finish.
  std::uint64_t avih_total_frames_offset_ = 0;
  std::uint64_t strh_length_offset_ = 0;
  std::uint64_t indx_entries_in_use_offset_ = 0;
  std::uint64_t indx_entries_offset_ = 0;
  std::uint64_t dmlh_total_frames_offset_ = 0;

  // The RIFF part being written.
  std::uint64_t riff_size_offset_ = 0;
  std::uint64_t movi_size_offset_ = 0;
  std::uint64_t movi_offset_ = 0;             // of the 'movi' code: the base of its indexes
  std::vector<std::uint32_t> chunk_offsets_;  // frame chunks, from movi_offset_

  std::vector<SuperIndexEntry> super_index_;  // one per finished part
  std::vector<std::uint8_t> block_;           // frame bytes on their way from a source
  std::uint32_t first_riff_frames_ = 0;
  std::uint32_t total_frames_ = 0;
  std::string error_;
};
