#pragma once
#include <memory>
#include <vector>

#include "imaging/rgb_image.h"

// Copies of the composed frames that the encoding worker and the annotation editor share, in
// memory used again once both let go of a frame: faulting in a full-HD frame's fresh pages
// costs the UI thread more than the copy itself.
class FramePool {
 public:
  // A copy of `image`, in a frame that nobody else holds any more where there is one.
  std::shared_ptr<const RgbImage> CopyOf(const RgbImage& image);

 private:
  std::vector<std::shared_ptr<RgbImage>> frames_;
};
