#pragma once
#include <cstddef>
#include <memory>

#include "imaging/bytes.h"
#include "imaging/rgb_image.h"

// The picture the annotation editor opens on (`currentFrame`): this tick's capture as picture
// bytes, or the frame composed from it. A composed frame is kept as the pixels the encoding
// worker also reads, and turned into picture bytes only when someone asks: a tick never pays
// for a BMP that nobody opens.
class CurrentFrame {
 public:
  // Both return the picture bytes held before, for their memory to be used again.
  Bytes SetPicture(Bytes picture);
  Bytes SetComposed(std::shared_ptr<const RgbImage> frame);

  bool IsComposed() const { return composed_ != nullptr; }
  // The picture bytes: a composed frame as a 24-bit BMP.
  Bytes Picture() const;
  // How many bytes Picture() gives, without making them.
  std::size_t PictureSize() const;

 private:
  Bytes picture_;
  std::shared_ptr<const RgbImage> composed_;  // when set, the picture is this frame
};
