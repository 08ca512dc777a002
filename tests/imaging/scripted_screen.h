#pragma once
#include <cstdint>
#include <cstring>

#include "imaging/bmp.h"
#include "platform/screen.h"

// A screen whose every pixel is a known function of its position; counts the grabs it serves.
class ScriptedScreen : public ScreenSource {
 public:
  ScriptedScreen(int width, int height, int bits_per_pixel = 24)
      : width_(width), height_(height), bits_(bits_per_pixel) {}

  // The colour at (x, y) as red, green, blue.
  static void ColourAt(int x, int y, std::uint8_t rgb[3]) {
    rgb[0] = static_cast<std::uint8_t>(x * 7 + y);
    rgb[1] = static_cast<std::uint8_t>(y * 13);
    rgb[2] = static_cast<std::uint8_t>(x ^ y);
  }

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int BitsPerPixel() const override { return bits_; }
  bool GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) override {
    ++grabs;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_) {
      outside_screen = true;
      return false;
    }
    const std::size_t stride = BmpStride(24, w);
    for (int row = 0; row < h; ++row) {
      std::uint8_t* dst = out + stride * (h - 1 - row);
      std::memset(dst, 0, stride);
      for (int col = 0; col < w; ++col) {
        std::uint8_t rgb[3];
        ColourAt(x + col, y + row, rgb);
        dst[col * 3] = rgb[2];
        dst[col * 3 + 1] = rgb[1];
        dst[col * 3 + 2] = rgb[0];
      }
    }
    return true;
  }
  ScreenPoint PointerPosition() override { return {}; }

  int grabs = 0;
  bool outside_screen = false;  // a grab asked for pixels off the screen

 private:
  int width_;
  int height_;
  int bits_;
};
