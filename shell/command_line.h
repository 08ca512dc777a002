#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/recording_kind.h"
#include "screen/region_rect.h"
#include "shell/recorder_bus.h"

// A recording without the window (--record).
struct ScriptedRecordingRequest {
  RegionRect region;
  std::int64_t duration_ms = 0;
  std::string output;                        // ends in ".gif", ".avi", ".mp4" or ".webm" (any case)
  RecordingKind kind = RecordingKind::kGif;  // by the output's extension
  int interval_ms = 50;                      // the window's default interval
  bool compress = false;                     // frames re-encoded before they are added
  int compressionFormat = 0;                 // 0 JPEG, 1 PNG
  int jpegQuality = 75;
};

// What the program was asked to do.
struct CommandLine {
  enum class Mode { kRecorder, kControl, kRecord, kHelp, kVersion, kBadArgument };
  Mode mode = Mode::kRecorder;
  RemoteCommand control = RemoteCommand::kShow;  // kControl
  RegionRect region;                             // kControl with kRegion
  ScriptedRecordingRequest record;               // kRecord
  std::string error;                             // kBadArgument: what was wrong
};

// Reads the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// "WxH+X+Y" (the X geometry form of xwininfo, import and ffmpeg) as a rectangle; nothing for
// another form, a negative offset, or a size under 2 x 2.
std::optional<RegionRect> ParseGeometry(std::string_view text);

// Why `region` cannot be recorded on a screen of that size; empty when it can.
std::string RegionProblem(const RegionRect& region, int screenWidth, int screenHeight);

// The usage text for --help and bad arguments.
std::string UsageText();
