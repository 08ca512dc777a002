// SPDX-License-Identifier: GPL-3.0-or-later
// A full-HD rectangle of the X screen: CaptureScreenRegion (byte mode, shared memory and the
// XGetImage fallback) beside Qt's QScreen::grabWindow and a plain memcpy of as many bytes.
// The screen is still: SharedMemory copies from the server every time, SharedMemoryStillScreen
// as the recorder does, reusing the copy where the server reports no drawing.
// XShmGetImage alone, with no conversion, is the floor: the X server's own copy into the
// segment plus the round trip, which no client code can go below.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/bmp.h"
#include "imaging/screen_capture.h"
#include "platform/screen_x11.h"

// Xlib's macros (Bool, Status) break Qt's headers: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

constexpr RegionRect kFullHd{0, 0, 1920, 1080};

QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "capture_grab";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

bool ScreenIsLargeEnough(benchmark::State& state, int width, int height) {
  if (width >= kFullHd.right && height >= kFullHd.bottom) return true;
  state.SkipWithError("needs a 1920x1080 display: run through tests/support/with_display");
  return false;
}

void BM_CaptureScreenRegion(benchmark::State& state, X11ScreenSource::Transfer transfer) {
  X11ScreenSource screen(nullptr, transfer);
  if (transfer != X11ScreenSource::Transfer::kGetImage && !screen.UsesSharedMemory()) {
    state.SkipWithError("the display offers no shared memory");
    return;
  }
  if (!ScreenIsLargeEnough(state, screen.Width(), screen.Height())) return;
  for (auto _ : state) {
    CaptureResult result = CaptureScreenRegion(screen, kFullHd, kCaptureToBytes);
    benchmark::DoNotOptimize(result.bmp.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(BmpStride(24, 1920) * 1080));
}
BENCHMARK_CAPTURE(BM_CaptureScreenRegion, SharedMemory,
                  X11ScreenSource::Transfer::kSharedMemoryEveryGrab)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureScreenRegion, SharedMemoryStillScreen, X11ScreenSource::Transfer::kAuto)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureScreenRegion, GetImage, X11ScreenSource::Transfer::kGetImage)
    ->Unit(benchmark::kMillisecond);

void BM_XShmGetImageAlone(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) {
    state.SkipWithError("the display offers no shared memory");
    if (display) XCloseDisplay(display);
    return;
  }
  const int screen = DefaultScreen(display);
  if (ScreenIsLargeEnough(state, DisplayWidth(display, screen), DisplayHeight(display, screen))) {
    XShmSegmentInfo segment{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &segment, kFullHd.right, kFullHd.bottom);
    const std::size_t bytes = std::size_t(image->bytes_per_line) * image->height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    shmctl(segment.shmid, IPC_RMID, nullptr);
    XShmAttach(display, &segment);
    for (auto _ : state) {
      XShmGetImage(display, RootWindow(display, screen), image, 0, 0, AllPlanes);
      benchmark::DoNotOptimize(image->data);
    }
    XShmDetach(display, &segment);
    XSync(display, False);
    shmdt(segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_XShmGetImageAlone)->Unit(benchmark::kMillisecond);

void BM_QtGrabWindow(benchmark::State& state) {
  QScreen* screen = App().primaryScreen();
  if (!ScreenIsLargeEnough(state, screen->geometry().width(), screen->geometry().height())) return;
  for (auto _ : state) {
    QPixmap pixmap = screen->grabWindow(0, 0, 0, 1920, 1080);
    benchmark::DoNotOptimize(pixmap.cacheKey());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(BmpStride(24, 1920) * 1080));
}
BENCHMARK(BM_QtGrabWindow)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::size_t bytes = kBmpHeaderBytes + BmpStride(24, 1920) * 1080;
  std::vector<std::uint8_t> source(bytes, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(bytes);  // a fresh buffer each time, as a capture returns
    std::memcpy(copy.data(), source.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
