#include "capture/current_frame.h"

#include <utility>

#include "imaging/bmp.h"
#include "screen/bmp_stride.h"

Bytes CurrentFrame::SetPicture(Bytes picture) {
  composed_.reset();
  return std::exchange(picture_, std::move(picture));
}

Bytes CurrentFrame::SetComposed(std::shared_ptr<const RgbImage> frame) {
  composed_ = std::move(frame);
  return std::exchange(picture_, {});
}

Bytes CurrentFrame::Picture() const { return composed_ ? EncodeBmp24(*composed_) : picture_; }

std::size_t CurrentFrame::PictureSize() const {
  if (!composed_) return picture_.size();
  return kBmpHeaderBytes + BmpStride(24, composed_->width) * composed_->height;
}
