// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/avi/media_tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

// popen runs the command through the shell and captures only standard output. If popen fails, the
// result keeps exitCode -1 and empty output.
CommandOutput RunCommand(const std::string& command) {
  CommandOutput result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // Reads in 64 KiB blocks and appends by count, so zero bytes in raw video are kept.
  char buffer[1 << 16];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, count);
  const int status = pclose(pipe);
  // A command ended by a signal also reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::map<std::string, std::string> ProbeVideo(const std::string& path) {
  const CommandOutput probe = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration -of default=nw=1 " +
      ShellQuote(path));
  std::map<std::string, std::string> values;
  // A failed probe gives an empty map, so every key lookup by the caller finds nothing.
  if (probe.exitCode != 0) return values;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    // Splits at the first '=', so a value that itself contains '=' stays whole. A repeated key
    // keeps its last value.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

namespace {

// Options placed before -i act on the input, such as seeking; those after it act on the output.
// The decoded frames go to standard output as rgb24, and a failed run gives no bytes.
ByteString RunFfmpegToRaw(const std::string& input_options, const std::string& input,
                          const std::string& output_options) {
  const CommandOutput decoded =
      RunCommand("ffmpeg -v error " + input_options + " -i " + ShellQuote(input) + " " +
                 output_options + " -f rawvideo -pix_fmt rgb24 -");
  if (decoded.exitCode != 0) return {};
  return ByteString(decoded.out.begin(), decoded.out.end());
}

}  // namespace

ByteString DecodeRgb(const std::string& path) { return RunFfmpegToRaw("", path, ""); }

ByteString SeekFrameRgb(const std::string& path, int index, int rate) {
  // ffmpeg rounds the time to the nearest frame tick, so the frame's own time finds it.
  const double seconds = double(index) / rate;
  return RunFfmpegToRaw("-ss " + std::to_string(seconds), path, "-frames:v 1");
}

std::vector<std::string> FrameMd5s(const std::string& path) {
  const CommandOutput md5 =
      RunCommand("ffmpeg -v error -i " + ShellQuote(path) + " -pix_fmt rgb24 -f framemd5 -");
  std::vector<std::string> sums;
  if (md5.exitCode != 0) return sums;
  std::istringstream lines(md5.out);
  for (std::string line; std::getline(lines, line);) {
    // framemd5 starts with '#' header lines. Each data line ends with the hash after its last
    // comma.
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}
