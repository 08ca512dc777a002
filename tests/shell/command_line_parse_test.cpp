// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as a script writes it, and the lock that keeps one recorder per display.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "platform/instance_lock.h"
#include "shell/command_line.h"
#include "tests/shell/temp_folder.h"

namespace {

// Builds the expected rectangle as edges (left, top, right, bottom) inside an optional, so it
// compares directly with what ParseGeometry returns; for example "160x120+100+80" gives right 100
// + 160 = 260 and bottom 80 + 120 = 200.
std::optional<RegionRect> Rect(std::int32_t left, std::int32_t top, std::int32_t right,
                               std::int32_t bottom) {
  return RegionRect{left, top, right, bottom};
}

// The table pins the accepted form to WIDTHxHEIGHT+X+Y with a lowercase x, both offsets present
// with a plus sign, no sign on any number, no surrounding spaces or trailing characters, and width
// and height of at least 2; every other shape parses to nullopt.
TEST(ParseGeometry, ReadsTheXGeometryFormAndRefusesEverythingElse) {
  const struct {
    const char* text;
    std::optional<RegionRect> region;
  } cases[] = {
      {"160x120+100+80", Rect(100, 80, 260, 200)},
      {"2x2+0+0", Rect(0, 0, 2, 2)},
      {"1280x800+0+0", Rect(0, 0, 1280, 800)},
      {"1x5+0+0", std::nullopt},  // under 2 x 2
      {"5x1+0+0", std::nullopt},
      {"160x120", std::nullopt},
      {"160x120+5", std::nullopt},
      {"+5+5", std::nullopt},
      {"axb+1+2", std::nullopt},
      {"160x120+-5+0", std::nullopt},  // offsets from the right or bottom edge are not taken
      {"160x120-5-0", std::nullopt},
      {"-160x120+0+0", std::nullopt},
      {"160X120+0+0", std::nullopt},
      {"160x120+0+0+", std::nullopt},
      {" 160x120+0+0", std::nullopt},
      {"1234567890x2+0+0", std::nullopt},  // more digits than a rectangle can have
      {"", std::nullopt},
  };
  // SCOPED_TRACE labels each failing expectation with its input text, so the row of the table that
  // failed can be identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseGeometry(c.text), c.region);
  }
}

// RegionProblem returns an empty string when the region fits the screen size passed in, here 1280
// x 800, and a message otherwise; only emptiness is checked. {1278, 798, 2, 2} ends exactly at
// 1280, 800 and fits, while {1271, 0, 10, 10} ends at 1281, and a width of 1 is refused.
TEST(RegionProblem, ARectangleMustLieOnTheScreen) {
  // The limits are held as 64-bit values so the table can name the 32-bit extremes; kMax + 100
  // wraps to a negative 32-bit number that would look on-screen, yet every such row expects a
  // refusal.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  // Position and size, as the bus and the command line give them.
  const struct {
    RegionGeometry region;
    bool fits;
  } cases[] = {{{0, 0, 1280, 800}, true},
               {{1278, 798, 2, 2}, true},
               {{0, 0, 1281, 800}, false},
               {{1271, 0, 10, 10}, false},
               {{-1, 0, 11, 10}, false},
               {{0, -1, 10, 11}, false},
               {{0, 0, 10, 801}, false},
               {{5, 5, 1, 5}, false},
               // Values whose 32-bit sums wrap back onto the screen.
               {{kMax, 0, 100, 100}, false},
               {{0, kMax, 100, 100}, false},
               {{kMin, 0, kMax, 100}, false},
               {{100, 100, kMax, kMax}, false},
               {{0, 0, kMin, 100}, false},
               {{kMax, kMax, kMax, kMax}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.region.x << "," << c.region.y << "," << c.region.width
                                    << "," << c.region.height);
    // The screen size is passed in rather than read from a display, so the check runs the same on
    // any machine.
    EXPECT_EQ(RegionProblem(c.region, 1280, 800).empty(), c.fits);
  }
}

// The vector holds only the arguments, without the program name: {"stop"} is refused as a bare
// word and {} gives the recorder.
CommandLine Parse(const std::vector<std::string>& arguments) { return ParseCommandLine(arguments); }

// No arguments means the plain recorder, and each control option alone selects kControl with its
// RemoteCommand. The refused list covers two controls at once, --region missing its value or given
// an incomplete geometry, unknown options, a bare word, --help mixed with a control, and a control
// followed by an extra word; each of these gives kBadArgument with a non-empty error.
TEST(ParseCommandLine, ControlOptionsTakeOneCommand) {
  EXPECT_EQ(Parse({}).mode, CommandLine::Mode::kRecorder);
  const struct {
    std::vector<std::string> arguments;
    RemoteCommand command;
  } controls[] = {{{"--start-pause"}, RemoteCommand::kStartPause},
                  {{"--stop"}, RemoteCommand::kStop},
                  {{"--annotate"}, RemoteCommand::kAnnotate},
                  {{"--region-mode"}, RemoteCommand::kRegionMode},
                  {{"--show"}, RemoteCommand::kShow},
                  {{"--quit"}, RemoteCommand::kQuit},
                  {{"--region", "64x48+10+20"}, RemoteCommand::kRegion}};
  for (const auto& c : controls) {
    SCOPED_TRACE(c.arguments.front());
    const CommandLine line = Parse(c.arguments);
    EXPECT_EQ(line.mode, CommandLine::Mode::kControl);
    EXPECT_EQ(line.control, c.command);
  }
  // 64x48+10+20 becomes edges 10, 20, 10 + 64 = 74 and 20 + 48 = 68.
  EXPECT_EQ(Parse({"--region", "64x48+10+20"}).region, (RegionRect{10, 20, 74, 68}));
  EXPECT_EQ(Parse({"--help"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(Parse({"--version"}).mode, CommandLine::Mode::kVersion);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--stop", "--show"},
                                              {"--region"},
                                              {"--region", "64x48"},
                                              {"--bogus"},
                                              {"stop"},
                                              {"--help", "--stop"},
                                              {"--show", "now"}}) {
    // The trace shows the first one or two arguments, which is enough to tell the refused rows
    // apart.
    SCOPED_TRACE(bad.front() + (bad.size() > 1 ? " " + bad[1] : ""));
    const CommandLine line = Parse(bad);
    EXPECT_EQ(line.mode, CommandLine::Mode::kBadArgument);
    EXPECT_FALSE(line.error.empty());
  }
}

// Each option of --record sets its one setting in the value the window fills too.
TEST(ParseCommandLine, EachRecordOptionSetsItsSetting) {
  // Each case pairs its extra options with a predicate over RecorderSettings, so one loop can
  // check fields of different types.
  const struct {
    std::vector<std::string> options;
    std::function<bool(const RecorderSettings&)> holds;
  } cases[] = {
      {{"--interval", "100"}, [](const RecorderSettings& s) { return s.interval_ms == 100; }},
      {{"--jpeg", "30"},
       [](const RecorderSettings& s) {
         // --jpeg turns on frame compression with format 0 and sets the quality; --png, below,
         // uses format 1.
         return s.compressFrame && s.compressionFormat == 0 && s.jpegQuality == 30;
       }},
      {{"--jpeg", "30", "--smoothing", "40"},
       [](const RecorderSettings& s) { return s.jpegSmoothing == 40; }},
      {{"--png"},
       [](const RecorderSettings& s) { return s.compressFrame && s.compressionFormat == 1; }},
      {{"--simple"}, [](const RecorderSettings& s) { return s.simpleMode; }},
      {{"--no-optimise"}, [](const RecorderSettings& s) { return !s.optimise; }},
      {{"--quality", "high"},
       [](const RecorderSettings& s) { return s.videoQuality == VideoQuality::kHigh; }},
      {{"--quality", "低"},
       [](const RecorderSettings& s) { return s.videoQuality == VideoQuality::kLow; }},
      {{"--audio", "system"}, [](const RecorderSettings& s) { return s.recordSound; }},
  };
  for (const auto& c : cases) {
    // The fixed part is a complete GIF recording, so only the appended options vary; the ASSERT
    // ends a case early and prints the parser's error when the line does not parse as kRecord.
    std::vector<std::string> arguments = {"--record", "64x48+0+0", "--duration",
                                          "2",        "--output",  "a.gif"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.front());
    const CommandLine line = Parse(arguments);
    ASSERT_EQ(line.mode, CommandLine::Mode::kRecord) << line.error;
    EXPECT_TRUE(c.holds(line.record.settings));
  }
}

TEST(ParseCommandLine, ARecordingNeedsARectangleADurationAndAGifAviMp4OrWebMOutput) {
  // The duration is given in seconds and may be fractional, so "1.5" becomes 1500 ms. The output
  // path is kept exactly as written, while its extension picks the kind regardless of case
  // ("GIF").
  const CommandLine gif = Parse({"--record", "64x48+10+20", "--duration", "1.5", "--output",
                                 "out/clip.GIF", "--interval", "120", "--png"});
  ASSERT_EQ(gif.mode, CommandLine::Mode::kRecord) << gif.error;
  EXPECT_EQ(gif.record.region, (RegionRect{10, 20, 74, 68}));
  EXPECT_EQ(gif.record.duration_ms, 1500);
  EXPECT_EQ(gif.record.output, "out/clip.GIF");
  EXPECT_EQ(gif.record.settings.kind, RecordingKind::kGif);
  EXPECT_EQ(gif.record.settings.interval_ms, 120);
  EXPECT_TRUE(gif.record.settings.compressFrame);
  EXPECT_EQ(gif.record.settings.compressionFormat, 1);

  // The options come in a different order here; with no --interval the interval stays at 50.
  const CommandLine avi =
      Parse({"--record", "64x48+0+0", "--output", "a.avi", "--duration", "2", "--jpeg", "40"});
  ASSERT_EQ(avi.mode, CommandLine::Mode::kRecord) << avi.error;
  EXPECT_EQ(avi.record.settings.kind, RecordingKind::kAvi);
  EXPECT_EQ(avi.record.settings.interval_ms, 50) << "the window's default interval";
  EXPECT_EQ(std::make_tuple(avi.record.settings.compressFrame,
                            avi.record.settings.compressionFormat, avi.record.settings.jpegQuality),
            std::make_tuple(true, 0, 40));
  // MP4 and WebM by the extension, in any case: video encoded while recording, no GIF.
  for (const auto& [output, kind] :
       {std::pair{"clip.MP4", RecordingKind::kMp4}, std::pair{"a/b.webm", RecordingKind::kWebM},
        std::pair{"c.WebM", RecordingKind::kWebM}}) {
    const CommandLine video =
        Parse({"--record", "64x48+0+0", "--duration", "2", "--output", output});
    ASSERT_EQ(video.mode, CommandLine::Mode::kRecord) << video.error;
    EXPECT_EQ(video.record.settings.kind, kind) << output;
  }
  // The window's settings, but for the re-encoding of frames, which only an option asks for.
  RecorderSettings expected;
  expected.compressFrame = false;
  const RecorderSettings plain =
      Parse({"--record", "64x48+0+0", "--duration", "2", "--output", "a.gif"}).record.settings;
  // Only these fields are compared. The kind is left out because it follows from the output name.
  EXPECT_EQ(std::tie(plain.compressFrame, plain.jpegQuality, plain.jpegSmoothing, plain.interval_ms,
                     plain.simpleMode, plain.optimise, plain.videoQuality, plain.recordSound),
            std::tie(expected.compressFrame, expected.jpegQuality, expected.jpegSmoothing,
                     expected.interval_ms, expected.simpleMode, expected.optimise,
                     expected.videoQuality, expected.recordSound));

  const std::vector<std::string> base = {"--record", "64x48+0+0", "--duration",
                                         "2",        "--output",  "a.gif"};
  // Each row either replaces the output name "a.gif", the last element of base, with
  // change.front(), or appends change to base; {"b.mkv", true} therefore ends with "--output",
  // "b.mkv". Refused are outputs without a known extension or made of an extension alone, an
  // interval of 0 or 501, a JPEG quality of 0 or 101, --jpeg together with --png, a zero, negative
  // or exponent duration, options missing their value, smoothing of 101 or -1, unknown quality or
  // audio names, and a control option.
  const struct {
    std::vector<std::string> change;  // appended to, or replacing the output of, `base`
    bool replaceOutput;
  } bad[] = {{{"b.png"}, true},
             {{"b"}, true},
             {{".gif"}, true},
             {{".mp4"}, true},
             {{"b.mkv"}, true},
             {{"--interval", "0"}, false},
             {{"--interval", "501"}, false},
             {{"--jpeg", "0"}, false},
             {{"--jpeg", "101"}, false},
             {{"--jpeg", "50", "--png"}, false},
             {{"--duration", "0"}, false},
             {{"--duration", "-1"}, false},
             {{"--duration", "1e3"}, false},
             {{"--interval"}, false},
             {{"--smoothing", "101"}, false},
             {{"--smoothing", "-1"}, false},
             {{"--quality", "best"}, false},
             {{"--audio", "microphone"}, false},
             {{"--audio"}, false},
             {{"--show"}, false}};
  for (const auto& c : bad) {
    std::vector<std::string> arguments = base;
    if (c.replaceOutput) {
      arguments.back() = c.change.front();
    } else {
      arguments.insert(arguments.end(), c.change.begin(), c.change.end());
    }
    // The last argument is the changed one in every row, so it names the case.
    SCOPED_TRACE(arguments.back());
    EXPECT_EQ(Parse(arguments).mode, CommandLine::Mode::kBadArgument);
  }
  // Leaving out either --output or --duration is refused too.
  EXPECT_EQ(Parse({"--record", "64x48+0+0", "--duration", "2"}).mode,
            CommandLine::Mode::kBadArgument);
  EXPECT_EQ(Parse({"--record", "64x48+0+0", "--output", "a.gif"}).mode,
            CommandLine::Mode::kBadArgument);
}

// The convention scripts and desktop files expect: any order, a value after a space or an "=",
// one dash or two, and the toolkit's own options taken and left to it.
TEST(ParseCommandLine, FollowsTheConvention) {
  using Mode = CommandLine::Mode;
  // command defaults to kShow so that rows for other modes need not name one; it is compared only
  // when the mode is kControl.
  const struct {
    std::vector<std::string> arguments;
    Mode mode;
    RemoteCommand command = RemoteCommand::kShow;
  } cases[] = {
      {{"--region=200x150+10+10"}, Mode::kControl, RemoteCommand::kRegion},
      {{"-region", "200x150+10+10"}, Mode::kControl, RemoteCommand::kRegion},
      {{"-platform", "xcb"}, Mode::kRecorder},
      {{"-platform=wayland", "-style", "Fusion", "-reverse"}, Mode::kRecorder},
      {{"--stop", "-platform", "xcb"}, Mode::kControl, RemoteCommand::kStop},
      {{"-platform", "xcb", "--start-pause"}, Mode::kControl, RemoteCommand::kStartPause},
      {{"-h"}, Mode::kHelp},
      {{"--help-all"}, Mode::kHelpAll},
      {{"--version", "-platform", "xcb"}, Mode::kVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = Parse(c.arguments);
    ASSERT_EQ(line.mode, c.mode) << line.error;
    if (c.mode == Mode::kControl) {
      EXPECT_EQ(line.control, c.command);
    }
  }
  // The "=" form yields the same rectangle as a separate value: 200x150+10+10 gives right 210 and
  // bottom 160.
  EXPECT_EQ(Parse({"--region=200x150+10+10"}).region, (RegionRect{10, 10, 210, 160}));

  // --record's options in any order, --record itself among them; the last of a repeated
  // option counts.
  const CommandLine any = Parse({"--png", "--duration=1.5", "--output", "a.gif", "--interval=40",
                                 "--record=64x48+10+20", "--interval", "120", "-platform", "xcb"});
  // --record counts even when it comes last. Of the two --interval values, 40 and then 120, the
  // later one wins. "-platform xcb" is left to the toolkit and does not change the mode.
  ASSERT_EQ(any.mode, Mode::kRecord) << any.error;
  EXPECT_EQ(any.record.region, (RegionRect{10, 20, 74, 68}));
  EXPECT_EQ(any.record.duration_ms, 1500);
  EXPECT_EQ(any.record.settings.interval_ms, 120);
  EXPECT_EQ(any.record.settings.compressionFormat, 1);

  // Refused are a --region value that is incomplete or empty, a value given with "=" to a flag
  // that takes none, --record mixed with a control, a --record option without --record, a control
  // with a --record option, --version with --help, a toolkit option missing its value, the "--"
  // separator, and a misspelt option.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--region=64x48"},
           {"--region="},
           {"--png=1", "--record", "64x48+0+0", "--duration", "2", "--output", "a.gif"},
           {"--duration", "2"},  // a --record option without --record
           {"--stop", "--record", "64x48+0+0", "--duration", "2", "--output", "a.gif"},
           {"--stop", "--interval", "100"},
           {"--version", "--help"},
           {"-platform"},  // the toolkit's option still needs its value
           {"--", "--stop"},
           {"-stop-pause"}}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    const CommandLine line = Parse(bad);
    EXPECT_EQ(line.mode, Mode::kBadArgument);
    EXPECT_FALSE(line.error.empty());
  }
}

// Whether `text` names `option` as a word of its own ("--region" is not named by "--region-mode").
bool Names(const std::string& text, const std::string& option) {
  // Every occurrence is checked, not only the first, so "--region" still counts as named when
  // "--region-mode" appears earlier. A match at the very end of the text is treated as followed by
  // a space.
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const char next = at + option.size() < text.size() ? text[at + option.size()] : ' ';
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-') return true;
  }
  return false;
}

// Names keeps "--help" from being satisfied by "--help-all" alone, since a '-' follows it there.
// The toolkit's options, written with two leading spaces and their value name, appear only in
// UsageText(true).
TEST(UsageText, ListsEveryOptionAndTheToolkitsOnlyWithHelpAll) {
  const std::string usage = UsageText();
  for (const char* option :
       {"--start-pause", "--stop",  "--annotate",  "--region-mode", "--region",
        "--show",        "--quit",  "--record",    "--duration",    "--output",
        "--interval",    "--jpeg",  "--smoothing", "--png",         "--simple",
        "--quality",     "--audio", "--help",      "--help-all",    "--version"}) {
    EXPECT_TRUE(Names(usage, option)) << option;
  }
  EXPECT_FALSE(Names(usage, "-platform"));
  const std::string all = UsageText(true);
  EXPECT_TRUE(Names(all, "  -platform NAME"));
  EXPECT_TRUE(Names(all, "  -display DISPLAY"));
}

// The screen number after the display number is dropped, so ":0.1" shares the lock of ":0" and
// "host:12.0" becomes "host:12". Slashes in the display become underscores, and an empty display
// becomes "none". An absolute runtime folder is used directly. Without one, a subfolder of the
// cache folder is used, and without that a subfolder of home's .cache; a relative runtime folder
// is skipped. With none of the three, the path is empty.
TEST(InstanceLockPath, OneLockPerDisplayInTheRuntimeOrTheCacheFolder) {
  const struct {
    const char *display, *runtime, *cache, *home, *path;
  } cases[] = {
      {":0", "/run/user/1000", "", "/home/u", "/run/user/1000/lumora-:0.lock"},
      {":0.1", "/run/user/1000", "", "/home/u", "/run/user/1000/lumora-:0.lock"},
      {"host:12.0", "/run/user/1000", "", "", "/run/user/1000/lumora-host:12.lock"},
      {"wayland-1", "/run/user/1000", "", "", "/run/user/1000/lumora-wayland-1.lock"},
      {"/tmp/launch-x/org.x:0", "/r", "", "", "/r/lumora-_tmp_launch-x_org.x:0.lock"},
      {"", "/r", "", "", "/r/lumora-none.lock"},
      {":1", "", "/c", "/home/u", "/c/lumora/lumora-:1.lock"},
      {":1", "relative", "", "/home/u", "/home/u/.cache/lumora/lumora-:1.lock"},
      {":1", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(InstanceLockPath(c.display, c.runtime, c.cache, c.home).string(), c.path);
  }
}

// A second owner sees kHeldElsewhere while the first lives and kAcquired once it is gone. An empty
// path, or a path beneath the lock file itself, gives kUnavailable.
TEST(InstanceLock, IsHeldByOneOwnerAtATimeAndFreedWithIt) {
  TempFolder folder;
  const std::filesystem::path path = folder.path() / "sub" / "lumora-:5.lock";
  auto first = std::make_unique<InstanceLock>();
  EXPECT_EQ(first->TryAcquire(path), InstanceLock::Result::kAcquired);
  InstanceLock second;
  EXPECT_EQ(second.TryAcquire(path), InstanceLock::Result::kHeldElsewhere);
  // Destroying the first owner is what frees the lock; no release call is made.
  first.reset();
  EXPECT_EQ(second.TryAcquire(path), InstanceLock::Result::kAcquired);
  InstanceLock nowhere;
  EXPECT_EQ(nowhere.TryAcquire({}), InstanceLock::Result::kUnavailable);
  // The lock file already exists as a file, so nothing can be placed beneath it.
  EXPECT_EQ(nowhere.TryAcquire(folder.path() / "sub" / "lumora-:5.lock" / "x"),
            InstanceLock::Result::kUnavailable);
}

}  // namespace
