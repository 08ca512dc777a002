// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on its own Xvfb (tests/support/with_display): a window painted with a known pattern
// covers the whole screen, and CaptureScreenRegion must give back exactly those pixels, through
// shared memory and through the XGetImage fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "imaging/bmp.h"
#include "imaging/byte_order.h"
#include "imaging/screen_capture.h"
#include "platform/screen_x11.h"
#include "tests/imaging/independent_decoders.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// An X server resets when its last client leaves and refuses connections meanwhile; one
// connection held for the whole run keeps the display up between tests.
class KeepDisplayUp : public testing::Environment {
 public:
  // If the server is not up, display_ stays null and TearDown closes nothing.
  void SetUp() override { display_ = XOpenDisplay(nullptr); }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
};
// Registered at static initialisation; the test framework takes ownership of the environment, and
// the variable only exists to make the call.
const auto* const kKeepDisplayUp = testing::AddGlobalTestEnvironment(new KeepDisplayUp);

std::uint32_t PatternAt(int x, int y) {
  // Each channel is a different function of x and y, so shifted rows, columns or swapped channels
  // show; e.g. (10, 7) gives r 0x39, g 0x15, b 0x3B, so 0x39153B.
  const std::uint32_t r = (x * 5 + y) & 0xFF, g = (y * 3) & 0xFF, b = (x ^ (y * 7)) & 0xFF;
  return r << 16 | g << 8 | b;
}

// A borderless window over the whole screen whose background is the pattern.
class PatternWindow {
 public:
  // The pattern becomes the window's background pixmap, so the server repaints it by itself;
  // override_redirect keeps a window manager from moving or decorating the window.
  PatternWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    const Window root = RootWindow(display_, screen);
    Pixmap pixmap = XCreatePixmap(display_, root, width_, height_, DefaultDepth(display_, screen));
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                     ZPixmap, 0, nullptr, width_, height_, 32, 0);
    // XCreateImage was given no data, so the rows are allocated here; XDestroyImage frees them
    // with the image.
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height_));
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) XPutPixel(image, x, y, PatternAt(x, y));
    }
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, width_, height_);
    XFreeGC(display_, gc);
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    window_ = XCreateWindow(display_, root, 0, 0, width_, height_, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    // The window keeps its own hold on the background, so the pixmap can be freed at once.
    XFreePixmap(display_, pixmap);
    XMapRaised(display_, window_);
    // XSync only waits until the requests are processed; the window may be painted later, hence
    // WaitUntilPainted.
    XSync(display_, False);
  }
  // Closing the connection makes the server destroy the window and its GC-free resources.
  ~PatternWindow() {
    if (display_) XCloseDisplay(display_);
  }
  bool Ok() const { return display_ != nullptr; }
  // Paints one pixel of the window and waits until the server has drawn it.
  void Paint(int x, int y, std::uint32_t rgb) {
    // Draws on the window itself, not on its background pixmap, so the pattern elsewhere is
    // unchanged.
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XDrawPoint(display_, window_, gc, x, y);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  Display* display_;
  Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Polls until the screen shows the pattern (the server paints the window asynchronously).
bool WaitUntilPainted(X11ScreenSource& screen, int width, int height) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Grabs only the bottom-right pixel, the last one painted in the pattern. In the 1 × 1 BMP,
    // after its 54-byte header, bytes 54 to 56 are that pixel's blue, green and red.
    const Bytes bmp = CaptureScreenRegion(screen, RegionRect{width - 1, height - 1, width, height},
                                          kCaptureToBytes)
                          .bmp;
    const std::uint32_t want = PatternAt(width - 1, height - 1);
    if (bmp.size() > 56 && bmp[54] == (want & 0xFF) && bmp[55] == ((want >> 8) & 0xFF) &&
        bmp[56] == want >> 16) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Expect {
  int left, top, width, height;  // width 0: no picture
};

void ExpectPattern(const Bytes& bmp, const Expect& e) {
  // Size is the 54-byte header plus padded rows: width 121 gives 363 bytes padded to 364 per row.
  ASSERT_EQ(bmp.size(), 54 + BmpStride(24, e.width) * e.height);
  const std::size_t stride = BmpStride(24, e.width);
  for (int y = 0; y < e.height; ++y) {
    for (int x = 0; x < e.width; ++x) {
      const std::uint32_t want = PatternAt(e.left + x, e.top + y);
      // BMP rows are stored bottom-up, so picture row y is file row height − 1 − y.
      const std::uint8_t* bgr = bmp.data() + 54 + stride * (e.height - 1 - y) + x * 3;
      ASSERT_EQ(bgr[0] | bgr[1] << 8 | bgr[2] << 16, static_cast<int>(want))
          << "at " << x << "," << y;
    }
  }
}

class X11Capture : public testing::TestWithParam<X11ScreenSource::Transfer> {};

TEST_P(X11Capture, CopiesThePaintedPixelsExactlyWithClamping) {
  PatternWindow window;
  ASSERT_TRUE(window.Ok()) << "needs a display: run through tests/support/with_display";
  X11ScreenSource screen(nullptr, GetParam());
  ASSERT_TRUE(screen.IsOpen());
  // Only kAuto may use shared memory; kGetImage must never.
  EXPECT_EQ(screen.UsesSharedMemory(), GetParam() == X11ScreenSource::Transfer::kAuto);
  const int w = window.Width(), h = window.Height();
  EXPECT_EQ(screen.Width(), w);
  EXPECT_EQ(screen.Height(), h);
  EXPECT_EQ(screen.BitsPerPixel(), 24);
  ASSERT_TRUE(WaitUntilPainted(screen, w, h));

  // RegionRect is left, top, right, bottom with right and bottom exclusive. {10, 7, 131, 64} is
  // 121 × 57. Parts off the screen are clipped: {-12, -5, 40, 30} becomes 40 × 30 at the origin. A
  // rectangle wholly off screen or with no width gives no picture.
  const std::pair<RegionRect, Expect> cases[] = {
      {{10, 7, 131, 64}, {10, 7, 121, 57}},
      {{-12, -5, 40, 30}, {0, 0, 40, 30}},
      {{w - 30, h - 20, w + 50, h + 9}, {w - 30, h - 20, 30, 20}},
      {{-1, -1, w + 1, h + 1}, {0, 0, w, h}},
      {{w, 0, w + 10, 10}, {}},
      {{0, -20, 10, 0}, {}},
      {{40, 40, 40, 50}, {}},
  };
  TempFolder folder;
  for (const auto& [rect, expect] : cases) {
    SCOPED_TRACE(testing::Message()
                 << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
    const CaptureResult bytes = CaptureScreenRegion(screen, rect, kCaptureToBytes);
    const std::string path = folder.File("c.bmp");
    // A leftover file could let a case that must write nothing pass by reading the previous case's
    // output.
    std::remove(path.c_str());
    const CaptureResult file = CaptureScreenRegion(screen, rect, kCaptureToFile, path);
    if (expect.width == 0) {
      EXPECT_TRUE(bytes.bmp.empty());
      EXPECT_FALSE(file.ok);
      EXPECT_TRUE(ReadFile(path).empty());
      continue;
    }
    ExpectPattern(bytes.bmp, expect);
    ASSERT_TRUE(file.ok);
    const Bytes written = ReadFile(path);
    // Offset 34 is the BMP header's image-size field, which the written file leaves 0.
    EXPECT_EQ(ReadLe32(written, 34), 0u);
    ExpectPattern(written, expect);
  }
  ExpectPattern(TakeScreenshot(screen), {0, 0, w, h});
}

TEST_P(X11Capture, ThePointerIsNeverInTheCapture) {
  PatternWindow window;
  ASSERT_TRUE(window.Ok());
  X11ScreenSource screen(nullptr, GetParam());
  ASSERT_TRUE(WaitUntilPainted(screen, window.Width(), window.Height()));
  Display* display = XOpenDisplay(nullptr);
  // The pointer is warped from a separate connection into the grabbed rectangle, which must still
  // show only the pattern.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 50, 40);
  XSync(display, False);
  XCloseDisplay(display);
  EXPECT_EQ(screen.PointerPosition(), (ScreenPoint{50, 40}));
  ExpectPattern(CaptureScreenRegion(screen, RegionRect{40, 30, 80, 70}, kCaptureToBytes).bmp,
                {40, 30, 40, 40});
}

INSTANTIATE_TEST_SUITE_P(Transfers, X11Capture,
                         testing::Values(X11ScreenSource::Transfer::kAuto,
                                         X11ScreenSource::Transfer::kGetImage),
                         [](const auto& info) {
                           // Names the two instances by transfer, so each test runs once per
                           // transfer with a readable suffix.
                           return info.param == X11ScreenSource::Transfer::kAuto ? "SharedMemory"
                                                                                 : "GetImage";
                         });

void SetBmpPixel(Bytes& bmp, int width, int height, int x, int y, std::uint32_t rgb) {
  // Writes into an expected BMP at the same bottom-up place that ExpectPattern reads.
  std::uint8_t* bgr = bmp.data() + 54 + BmpStride(24, width) * (height - 1 - y) + x * 3;
  bgr[0] = rgb & 0xFF;
  bgr[1] = (rgb >> 8) & 0xFF;
  bgr[2] = rgb >> 16;
}

// A still screen is copied from the server once; drawing inside the rectangle, up to its
// edges, shows in the next grab, and drawing beside it costs no new copy.
TEST(X11CaptureStillScreen, ReusesItsCopyOnlyWhileNothingIsDrawnInTheRectangle) {
  PatternWindow window;
  ASSERT_TRUE(window.Ok());
  X11ScreenSource screen;
  ASSERT_TRUE(screen.UsesSharedMemory());
  ASSERT_TRUE(WaitUntilPainted(screen, window.Width(), window.Height()));
  const RegionRect rect{100, 80, 300, 200};
  const int w = rect.Width(), h = rect.Height();
  const auto grab = [&] { return CaptureScreenRegion(screen, rect, kCaptureToBytes).bmp; };
  Bytes expected = grab();
  ExpectPattern(expected, {rect.left, rect.top, w, h});
  // GrabNumber counts copies from the server; five more grabs of a still screen must not add any.
  std::uint64_t copies = screen.GrabNumber();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(grab(), expected);
  EXPECT_EQ(screen.GrabNumber(), copies);

  struct Drawing {
    int x, y;
    bool inside;
  };
  // The rectangle covers x 100 to 299 and y 80 to 199. The four corners count as inside. (99, 80),
  // (300, 150), (150, 79) and (150, 200) lie one pixel outside, so they must not add a copy.
  const Drawing drawings[] = {{100, 80, true},  {299, 199, true},  {299, 80, true},
                              {100, 199, true}, {99, 80, false},   {300, 150, false},
                              {150, 79, false}, {150, 200, false}, {200, 140, true}};
  std::uint32_t colour = 0x102030;
  for (const Drawing& drawing : drawings) {
    SCOPED_TRACE(testing::Message() << drawing.x << "," << drawing.y);
    // The first paint is 0x1F2E3D. After nine steps the colour is 0x979EA5, so no channel carries
    // into the next, and each paint differs from the pattern and from the paint before.
    colour += 0x0F0E0D;
    window.Paint(drawing.x, drawing.y, colour);
    if (drawing.inside) {
      SetBmpPixel(expected, w, h, drawing.x - rect.left, drawing.y - rect.top, colour);
      ++copies;
    }
    EXPECT_EQ(grab(), expected);
    EXPECT_EQ(screen.GrabNumber(), copies);
  }
  // Another rectangle's grab in between: the first one's is taken afresh.
  ASSERT_FALSE(CaptureScreenRegion(screen, RegionRect{0, 0, 50, 50}, kCaptureToBytes).bmp.empty());
  window.Paint(120, 90, 0xABCDEF);
  SetBmpPixel(expected, w, h, 20, 10, 0xABCDEF);
  EXPECT_EQ(grab(), expected);
}

TEST(X11CaptureEnvironment, NoShmVariableForcesTheFallback) {
  // The variable is read when the source is built, so it can be unset at once without affecting
  // this source or other tests.
  setenv("LUMORA_NO_SHM", "1", 1);
  X11ScreenSource screen;
  unsetenv("LUMORA_NO_SHM");
  ASSERT_TRUE(screen.IsOpen());
  EXPECT_FALSE(screen.UsesSharedMemory());
}

}  // namespace
