// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/current_frame.h"

#include <utility>

#include "imaging/bmp.h"
#include "imaging/drawing_surface.h"
#include "screen/bmp_stride.h"

// Keeps the editor's picture either as bytes or as a pointer to the composing canvas, each setter
// clearing the other, and encodes a composed canvas as a 24-bit BMP only when Picture() is called.
Bytes CurrentFrame::SetPicture(Bytes picture) {
  composedOn_ = nullptr;
  return std::exchange(picture_, std::move(picture));
}

Bytes CurrentFrame::SetComposed(const DrawingSurface& frameCanvas) {
  composedOn_ = &frameCanvas;
  return std::exchange(picture_, {});
}

Bytes CurrentFrame::Picture() const {
  return composedOn_ ? EncodeBmp24(composedOn_->Image()) : picture_;
}

std::size_t CurrentFrame::PictureSize() const {
  if (!composedOn_) return picture_.size();
  // Header bytes plus one padded 24-bit row per canvas line, worked out from the canvas size
  // without encoding anything.
  return kBmpHeaderBytes + BmpStride(24, composedOn_->Width()) * composedOn_->Height();
}
