// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "failure/failure.h"
#include "screen/bmp_stride.h"
#include "screen/region_rect.h"
#include "screen/ring_window.h"

// The screen and the pointer as the recorder sees them: the X root window in the program,
// a scripted screen in tests. Coordinates are root-window pixels.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // Makes the screen ready for captures; called before the first need of it (a selection, a
  // start, a region given from outside). Later calls report the first outcome.
  virtual std::optional<Failure> Open() { return std::nullopt; }
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Bits per pixel of the display (24 or 32 on true-colour visuals, 8 or fewer on palette ones).
  virtual int BitsPerPixel() const = 0;
  // Copies a rectangle that lies wholly on the screen into `out` as 24-bit BMP pixel rows:
  // bottom row first, blue, green, red, each row padded to a multiple of 4 bytes.
  // `out` holds BmpStride(24, w) * h bytes. The pointer is never part of the copy. False on
  // failure.
  virtual bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) = 0;
  // A number for the pixels the last grab gave: it changes whenever a grab may give others.
  virtual std::uint64_t GrabNumber() const { return 0; }
  // Whether the rectangle (wholly on the screen) still shows the pixels of the grab `grab`
  // named: true only where the desktop reports its drawing and none was drawn there since.
  virtual bool StillShowsGrab(int /*x*/, int /*y*/, int /*w*/, int /*h*/, std::uint64_t /*grab*/) {
    return false;
  }
  virtual ScreenPoint PointerPosition() = 0;
  // True where the desktop draws the pointer into every capture and keeps its position to
  // itself: PointerPosition then knows nothing, and no second arrow may be drawn.
  virtual bool PointerInPicture() const { return false; }
  // False where the desktop places every window itself: a window that must cover the screen
  // asks for full screen instead of a position.
  virtual bool PlacesWindows() const { return true; }
  // A hidden window named `name` on this screen, of which only a band of `bandWidth` pixels
  // along the edge shows, placed in this screen's pixels; nullptr where the screen has none.
  virtual std::unique_ptr<RingWindow> OpenRingWindow(const std::string& /*name*/,
                                                     int /*bandWidth*/) {
    return nullptr;
  }
};
