// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QImage>
#include <QString>
#include <memory>

#include "screen/screen_source.h"

class PipeWireStream;
class ScreenCastPortal;

// One monitor of a Wayland desktop as a ScreenSource, shared by the desktop's screen-cast
// portal over PipeWire. Coordinates are the monitor's own pixels, as the stream carries them.
// Captures copy out of the latest frame the stream delivered (frames come only when the
// screen changes). Until Open has succeeded the screen is 0 × 0 and every capture fails;
// after it, captures fail until the first frame has come.
class WaylandScreenSource : public ScreenSource {
 public:
  // `restore_token_path`: a file that keeps the portal's permission between runs, so that the
  // desktop asks the user once (empty: asked every run).
  explicit WaylandScreenSource(QString restore_token_path = {});
  ~WaylandScreenSource() override;
  WaylandScreenSource(const WaylandScreenSource&) = delete;
  WaylandScreenSource& operator=(const WaylandScreenSource&) = delete;

  // Asks the desktop for the screen and waits a moment for its first frame; the session then
  // lasts for the life of this object. Until one succeeds, each call asks again.
  std::optional<Failure> Open() override;
  // True when the pointer's position comes with the frames; otherwise the desktop draws the
  // pointer into them and PointerPosition knows nothing.
  bool PointerFromMetadata() const;
  // The latest frame, whole (null before Open).
  QImage LatestFrame() const;

  int Width() const override;
  int Height() const override;
  int BitsPerPixel() const override;
  bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) override;
  ScreenPoint PointerPosition() override;
  // Until the session says otherwise the pointer is taken to be drawn in.
  bool PointerInPicture() const override { return !pointer_metadata_; }
  bool PlacesWindows() const override { return false; }

 private:
  QString restore_token_path_;
  bool pointer_metadata_ = false;
  int monitor_width_ = 0;  // as the portal announced it, until frames say
  int monitor_height_ = 0;
  std::string failure_;
  std::unique_ptr<ScreenCastPortal> portal_;
  std::unique_ptr<PipeWireStream> stream_;
};
