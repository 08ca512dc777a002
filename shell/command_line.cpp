// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

constexpr int kMinimumSide = 2;

// A whole decimal number of at most 9 digits, no sign.
std::optional<std::int32_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 9 || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

CommandLine Bad(std::string error) {
  CommandLine line;
  line.mode = CommandLine::Mode::kBadArgument;
  line.error = std::move(error);
  return line;
}

struct ControlOption {
  const char* name;
  RemoteCommand command;
};
constexpr ControlOption kControlOptions[] = {{"--start-pause", RemoteCommand::kStartPause},
                                             {"--stop", RemoteCommand::kStop},
                                             {"--annotate", RemoteCommand::kAnnotate},
                                             {"--region-mode", RemoteCommand::kRegionMode},
                                             {"--show", RemoteCommand::kShow},
                                             {"--quit", RemoteCommand::kQuit}};

// "高", "中", "低" as VideoQualityCombo shows them, or their English names.
std::optional<VideoQuality> ParseVideoQuality(const std::string& text) {
  if (text == "高" || text == "high") return VideoQuality::kHigh;
  if (text == "中" || text == "medium") return VideoQuality::kMedium;
  if (text == "低" || text == "low") return VideoQuality::kLow;
  return std::nullopt;
}

CommandLine ParseRecord(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.mode = CommandLine::Mode::kRecord;
  ScriptedRecordingRequest& request = line.record;
  RecorderSettings& settings = request.settings;
  bool haveRegion = false, haveDuration = false, haveJpeg = false, havePng = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--png" || option == "--simple") {
      (option == "--png" ? havePng : settings.simpleMode) = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return Bad(option + " needs a value");
    const std::string& value = arguments[++i];
    if (option == "--record") {
      const auto region = ParseGeometry(value);
      if (!region) return Bad("bad rectangle \"" + value + "\": expected WxH+X+Y, at least 2x2");
      request.region = *region;
      haveRegion = true;
    } else if (option == "--duration") {
      const auto seconds = ParseSeconds(value);
      if (!seconds || *seconds <= 0 || *seconds > 24 * 3600) {
        return Bad("bad duration \"" + value + "\": expected seconds above 0");
      }
      request.duration_ms = std::llround(*seconds * 1000);
      haveDuration = true;
    } else if (option == "--output") {
      request.output = value;
    } else if (option == "--interval") {
      const auto interval = ParseCount(value);
      if (!interval || *interval < 1 || *interval > 500) {
        return Bad("bad interval \"" + value + "\": expected 1 to 500 ms");
      }
      settings.interval_ms = *interval;
    } else if (option == "--jpeg" || option == "--smoothing") {
      const bool quality = option == "--jpeg";
      const auto number = ParseCount(value);
      if (!number || *number < (quality ? 1 : 0) || *number > 100) {
        return Bad(std::string(quality ? "bad JPEG quality" : "bad JPEG smoothing") + " \"" +
                   value + "\": expected " + (quality ? "1" : "0") + " to 100");
      }
      (quality ? settings.jpegQuality : settings.jpegSmoothing) = *number;
      haveJpeg = haveJpeg || quality;
    } else if (option == "--quality") {
      const auto videoQuality = ParseVideoQuality(value);
      if (!videoQuality)
        return Bad("bad video quality \"" + value + "\": expected high, medium or low");
      settings.videoQuality = *videoQuality;
    } else {
      return Bad("unknown option " + option);
    }
  }
  if (!haveRegion || !haveDuration || request.output.empty()) {
    return Bad("--record needs --duration and --output");
  }
  if (haveJpeg && havePng) return Bad("--jpeg and --png exclude each other");
  settings.compressFrame = haveJpeg || havePng;
  settings.compressionFormat = havePng ? 1 : 0;
  const std::optional<RecordingKind> kind = KindOfPath(request.output);
  if (!kind) return Bad("the output must end in .gif, .avi, .mp4 or .webm");
  settings.kind = *kind;
  return line;
}

}  // namespace

std::optional<RegionRect> ParseGeometry(std::string_view text) {
  const std::size_t x = text.find('x');
  const std::size_t plus1 = text.find('+');
  if (x == std::string_view::npos || plus1 == std::string_view::npos || plus1 < x) {
    return std::nullopt;
  }
  const std::size_t plus2 = text.find('+', plus1 + 1);
  if (plus2 == std::string_view::npos) return std::nullopt;
  const auto width = ParseCount(text.substr(0, x));
  const auto height = ParseCount(text.substr(x + 1, plus1 - x - 1));
  const auto left = ParseCount(text.substr(plus1 + 1, plus2 - plus1 - 1));
  const auto top = ParseCount(text.substr(plus2 + 1));
  if (!width || !height || !left || !top) return std::nullopt;
  if (*width < kMinimumSide || *height < kMinimumSide) return std::nullopt;
  // Nine digits each: the sums stay within 32 bits.
  return RegionRect{*left, *top, *left + *width, *top + *height};
}

std::string RegionProblem(const RegionGeometry& region, int screenWidth, int screenHeight) {
  if (region.width < kMinimumSide || region.height < kMinimumSide) {
    return "the rectangle is smaller than 2x2";
  }
  if (region.x < 0 || region.y < 0 || region.x + region.width > screenWidth ||
      region.y + region.height > screenHeight) {
    return "the rectangle " + std::to_string(region.width) + "x" + std::to_string(region.height) +
           "+" + std::to_string(region.x) + "+" + std::to_string(region.y) + " does not fit the " +
           std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + " screen";
  }
  return {};
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  if (first == "--record") return ParseRecord(arguments);
  const bool takesValue = first == "--region";
  if (arguments.size() != (takesValue ? 2u : 1u)) {
    return Bad(takesValue && arguments.size() == 1 ? "--region needs a value"
                                                   : "one command at a time");
  }
  CommandLine line;
  if (first == "--help" || first == "-h") {
    line.mode = CommandLine::Mode::kHelp;
  } else if (first == "--version") {
    line.mode = CommandLine::Mode::kVersion;
  } else if (takesValue) {
    const auto region = ParseGeometry(arguments[1]);
    if (!region)
      return Bad("bad rectangle \"" + arguments[1] + "\": expected WxH+X+Y, at least 2x2");
    line.mode = CommandLine::Mode::kControl;
    line.control = RemoteCommand::kRegion;
    line.region = *region;
  } else {
    const auto* option = std::find_if(std::begin(kControlOptions), std::end(kControlOptions),
                                      [&first](const ControlOption& o) { return first == o.name; });
    if (option == std::end(kControlOptions)) return Bad("unknown option " + first);
    line.mode = CommandLine::Mode::kControl;
    line.control = option->command;
  }
  return line;
}

std::string UsageText() {
  return "Usage:\n"
         "  lumora                      start the recorder (or show the one already running)\n"
         "  lumora --start-pause        start, pause or resume the recording (F5)\n"
         "  lumora --stop               stop and open the save dialog (F6)\n"
         "  lumora --annotate           pause and annotate the current frame (F7)\n"
         "  lumora --region-mode        switch between a fixed and a following rectangle (F8)\n"
         "  lumora --region WxH+X+Y     set the recording rectangle, in screen pixels\n"
         "  lumora --show               show the recorder's window\n"
         "  lumora --quit               end the recorder\n"
         "  lumora --record WxH+X+Y --duration SECONDS --output FILE.gif|.avi|.mp4|.webm\n"
         "         [OPTION...]          record without the window and write FILE, with the\n"
         "                              window's settings unless an option says otherwise:\n"
         "    --interval MS             time between captures, 1 to 500 (default 50)\n"
         "    --jpeg QUALITY            re-encode each GIF frame as JPEG, quality 1 to 100\n"
         "                              (default: frames are not re-encoded)\n"
         "    --smoothing N             JPEG smoothing, 0 to 100 (default 0)\n"
         "    --png                     re-encode each GIF frame as PNG\n"
         "    --simple                  a moving pointer alone adds no GIF frame (default off)\n"
         "    --quality high|medium|low MP4 and WebM quality, also 高|中|低 (default medium)\n"
         "  lumora --help | --version\n"
         "The control options drive the recorder already running on this display and exit 1\n"
         "when none runs.\n";
}
