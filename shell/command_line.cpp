// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

// Smallest width and height, in pixels, that ParseGeometry and RegionProblem accept; both error
// texts spell it as "2x2".
constexpr int kMinimumSide = 2;
// Where the descriptions of the usage text begin.
constexpr std::size_t kHelpColumn = 30;

// A whole decimal number of at most 9 digits, no sign.
std::optional<std::int32_t> ParseCount(std::string_view text) {
  // Nine digits at most keep any value below 1,000,000,000, so from_chars can never overflow an
  // int32_t. The leading-digit test rejects "-5" and "+5", which from_chars or a sign would
  // otherwise let through, and the end check below rejects trailing text: "12a" stops at 'a' and
  // fails, while "007" gives 7.
  if (text.empty() || text.size() > 9 || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only digits and dots pass, so from_chars never sees a sign, an exponent ("1e3"), "inf" or "nan".
// "2.5" gives 2.5. "1.2.3" stops at the second dot and fails the end check, and "." alone is an
// error.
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

// Only mode and error are set. Every other field keeps its default, so a caller reads nothing but
// `error` from the result.
CommandLine Bad(std::string error) {
  CommandLine line;
  line.mode = CommandLine::Mode::kBadArgument;
  line.error = std::move(error);
  return line;
}

// "高", "中", "低" as VideoQualityCombo shows them, or their English names.
std::optional<VideoQuality> ParseVideoQuality(const std::string& text) {
  // The match is exact and case-sensitive: "High" or " high" gives nothing, and the option then
  // reports a bad video quality.
  if (text == "高" || text == "high") return VideoQuality::kHigh;
  if (text == "中" || text == "medium") return VideoQuality::kMedium;
  if (text == "低" || text == "low") return VideoQuality::kLow;
  return std::nullopt;
}

// A recording request while its options are read, with what the checks across options need.
struct RecordDraft {
  // The JPEG and PNG choices are only noted here; ParseRecord turns them into compressFrame and
  // compressionFormat once every option has been read, so that it can first reject the two
  // together.
  ScriptedRecordingRequest request;
  bool haveJpeg = false;
  bool havePng = false;
};

// An option of `lumora`: its long name, the name of its value (null for a switch), its line in
// the usage (a '\n' continues the description on the next line; null where the usage names the
// option in another line).
struct OptionSpec {
  const char* name;
  const char* valueName;
  const char* help;
};

// The control options, each one command for the running recorder.
struct ControlOption {
  OptionSpec spec;
  RemoteCommand command;
};
// Table order decides the order of the control lines in UsageText and which command comes first in
// the "one command at a time" error.
constexpr ControlOption kControlOptions[] = {
    {{"start-pause", nullptr, "start, pause or resume the recording (F5)"},
     RemoteCommand::kStartPause},
    {{"stop", nullptr, "stop and open the save dialog (F6)"}, RemoteCommand::kStop},
    {{"annotate", nullptr, "pause and annotate the current frame (F7)"}, RemoteCommand::kAnnotate},
    {{"region-mode", nullptr, "switch between a fixed and a following rectangle (F8)"},
     RemoteCommand::kRegionMode},
    {{"region", "WxH+X+Y", "set the recording rectangle, in screen pixels"},
     RemoteCommand::kRegion},
    {{"show", nullptr, "show the recorder's window"}, RemoteCommand::kShow},
    {{"quit", nullptr, "end the recorder"}, RemoteCommand::kQuit}};

// The options of --record after the rectangle. `apply` takes the option's value (empty for a
// switch) and gives why it is bad, or nothing.
struct RecordOption {
  OptionSpec spec;
  std::optional<std::string> (*apply)(const std::string& value, RecordDraft& draft);
};
// ParseRecord applies these in table order, not in the order they were typed, and
// FirstRecordOption also searches in this order. Duration and output have no help line because
// UsageText spells them out in its fixed --record line.
constexpr RecordOption kRecordOptions[] = {
    {{"duration", "SECONDS", nullptr},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       const auto seconds = ParseSeconds(value);
       // The range is above 0 up to 86,400 s (one day).
       if (!seconds || *seconds <= 0 || *seconds > 24 * 3600) {
         return "bad duration \"" + value + "\": expected seconds above 0";
       }
       // "1.5" becomes 1500 ms. A value under 0.0005 s rounds to 0 ms, which ParseRecord then
       // reads as a missing --duration.
       draft.request.duration_ms = std::llround(*seconds * 1000);
       return std::nullopt;
     }},
    {{"output", "FILE", nullptr},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       // Taken as typed; ParseRecord checks the extension afterwards through KindOfPath and
       // rejects an empty value.
       draft.request.output = value;
       return std::nullopt;
     }},
    {{"interval", "MS", "time between captures, 1 to 500 (default 50)"},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       const auto interval = ParseCount(value);
       if (!interval || *interval < 1 || *interval > 500) {
         return "bad interval \"" + value + "\": expected 1 to 500 ms";
       }
       draft.request.settings.interval_ms = *interval;
       return std::nullopt;
     }},
    {{"jpeg", "QUALITY",
      "re-encode each GIF frame as JPEG, quality 1 to 100\n(default: frames are not re-encoded)"},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       const auto quality = ParseCount(value);
       if (!quality || *quality < 1 || *quality > 100) {
         return "bad JPEG quality \"" + value + "\": expected 1 to 100";
       }
       draft.request.settings.jpegQuality = *quality;
       draft.haveJpeg = true;
       return std::nullopt;
     }},
    {{"smoothing", "N", "JPEG smoothing, 0 to 100 (default 0)"},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       const auto smoothing = ParseCount(value);
       // ParseCount never yields a negative number, so only the upper bound needs a test.
       if (!smoothing || *smoothing > 100) {
         return "bad JPEG smoothing \"" + value + "\": expected 0 to 100";
       }
       draft.request.settings.jpegSmoothing = *smoothing;
       return std::nullopt;
     }},
    {{"png", nullptr, "re-encode each GIF frame as PNG"},
     [](const std::string&, RecordDraft& draft) -> std::optional<std::string> {
       // A switch: the value is ignored. compressionFormat is chosen only after all options, in
       // ParseRecord.
       draft.havePng = true;
       return std::nullopt;
     }},
    {{"simple", nullptr, "a moving pointer alone adds no GIF frame (default off)"},
     [](const std::string&, RecordDraft& draft) -> std::optional<std::string> {
       draft.request.settings.simpleMode = true;
       return std::nullopt;
     }},
    {{"no-optimise", nullptr,
      "every GIF frame whole, in the standard palette (default:\nthe optimised layout, as the "
      "window's 优化GIF体积)"},
     [](const std::string&, RecordDraft& draft) -> std::optional<std::string> {
       draft.request.settings.optimise = false;
       return std::nullopt;
     }},
    {{"quality", "high|medium|low", "MP4 and WebM quality, also 高|中|低 (default medium)"},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       const auto quality = ParseVideoQuality(value);
       if (!quality) return "bad video quality \"" + value + "\": expected high, medium or low";
       draft.request.settings.videoQuality = *quality;
       return std::nullopt;
     }},
    {{"audio", "system", "MP4 and WebM: record what the desktop plays (default: no sound)"},
     [](const std::string& value, RecordDraft& draft) -> std::optional<std::string> {
       // "system" is the only sound source accepted. Any other word, including "System", is an
       // error.
       if (value != "system") return "bad sound source \"" + value + "\": expected system";
       draft.request.settings.recordSound = true;
       return std::nullopt;
     }},
};

// Each name is used both when the option is registered and when it is looked up, so they must stay
// the same.
constexpr char kRecordOption[] = "record";
constexpr char kHelpAllOption[] = "help-all";
constexpr char kVersionOption[] = "version";

// The toolkit's own options, taken wherever they stand and left to it: the recorder's
// application reads them from the command line itself.
constexpr OptionSpec kToolkitOptions[] = {
    {"platform", "NAME", "the toolkit's platform plug-in (xcb, wayland)"},
    {"platformpluginpath", "PATH", "where the platform plug-ins are"},
    {"platformtheme", "THEME", "the desktop integration theme"},
    {"plugin", "PLUGIN", "an additional input plug-in"},
    {"display", "DISPLAY", "the X display (default $DISPLAY)"},
    {"geometry", "GEOMETRY", "the main window's geometry (X11)"},
    {"qwindowgeometry", "GEOMETRY", "the main window's geometry"},
    {"qwindowicon", "ICON", "the windows' icon"},
    {"qwindowtitle", "TITLE", "the first window's title"},
    {"session", "SESSION", "the session to restore"},
    {"style", "STYLE", "the widget style"},
    {"stylesheet", "FILE", "a style sheet for the widgets"},
    {"reverse", nullptr, "right-to-left layout"},
    {"widgetcount", nullptr, "count the widgets left at the end"},
    {"qmljsdebugger", "VALUE", "QML debugging (the recorder has no QML)"}};

// With no value name the parser treats the option as a flag; with one it demands a value, either
// after a space or after '='.
QCommandLineOption ToOption(const OptionSpec& spec) {
  QCommandLineOption option(QString::fromUtf8(spec.name));
  if (spec.valueName != nullptr) option.setValueName(QString::fromUtf8(spec.valueName));
  return option;
}

// Reads the rectangle from --record's value, then applies each set option in table order and stops
// at the first error. It then requires a duration and an output, rejects --jpeg together with
// --png, and takes the recording kind from the output's extension.
CommandLine ParseRecord(const QCommandLineParser& parser) {
  RecordDraft draft;
  ScriptedRecordingRequest& request = draft.request;
  const std::string geometry = parser.value(QString::fromLatin1(kRecordOption)).toStdString();
  const auto region = ParseGeometry(geometry);
  if (!region) return Bad("bad rectangle \"" + geometry + "\": expected WxH+X+Y, at least 2x2");
  request.region = *region;
  for (const RecordOption& option : kRecordOptions) {
    const QString name = QString::fromUtf8(option.spec.name);
    if (!parser.isSet(name)) continue;
    if (const auto error = option.apply(parser.value(name).toStdString(), draft)) {
      return Bad(*error);
    }
  }
  // duration_ms stays 0 only when --duration was absent or rounded to 0 ms. output is empty when
  // --output was absent or given as "--output=".
  if (request.duration_ms == 0 || request.output.empty()) {
    return Bad("--record needs --duration and --output");
  }
  if (draft.haveJpeg && draft.havePng) return Bad("--jpeg and --png exclude each other");
  RecorderSettings& settings = request.settings;
  // --png gives compressFrame true and format 1. "--jpeg 80" gives true and format 0. With
  // neither, compressFrame is false and the format is 0.
  settings.compressFrame = draft.haveJpeg || draft.havePng;
  settings.compressionFormat = draft.havePng ? 1 : 0;
  const std::optional<RecordingKind> kind = KindOfPath(request.output);
  // A nullopt from KindOfPath ends parsing here, so settings.kind is set only for an accepted
  // path.
  if (!kind) return Bad("the output must end in .gif, .avi, .mp4 or .webm");
  settings.kind = *kind;
  CommandLine line;
  line.mode = CommandLine::Mode::kRecord;
  line.record = std::move(request);
  return line;
}

// The first --record option given, if any.
const RecordOption* FirstRecordOption(const QCommandLineParser& parser) {
  // Used only to name a stray option: the first set one in table order, whatever order the user
  // typed them in.
  const auto* option = std::find_if(
      std::begin(kRecordOptions), std::end(kRecordOptions),
      [&](const RecordOption& o) { return parser.isSet(QString::fromUtf8(o.spec.name)); });
  return option == std::end(kRecordOptions) ? nullptr : option;
}

// "  --name VALUE" padded to the description column, then the description, each of its lines
// after the first indented to that column.
std::string HelpLine(std::string head, const char* help) {
  // Each '\n' has 30 spaces inserted after it, so the next description line starts at the column.
  // The search resumes at at + 1, inside the inserted spaces, which contain no '\n'.
  std::string text(help);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    text.insert(at + 1, kHelpColumn, ' ');
  }
  // Pads the head to 30 columns. A head already 30 or more characters long gets one space instead,
  // so the description never touches it. For example, "    --interval MS" (17 characters) gets 13
  // spaces.
  head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
  return head + text + "\n";
}

// For example, ("    ", interval, "--") gives "    --interval MS", and a toolkit option with "-"
// gives "  -platform NAME".
std::string OptionHead(const char* indent, const OptionSpec& spec, const char* dashes) {
  std::string head = std::string(indent) + dashes + spec.name;
  if (spec.valueName != nullptr) head += std::string(" ") + spec.valueName;
  return head;
}

}  // namespace

// "640x480+10+20" gives x = 3, plus1 = 7 and plus2 = 10. Its four parts "640", "480", "10" and
// "20" become {10, 20, 650, 500}. An uppercase 'X', a '-' offset, a signed part ("+-10") or extra
// text after the top ("20+3") each give nothing, through these searches or ParseCount.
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

// All sums are done in 64 bits, so x + width cannot wrap. On a 1920x1080 screen, 100x100+1900+0
// fails because 1900 + 100 = 2000 > 1920, while 100x100+1820+0 returns the empty string.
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
  // Every option is registered before parsing; the parser rejects any name it does not know.
  QCommandLineParser parser;
  // The toolkit's options are single-dash words (-platform xcb); ours take one dash or two.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  parser.addOption(QCommandLineOption(QString::fromLatin1(kHelpAllOption)));
  parser.addOption(QCommandLineOption(QString::fromLatin1(kVersionOption)));
  for (const ControlOption& option : kControlOptions) parser.addOption(ToOption(option.spec));
  parser.addOption(
      QCommandLineOption(QString::fromLatin1(kRecordOption), {}, QStringLiteral("WxH+X+Y")));
  for (const RecordOption& option : kRecordOptions) parser.addOption(ToOption(option.spec));
  for (const OptionSpec& option : kToolkitOptions) parser.addOption(ToOption(option));

  // parse() expects the program name as the first word, so one is put in front. Unlike process(),
  // parse() returns false instead of exiting, which lets the error become kBadArgument.
  QStringList words{QStringLiteral("lumora")};
  for (const std::string& argument : arguments) words << QString::fromStdString(argument);
  if (!parser.parse(words)) return Bad(parser.errorText().toStdString());
  // No positional arguments are accepted: the first one is named in the error.
  if (!parser.positionalArguments().isEmpty()) {
    return Bad("unexpected argument \"" + parser.positionalArguments().front().toStdString() +
               "\"");
  }
  // Each of these asks for one thing; only the toolkit's options go with any of them.
  std::vector<std::string> commands;
  const ControlOption* control = nullptr;
  for (const char* name : {"help", kHelpAllOption, kVersionOption, kRecordOption}) {
    if (parser.isSet(QString::fromLatin1(name))) commands.emplace_back(name);
  }
  for (const ControlOption& option : kControlOptions) {
    if (!parser.isSet(QString::fromUtf8(option.spec.name))) continue;
    commands.emplace_back(option.spec.name);
    control = &option;
  }
  if (commands.size() > 1) {
    return Bad("one command at a time: --" + commands[0] + " and --" + commands[1]);
  }
  const bool record = parser.isSet(QString::fromLatin1(kRecordOption));
  // This runs after the one-command check. "--help --interval 5" therefore fails here, because
  // --interval is set without --record.
  if (const RecordOption* stray = FirstRecordOption(parser); stray != nullptr && !record) {
    return Bad(std::string("--") + stray->spec.name + " needs --record");
  }
  CommandLine line;
  // At most one of these is set by now, so the order of the tests does not matter.
  if (parser.isSet(QStringLiteral("help"))) {
    line.mode = CommandLine::Mode::kHelp;
  } else if (parser.isSet(QString::fromLatin1(kHelpAllOption))) {
    line.mode = CommandLine::Mode::kHelpAll;
  } else if (parser.isSet(QString::fromLatin1(kVersionOption))) {
    line.mode = CommandLine::Mode::kVersion;
  } else if (record) {
    return ParseRecord(parser);
  }
  // The recorder itself, when no option asked for anything else.
  if (line.mode != CommandLine::Mode::kRecorder || control == nullptr) return line;
  line.mode = CommandLine::Mode::kControl;
  line.control = control->command;
  // Only --region carries a value. Its form is checked here; whether it fits the screen is left to
  // RegionProblem.
  if (control->command == RemoteCommand::kRegion) {
    const std::string geometry = parser.value(QString::fromUtf8(control->spec.name)).toStdString();
    const auto region = ParseGeometry(geometry);
    if (!region) return Bad("bad rectangle \"" + geometry + "\": expected WxH+X+Y, at least 2x2");
    line.region = *region;
  }
  return line;
}

// Builds the usage text in this order: the plain command, one line per control option, the fixed
// --record line, each record option that has help text, then --help, --help-all and --version, and
// finally the general notes. The toolkit options, written with a single dash, are added only when
// asked for.
std::string UsageText(bool withToolkitOptions) {
  std::string text =
      "Usage:\n" + HelpLine("  lumora", "start the recorder (or show the one already running)");
  for (const ControlOption& option : kControlOptions) {
    text += HelpLine(OptionHead("  lumora ", option.spec, "--"), option.spec.help);
  }
  text += "  lumora --record WxH+X+Y --duration SECONDS --output FILE.gif|.avi|.mp4|.webm\n" +
          HelpLine("         [OPTION...]",
                   "record without the window and write FILE, with the\n"
                   "window's settings unless an option says otherwise:");
  for (const RecordOption& option : kRecordOptions) {
    if (option.spec.help != nullptr) {
      text += HelpLine(OptionHead("    ", option.spec, "--"), option.spec.help);
    }
  }
  text += "  lumora --help | --help-all | --version\n";
  text +=
      "Options come in any order; a value follows its option after a space or an equals sign\n"
      "(--interval 100, --interval=100). The control options drive the recorder already running\n"
      "on this display and exit 1 when none runs.\n";
  if (!withToolkitOptions) {
    return text + "--help-all also lists the toolkit's own options.\n";
  }
  text += "The toolkit's own options (for the recorder itself):\n";
  for (const OptionSpec& option : kToolkitOptions) {
    text += HelpLine(OptionHead("  ", option, "-"), option.help);
  }
  return text;
}
