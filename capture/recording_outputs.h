// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "capture/recording_session.h"
#include "capture/recording_store.h"
#include "output/avi/avi_frame_rate.h"
#include "recording/recording_output.h"

// The session's recording of the kind its ticks made, finished: the queued GIF frames are in
// the animation and the last frame is shown until `end_us` of recorded time, the AVI plays as
// long as it was recorded (at the interval's rate without a recorded time), the video encoder
// has closed its work file. Null before the first tick. The output refers to the session, which
// must outlive it.
std::unique_ptr<RecordingOutput> FinishRecording(RecordingSession& session, CaptureEnvironment& env,
                                                 std::int64_t end_us, std::int32_t interval_ms);

// A GIF animation, or AVI frame files written at `rate` (each deleted, and taken off the list,
// once the AVI was written whole), as a recording to save.
std::unique_ptr<RecordingOutput> GifRecording(GifMaker& maker);
std::unique_ptr<RecordingOutput> AviRecording(std::vector<std::string>& frames, AviFrameRate rate,
                                              std::int64_t length_us);

// A recording an earlier run left, ready to be saved: its GIF journal opened (with every intact
// frame), its AVI frame files at the rate they were recorded, or its video work file. A journal
// of a recorder killed before its first frame holds no frame. When nothing of the recording
// can be read (a journal with no intact frame, a work file with no whole frame, frame files
// none of which the AVI writer can use), there is no output, and `unreadable` says why.
struct Recovered {
  std::unique_ptr<RecordingOutput> output;
  std::optional<Failure> unreadable;
};
Recovered RecoveredRecording(UnsavedRecording& recording);
