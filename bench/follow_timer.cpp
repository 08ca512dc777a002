// SPDX-License-Identifier: GPL-3.0-or-later
// What the region frame costs while it waits in dynamic mode: the process's CPU time for each
// second of the event loop with the frame open and following the pointer, beside the same frame
// in fixed mode (its blink alone). Run it under a private display:
//   tests/support/with_display --no-tray build/bench/follow_timer
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "capture/recording_session.h"
#include "capture/region_frame.h"
#include "platform/screen_x11.h"

namespace {

constexpr int kLoop_ms = 3000;

double ProcessCpu_s() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

X11ScreenSource* g_screen = nullptr;

// Each iteration: kLoop_ms of the event loop with a frame open; the CPU per second of it.
void FrameOpen(benchmark::State& state, bool dynamic) {
  RecordingSession session;
  session.region = {100, 100, 740, 580};
  double cpu_s = 0;
  for (auto _ : state) {
    const double before_s = ProcessCpu_s();
    auto* frame = new RegionFrame(
        session, [dynamic] { return dynamic; }, nullptr, *g_screen);
    QEventLoop loop;
    QTimer::singleShot(kLoop_ms, &loop, &QEventLoop::quit);
    loop.exec();
    delete frame;
    cpu_s += ProcessCpu_s() - before_s;
  }
  // CPU milliseconds for each second of the loop.
  state.counters["cpu_ms_per_s"] =
      cpu_s * 1e6 / (kLoop_ms * static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  X11ScreenSource screen;
  if (!screen.IsOpen()) {
    std::fprintf(stderr, "needs an X display (see the header comment)\n");
    return 1;
  }
  g_screen = &screen;
  benchmark::RegisterBenchmark("RegionFrame/fixed", FrameOpen, false)
      ->MeasureProcessCPUTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RegionFrame/dynamic", FrameOpen, true)
      ->MeasureProcessCPUTime()
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
