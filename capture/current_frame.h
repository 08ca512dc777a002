// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>

#include "imaging/bytes.h"

class DrawingSurface;

// The picture the annotation editor opens on (`currentFrame`): this tick's capture as picture
// bytes, or the frame composed from it. A composed frame is the one the encoding worker composes
// on FrameCanvas; it is turned into picture bytes only when someone asks, once the worker is
// done with it: a tick never pays for a BMP that nobody opens.
class CurrentFrame {
 public:
  // Both return the picture bytes held before, for their memory to be used again.
  Bytes SetPicture(Bytes picture);
  Bytes SetComposed(const DrawingSurface& frameCanvas);

  bool IsComposed() const { return composedOn_ != nullptr; }
  // The picture bytes: a composed frame as a 24-bit BMP of the canvas. Only once the queued
  // frames are finished (FinishQueuedGifFrames).
  Bytes Picture() const;
  // How many bytes Picture() gives, without making them.
  std::size_t PictureSize() const;

 private:
  Bytes picture_;
  const DrawingSurface* composedOn_ = nullptr;  // when set, the picture is this canvas's
};
