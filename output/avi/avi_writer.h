// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "output/avi/avi_frame_rate.h"

// Called after each frame written with (entries in the list at that moment, 1-based position
// of the frame in the list).
using AviProgress = std::function<void(std::int32_t total, std::int32_t current)>;

struct AviWriteResult {
  std::int32_t framesWritten = 0;  // frames in the finished file; 0 when no file was written
  // Why the list (fixed at the start) was not written in full; none when every entry was.
  std::optional<Failure> failure;
};

// Writes the 24-bit BMP frame files, in list order and unchanged, as the key frames of one
// uncompressed video stream at `rate` (OpenDML beyond 1 GB). The number of
// entries is fixed at the start, so entries the progress callback appends are not written.
// The first missing, short or unreadable frame file, or one whose size differs from the
// first's, ends the loop: the file then holds the frames before it and complete is false.
// An empty list creates no file. An output that cannot be created or written leaves no file.
AviWriteResult AviWriter(const std::string& outputPath, const std::vector<std::string>& frameFiles,
                         AviFrameRate rate, const AviProgress& progress, bool reportProgress);
