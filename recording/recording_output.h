// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "failure/failure.h"
#include "recording/recording_kind.h"

// Told after each frame a save wrote, with the frames to write and the 1-based frame written.
using SaveProgress = std::function<void(std::int32_t total, std::int32_t current)>;

// A finished recording, ready to be written: one object for each kind behind one interface, so
// that the window's save, a recording left by an earlier run and `lumora --record` are saved
// through the same code.
class RecordingOutput {
 public:
  virtual ~RecordingOutput() = default;
  virtual RecordingKind Kind() const = 0;
  // The frames it holds; none leaves nothing to save.
  virtual std::int64_t FrameCount() const = 0;
  // How long it plays, in microseconds.
  virtual std::int64_t Length_us() const = 0;
  // Frames the last save found damaged or missing and left out of the file it wrote.
  virtual std::int64_t FramesSkipped() const { return 0; }
  // Writes the recording to `path`, whole or not at all. `progress`, where given, hears of each
  // frame of a writer that goes frame by frame (AVI).
  virtual std::optional<Failure> Save(const std::string& path, const SaveProgress& progress) = 0;
};
