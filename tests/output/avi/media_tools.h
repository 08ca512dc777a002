// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/output/avi/bmp_fixture.h"

struct CommandOutput {
  int exitCode = -1;
  std::string out;  // standard output, binary-safe
};

// Runs a shell command and collects its standard output.
CommandOutput RunCommand(const std::string& command);
std::string ShellQuote(const std::string& text);

// ffprobe's view of the first video stream, frames counted by decoding
// (keys: codec_name, pix_fmt, width, height, nb_read_frames, duration).
std::map<std::string, std::string> ProbeVideo(const std::string& path);

// Every decoded frame of the file as top-down RGB rows, one after the other (ffmpeg).
ByteString DecodeRgb(const std::string& path);
// Frame number `index` (0-based) as top-down RGB rows, reached the way a player jumps there:
// ffmpeg seeks by time through the file's index (a wrong index gives a wrong or no frame).
ByteString SeekFrameRgb(const std::string& path, int index, int rate);
// ffmpeg's per-frame MD5s of the decoded RGB pictures, in order; works for BMP and AVI alike.
std::vector<std::string> FrameMd5s(const std::string& path);
