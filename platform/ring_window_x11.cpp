// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ring_window_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace {

// The window is the X server's own, outside the toolkit: the toolkit would place it in
// logical pixels, which at a fractional scale cannot reach every root pixel. Its background
// pixel paints the band, so the server redraws it without a round trip to the program, and a
// bounding shape removes the inside, which then neither shows nor takes clicks.
class X11RingWindow : public RingWindow {
 public:
  X11RingWindow(Display* display, Window window, int bandWidth)
      : display_(display), window_(window), bandWidth_(bandWidth) {}

  ~X11RingWindow() override {
    XDestroyWindow(display_, window_);
    XFlush(display_);
  }

  void Place(int left, int top, int width, int height) override {
    width = std::max(width, 1);
    height = std::max(height, 1);
    XMoveResizeWindow(display_, window_, left, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    if (width != width_ || height != height_) ShapeBand(width, height);
    XFlush(display_);
  }

  void SetColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override {
    XColor colour{};
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    const Colormap colormap = DefaultColormap(display_, DefaultScreen(display_));
    if (!XAllocColor(display_, colormap, &colour)) return;
    XSetWindowBackground(display_, window_, colour.pixel);
    XClearWindow(display_, window_);
    XFlush(display_);
  }

  void Show() override {
    XMapRaised(display_, window_);
    XFlush(display_);
    visible_ = true;
  }

  void Hide() override {
    XUnmapWindow(display_, window_);
    XFlush(display_);
    visible_ = false;
  }

  void Raise() override {
    XRaiseWindow(display_, window_);
    XFlush(display_);
  }

  bool IsVisible() const override { return visible_; }

 private:
  void ShapeBand(int width, int height) {
    width_ = width;
    height_ = height;
    const int band = bandWidth_;
    const auto w = static_cast<unsigned short>(width);
    const auto h = static_cast<unsigned short>(height);
    const auto b = static_cast<unsigned short>(band);
    // Top, bottom, left and right strips; the server clips what lies outside the window.
    XRectangle strips[] = {{0, 0, w, b},
                           {0, static_cast<short>(height - band), w, b},
                           {0, 0, b, h},
                           {static_cast<short>(width - band), 0, b, h}};
    XShapeCombineRectangles(display_, window_, ShapeBounding, 0, 0, strips, 4, ShapeSet, Unsorted);
  }

  Display* display_;
  Window window_;
  int bandWidth_;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = false;
};

}  // namespace

std::unique_ptr<RingWindow> OpenX11RingWindow(_XDisplay* display, const std::string& name,
                                              int bandWidth) {
  if (!display) return nullptr;
  int shapeEvent = 0, shapeError = 0;
  if (!XShapeQueryExtension(display, &shapeEvent, &shapeError)) return nullptr;
  XSetWindowAttributes attributes{};
  // Placed exactly where asked, never decorated, never given the focus by a window manager.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  if (!window) return nullptr;
  XStoreName(display, window, name.c_str());
  XClassHint hint{const_cast<char*>("lumora"), const_cast<char*>("lumora")};
  XSetClassHint(display, window, &hint);
  return std::make_unique<X11RingWindow>(display, window, bandWidth);
}
