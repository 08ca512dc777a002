// SPDX-License-Identifier: GPL-3.0-or-later
// A full-HD rectangle copied out of the latest frame of the Wayland screen-cast stream, beside
// the same capture on X11 through MIT-SHM; and the compositor's CPU while a recording runs on
// a changing screen. Each half skips without its desktop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "imaging/bmp.h"
#include "imaging/screen_capture.h"
#include "platform/screen_x11.h"
#include "platform/wayland/screen_wayland.h"

namespace {

constexpr RegionRect kFullHd{0, 0, 1920, 1080};

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "wayland_capture";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// One portal session for the whole run, as a recorder keeps one. It is never destroyed: torn
// down among the static destructors, after main, it hung the benchmark's exit; the end of the
// process closes the session and the stream.
WaylandScreenSource* WaylandScreen(benchmark::State& state) {
  if (!std::getenv("WAYLAND_DISPLAY")) {
    state.SkipWithError("needs a Wayland desktop: run through tests/support/with_wayland");
    return nullptr;
  }
  App();
  static std::string failure;
  static WaylandScreenSource* const screen = [] {
    auto* opened = new WaylandScreenSource();
    if (const std::optional<Failure> failed = opened->Open()) failure = failed->detail;
    return opened;
  }();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return nullptr;
  }
  return screen;
}

// Repaints the whole output (a workspace switch), so that the desktop sends a frame.
void RepaintOutput() {
  static bool second = false;
  second = !second;
  QProcess::execute(QStringLiteral("swaymsg"),
                    {QStringLiteral("-q"), QStringLiteral("workspace"),
                     second ? QStringLiteral("2") : QStringLiteral("1")});
}

bool FullHdFrameArrives(benchmark::State& state, ScreenSource& screen) {
  std::vector<std::uint8_t> rows(BmpStride(24, 1) * 1);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (screen.Width() >= kFullHd.right && screen.Height() >= kFullHd.bottom &&
        screen.GrabBgrBottomUp(0, 0, 1, 1, rows.data())) {
      return true;
    }
    RepaintOutput();
    QCoreApplication::processEvents();
    usleep(20000);
  }
  state.SkipWithError("no 1920x1080 frame came: run with_wayland at its default size");
  return false;
}

void CaptureFullHd(benchmark::State& state, ScreenSource& screen) {
  for (auto _ : state) {
    CaptureResult result = CaptureScreenRegion(screen, kFullHd, kCaptureToBytes);
    if (!result.ok) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(result.bmp.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(BmpStride(24, 1920) * 1080));
}

void BM_WaylandLatestFrame(benchmark::State& state) {
  WaylandScreenSource* screen = WaylandScreen(state);
  if (!screen || !FullHdFrameArrives(state, *screen)) return;
  CaptureFullHd(state, *screen);
}
BENCHMARK(BM_WaylandLatestFrame)->Unit(benchmark::kMillisecond);

void BM_X11SharedMemory(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run through tests/support/with_display");
    return;
  }
  X11ScreenSource screen;
  if (!screen.UsesSharedMemory() || screen.Width() < kFullHd.right ||
      screen.Height() < kFullHd.bottom) {
    state.SkipWithError("needs a 1920x1080 display with shared memory");
    return;
  }
  CaptureFullHd(state, screen);
}
BENCHMARK(BM_X11SharedMemory)->Unit(benchmark::kMillisecond);

// The CPU time the compositor has used so far, in seconds (utime + stime of /proc/PID/stat).
double CompositorCpu_s(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// sway's process: its IPC socket is named sway-ipc.UID.PID.sock.
pid_t CompositorPid() {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket) return 0;
  const std::string name(socket);
  const auto end = name.rfind(".sock");
  const auto start = name.rfind('.', end - 1);
  return static_cast<pid_t>(std::stol(name.substr(start + 1, end - start - 1)));
}

// One recorded frame of a changing screen: the output repainted, the new frame awaited, the
// rectangle copied. Reports the compositor's CPU per frame beside the recorder's own.
void BM_CompositorWhileRecording(benchmark::State& state) {
  WaylandScreenSource* screen = WaylandScreen(state);
  const pid_t compositor = CompositorPid();
  if (!screen || !FullHdFrameArrives(state, *screen)) return;
  if (compositor == 0) {
    state.SkipWithError("needs sway (SWAYSOCK)");
    return;
  }
  const double before_s = CompositorCpu_s(compositor);
  for (auto _ : state) {
    RepaintOutput();
    CaptureResult result = CaptureScreenRegion(*screen, kFullHd, kCaptureToBytes);
    benchmark::DoNotOptimize(result.bmp.data());
  }
  state.counters["compositor_cpu_ms_per_frame"] =
      (CompositorCpu_s(compositor) - before_s) * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompositorWhileRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
