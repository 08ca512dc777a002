// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/recorder_settings.h"
#include "screen/region_rect.h"
#include "shell/recorder_bus.h"

// A recording without the window (--record).
struct ScriptedRecordingRequest {
  RegionRect region;
  std::int64_t duration_ms = 0;
  std::string output;  // ends in ".gif", ".avi", ".mp4" or ".webm" (any case)
  // The window's defaults, with the kind by the output's extension; frames are re-encoded
  // only when an option asks for it.
  RecorderSettings settings;
};

// What the program was asked to do.
struct CommandLine {
  enum class Mode { kRecorder, kControl, kRecord, kHelp, kHelpAll, kVersion, kBadArgument };
  Mode mode = Mode::kRecorder;
  RemoteCommand control = RemoteCommand::kShow;  // kControl
  RegionRect region;                             // kControl with kRegion
  ScriptedRecordingRequest record;               // kRecord
  std::string error;                             // kBadArgument: what was wrong
};

// Reads the arguments after the program name, in any order, a value after a space or an "=".
// The toolkit's own options (-platform xcb) are taken and left to the toolkit.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// "WxH+X+Y" (the X geometry form of xwininfo, import and ffmpeg) as a rectangle; nothing for
// another form, a negative offset, or a size under 2 x 2.
std::optional<RegionRect> ParseGeometry(std::string_view text);

// Why the rectangle cannot be recorded on a screen of that size; empty when it can. The one
// check for the command line and the bus, in 64 bits: no extreme value wraps into the screen.
std::string RegionProblem(const RegionGeometry& region, int screenWidth, int screenHeight);

// The usage text for --help and bad arguments; --help-all adds the toolkit's own options.
std::string UsageText(bool withToolkitOptions = false);
