// SPDX-License-Identifier: GPL-3.0-or-later
// The whole GIF capture tick on a live X display, beside ffmpeg grabbing the same display into
// a GIF. Run it under a private display:
//   tests/support/with_display --size 1920x1080 --no-tray build/bench/capture_tick
// A scene program paints a screen-like picture that changes 30 times a second; it is stopped
// (SIGSTOP) for the unchanged ticks. GifTick is what the user feels: the wall time of one tick
// on the UI thread, its frame queued to the encoding worker, not awaited. GifFrame/cpu is what
// a frame costs: this process's CPU time, every thread (the worker's too), per changed frame.
// The peer is the ffmpeg process's CPU time per frame; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "imaging/screen_capture.h"
#include "platform/screen_x11.h"

// Xlib last: its macros (Bool, Status, None) clash with the benchmark's headers.
#include <X11/Xlib.h>

extern char** environ;

namespace {

constexpr int kFramesPerAnimation = 20;  // the animation is renewed so memory stays flat
constexpr int kPeerFrames = 90;

X11ScreenSource* g_screen = nullptr;
pid_t g_scene = -1;
std::string g_workFolder;

class BenchEnvironment : public CaptureEnvironment {
 public:
  explicit BenchEnvironment(RecorderSettings settings) : settings_(settings) {}
  void ProcessEvents() override {}
  RecorderSettings ReadSettings() override { return settings_; }
  void FollowPointer() override {}
  ScreenSource& Screen() override { return *g_screen; }
  DrawingSurface& FrameCanvas() override { return canvas_; }
  std::string WorkFolder() const override { return g_workFolder; }
  void CaptureFailed(const Failure& failed) override { failure = failed; }
  void StoreFailed(const Failure& failed) override { failure = failed; }

  std::optional<Failure> failure;  // the last capture or store failure, if any

 private:
  RecorderSettings settings_;
  DrawingSurface canvas_;
};

struct CaptureMode {
  const char* name;
  bool compress;
  int format;  // 0 JPEG, 1 PNG
};
const CaptureMode kModes[] = {{"uncompressed", false, 0}, {"jpeg", true, 0}, {"png", true, 1}};
const int kSizes[][2] = {{1280, 720}, {1920, 1080}};

void SetSceneRunning(bool running) { kill(g_scene, running ? SIGCONT : SIGSTOP); }

// Draws a pixel of a new colour over every window, and waits until the server has drawn it:
// the tick after it takes a new copy of the screen, as every tick of a changing screen does,
// whether the scene painted in between or not.
class ScreenScribbler {
 public:
  ScreenScribbler() : display_(XOpenDisplay(nullptr)) {
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    gc_ = XCreateGC(display_, DefaultRootWindow(display_), GCSubwindowMode, &values);
  }
  ~ScreenScribbler() {
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  ScreenScribbler(const ScreenScribbler&) = delete;
  ScreenScribbler& operator=(const ScreenScribbler&) = delete;

  void DrawPixel(int x, int y) {
    colour_ = (colour_ + 0x010203) & 0xFFFFFF;
    XSetForeground(display_, gc_, colour_);
    XDrawPoint(display_, DefaultRootWindow(display_), gc_, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  GC gc_;
  unsigned long colour_ = 0;
};

// What the shell does at the first start of a GIF session.
void StartSession(RecordingSession& session, BenchEnvironment& env, int width, int height) {
  session.region = {0, 0, width, height};
  BeginGifRecording(session, env.FrameCanvas());
  // Every reading is one default interval (50 ms) later, so no change comes too soon to be a
  // frame, however fast the ticks run here.
  session.clock = RecordingClock([now_us = std::int64_t{0}]() mutable { return now_us += 50000; });
  session.clock.Start();
}

RecorderSettings SettingsFor(const CaptureMode& mode) {
  RecorderSettings settings;
  settings.compressFrame = mode.compress;
  settings.compressionFormat = mode.format;
  return settings;
}

// Waits until two captures in a row are equal: the stopped scene's last paint has landed.
bool WaitForStillScreen(int width, int height) {
  Bytes last;
  for (int attempt = 0; attempt < 200; ++attempt) {
    Bytes now = CaptureScreenRegion(*g_screen, RegionRect{0, 0, width, height}, 2).bmp;
    if (!now.empty() && now == last) return true;
    last = std::move(now);
    usleep(10000);
  }
  return false;
}

// Changed ticks. `awaitEncoding`: each iteration also waits for its frame to be encoded (the
// CPU of a whole frame); else the worker finishes it while the timing is paused.
void ChangedTicks(benchmark::State& state, CaptureMode mode, int width, int height,
                  bool awaitEncoding) {
  SetSceneRunning(true);
  BenchEnvironment env(SettingsFor(mode));
  RecordingSession session;
  StartSession(session, env, width, height);
  ScreenScribbler scribbler;
  std::int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FinishQueuedGifFrames(session, env);
    frames += session.gifMaker.FrameCount();
    if (session.gifMaker.FrameCount() >= kFramesPerAnimation) {
      StartSession(session, env, width, height);
    }
    frames -= session.gifMaker.FrameCount();
    // A difference in the last byte: the change test reads the whole capture and says changed.
    if (session.previousFrame) session.previousFrame->back() ^= 1;
    if (!session.previousScreen.empty()) session.previousScreen.back() ^= 1;
    scribbler.DrawPixel(width - 1, 0);
    state.ResumeTiming();
    CaptureTick(session, env);
    if (awaitEncoding) FinishQueuedGifFrames(session, env);
  }
  FinishQueuedGifFrames(session, env);
  frames += session.gifMaker.FrameCount();
  if (env.failure) {
    state.SkipWithError(("the tick failed: " + env.failure->detail).c_str());
  } else if (frames != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("a changed tick added no frame");
  }
}

void UnchangedTick(benchmark::State& state, CaptureMode mode, int width, int height) {
  SetSceneRunning(false);
  if (!WaitForStillScreen(width, height)) state.SkipWithError("the screen did not settle");
  BenchEnvironment env(SettingsFor(mode));
  RecordingSession session;
  StartSession(session, env, width, height);
  CaptureTick(session, env);  // the first frame
  FinishQueuedGifFrames(session, env);
  const std::uint64_t copiesBefore = g_screen->GrabNumber();
  for (auto _ : state) CaptureTick(session, env);
  FinishQueuedGifFrames(session, env);
  // A still screen is copied from the server only now and then; the other ticks reuse a copy.
  state.counters["server_copies"] =
      benchmark::Counter(static_cast<double>(g_screen->GrabNumber() - copiesBefore),
                         benchmark::Counter::kAvgIterations);
  if (session.gifMaker.FrameCount() != 1) state.SkipWithError("the screen changed");
  SetSceneRunning(true);
}

// ffmpeg grabbing the same display into a GIF: its CPU time (user + system) per frame.
void PeerFfmpeg(benchmark::State& state, int width, int height) {
  SetSceneRunning(true);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string output = g_workFolder + "/peer.gif";
  const std::string frames = std::to_string(kPeerFrames);
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "x11grab",
                                   "-video_size",
                                   size,
                                   "-i",
                                   display ? display : ":0",
                                   "-frames:v",
                                   frames,
                                   output};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t child = -1;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("ffmpeg did not start");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    const double cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(cpu_s / kPeerFrames);
  }
}

// The "WxH" part of a benchmark name.
std::string SizeOf(const std::string& name) {
  const std::size_t x = name.find('x', name.find_first_of("0123456789"));
  const std::size_t begin = name.rfind('/', x) + 1;
  return name.substr(begin, name.find('/', x) - begin);
}

// Keeps each run's time per iteration (GifTick: wall, GifFrame: CPU, the peer: its CPU) and
// prints ours / ffmpeg at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: the output goes into docs
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The peer's CPU comes as its manual time, the tick's wall time as real time.
      const bool cpu = run.benchmark_name().rfind("GifFrame/", 0) == 0;
      ms_[run.benchmark_name()] = cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf(
        "\nOurs (GifTick: wall per tick, GifFrame: CPU per frame) / ffmpeg's CPU per frame\n");
    for (const auto& [name, ms] : ms_) {
      if (name.rfind("Peer/", 0) == 0) continue;
      for (const auto& [peerName, peerCpu] : ms_) {
        if (peerName.rfind("Peer/", 0) == 0 && SizeOf(peerName) == SizeOf(name) && peerCpu > 0) {
          std::printf("  %-45s %8.3f ms  ffmpeg %8.3f ms  ratio %.3f\n", name.c_str(), ms, peerCpu,
                      ms / peerCpu);
        }
      }
    }
  }

 private:
  std::map<std::string, double> ms_;
};

bool StartScene() {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(LUMORA_SCENE_PROGRAM), nullptr};
  const bool spawned =
      posix_spawn(&g_scene, LUMORA_SCENE_PROGRAM, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char line[16] = {};
  const bool ready = spawned && read(out[0], line, sizeof line - 1) > 0;
  close(out[0]);
  return ready;
}

void StopScene() {
  if (g_scene <= 0) return;
  kill(g_scene, SIGCONT);
  kill(g_scene, SIGTERM);
  waitpid(g_scene, nullptr, 0);
}

void RegisterAll() {
  for (const auto& [width, height] : kSizes) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const CaptureMode& mode : kModes) {
      benchmark::RegisterBenchmark(
          ("GifTick/changed/" + std::string(mode.name) + "/" + size).c_str(), ChangedTicks, mode,
          width, height, false)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("GifTick/unchanged/" + std::string(mode.name) + "/" + size).c_str(), UnchangedTick, mode,
          width, height)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("GifFrame/cpu/" + std::string(mode.name) + "/" + size).c_str(),
                                   ChangedTicks, mode, width, height, true)
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Peer/ffmpeg_x11grab_gif/" + size).c_str(), PeerFfmpeg, width,
                                 height)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  X11ScreenSource screen;
  if (!screen.IsOpen() || screen.Width() < 1920 || screen.Height() < 1080) {
    std::fprintf(stderr, "needs an X display of at least 1920x1080 (see the header comment)\n");
    return 1;
  }
  g_screen = &screen;
  char pattern[] = "/tmp/lumora-bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  g_workFolder = pattern;
  if (!StartScene()) {
    std::fprintf(stderr, "the scene program did not start\n");
    return 1;
  }
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  StopScene();
  std::filesystem::remove_all(g_workFolder);
  benchmark::Shutdown();
  return 0;
}
