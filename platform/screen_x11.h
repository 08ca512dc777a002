// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>

#include "screen/screen_source.h"

// The X root window of the default screen as a ScreenSource. Captures go through MIT-SHM
// (XShmGetImage) and fall back to XGetImage when the server has no usable shared memory, or
// always when the environment variable LUMORA_NO_SHM is set or kGetImage is asked for. With
// kAuto, a grab of the rectangle grabbed last, where the server reports no drawing since,
// converts the copy it already has instead of asking for a new one.
// True-colour visuals of any depth (by their masks) and 8-bit palette visuals are read.
class X11ScreenSource : public ScreenSource {
 public:
  // kSharedMemoryEveryGrab copies from the server on every grab: for measuring that copy.
  enum class Transfer { kAuto, kSharedMemoryEveryGrab, kGetImage };

  // Opens its own connection to `display_name` (nullptr: $DISPLAY).
  explicit X11ScreenSource(const char* display_name = nullptr, Transfer transfer = Transfer::kAuto);
  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  // False when the display could not be opened; every other call then fails or gives 0.
  bool IsOpen() const;
  // True while captures use shared memory.
  bool UsesSharedMemory() const;

  int Width() const override;
  int Height() const override;
  int BitsPerPixel() const override;
  bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) override;
  // How many grabs took a new copy of the pixels from the server.
  std::uint64_t GrabNumber() const override;
  bool StillShowsGrab(int x, int y, int w, int h, std::uint64_t grab) override;
  ScreenPoint PointerPosition() override;
  // An X window on this connection; it must go before the screen source.
  std::unique_ptr<RingWindow> OpenRingWindow(const std::string& name, int bandWidth) override;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};
