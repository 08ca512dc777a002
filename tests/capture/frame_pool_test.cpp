/*
 * Tests that FramePool::CopyOf hands out shared copies which stay intact while anyone holds them,
 * and that the storage of a frame nobody holds is reused for the next copy.
 */
#include "capture/frame_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// A 4 by 3 image at 3 bytes per pixel with every byte set to `value`, so the pixels show which
// call made a frame.
RgbImage Flat(std::uint8_t value) {
  RgbImage image;
  image.width = 4;
  image.height = 3;
  image.pixels.assign(4 * 3 * 3, value);
  return image;
}

TEST(FramePoolTest, AHeldFrameKeepsItsPixelsAndAReleasedOneIsUsedAgain) {
  FramePool pool;
  std::vector<std::shared_ptr<const RgbImage>> held;
  for (std::uint8_t value = 1; value <= 8; ++value) held.push_back(pool.CopyOf(Flat(value)));
  // More frames held than the pool keeps: every copy is its own, none overwritten.
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i]->pixels, Flat(static_cast<std::uint8_t>(i + 1)).pixels);
  }

  const RgbImage* released = held[1].get();
  // Dropping the only reference to frame 1 makes it the single frame the pool may reuse.
  held[1].reset();
  const std::shared_ptr<const RgbImage> next = pool.CopyOf(Flat(42));
  EXPECT_EQ(next.get(), released) << "the frame nobody holds is the one used again";
  EXPECT_EQ(next->pixels, Flat(42).pixels);
  EXPECT_EQ(held[0]->pixels, Flat(1).pixels);
  EXPECT_EQ(held[2]->pixels, Flat(3).pixels);
}

}  // namespace
