// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// Why something below the shell did not happen, as the layer that met it knows it. The layers
// name `what` went wrong; only the shell words it for the user (shell/failure_text.h), so that
// a message reads in one language and the same fault reads the same everywhere. A function
// that may fail returns std::optional<Failure>: nothing when it succeeded.
struct Failure {
  enum class What {
    kShareScreen,          // the screen cannot be shared for recording at all
    kCaptureScreen,        // the screen gave no picture of the rectangle this tick
    kConvertFrame,         // a frame could not be re-encoded as JPEG or PNG
    kWriteWorkFile,        // a work file of the tick could not be written
    kStoreFrame,           // a finished frame could not be kept (journal, frame file, encoder)
    kStartVideo,           // the video encoder or its work file could not be started
    kRecordingFolderGone,  // the recording folder was deleted, and `frames` frames with it
    kSave,                 // the output file could not be written
    kRecoverRecording,     // nothing of a recording an earlier run left can be read
    kSaveSettings,         // the settings file could not be written
    kRecordSound,          // the desktop's sound cannot be recorded: the video goes on silent
  };

  What what;
  // Technical detail for whoever reads on: a path, an errno text, a codec's message. It may be
  // in any language and is shown after the shell's wording.
  std::string detail = {};
  // Frames the failure cost, where it cost a known number.
  std::int64_t frames = 0;

  friend bool operator==(const Failure&, const Failure&) = default;
};
