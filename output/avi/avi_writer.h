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
  std::int32_t framesSkipped = 0;  // entries whose frame file could not be used
  // Why no file was written; none when the file holds every usable frame.
  std::optional<Failure> failure;
};

// Writes the 24-bit BMP frame files, in list order and unchanged, as the key frames of one
// uncompressed video stream at `rate` (OpenDML beyond 1 GB). The number of entries is fixed at
// the start, so entries the progress callback appends are not written. A frame file that is
// missing, short or unreadable, whose headers do not describe 24-bit rows, or whose size is not
// the one most frame files share, is skipped and counted: one damaged file costs that frame
// only. The file is committed only when it is complete: when no frame can be written, or the
// output fails, an existing file at `outputPath` stays as it was. An empty list creates no file.
AviWriteResult AviWriter(const std::string& outputPath, const std::vector<std::string>& frameFiles,
                         AviFrameRate rate, const AviProgress& progress, bool reportProgress);

// Whether at least one of the frame files is one AviWriter can write (it reads their headers,
// up to the first that is).
bool HoldsAUsableFrame(const std::vector<std::string>& frameFiles);
