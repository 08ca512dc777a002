#include "capture/current_frame.h"

#include <utility>

#include "imaging/bmp.h"
#include "screen/bmp_stride.h"

void CurrentFrame::SetPicture(Bytes picture) {
  picture_ = std::move(picture);
  composed_.reset();
}

void CurrentFrame::SetComposed(std::shared_ptr<const RgbImage> frame) {
  picture_.clear();
  composed_ = std::move(frame);
}

void CurrentFrame::Clear() { SetPicture({}); }

Bytes CurrentFrame::Picture() const { return composed_ ? EncodeBmp24(*composed_) : picture_; }

std::size_t CurrentFrame::PictureSize() const {
  if (!composed_) return picture_.size();
  return kBmpHeaderBytes + BmpStride(24, composed_->width) * composed_->height;
}
