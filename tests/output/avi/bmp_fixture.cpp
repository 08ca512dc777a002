// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/avi/bmp_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Appends the value little-endian, lowest byte first, as BMP fields are stored: 0x12345678 becomes
// 78 56 34 12.
void PutU32(ByteString& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(value >> (8 * i)));
}

void PutU16(ByteString& bytes, std::uint16_t value) {
  bytes.push_back(std::uint8_t(value));
  bytes.push_back(std::uint8_t(value >> 8));
}

struct Color {
  std::uint8_t r, g, b;
};

// Each channel wraps modulo 256 through the uint8_t cast, and x, y and seed each move the channels
// differently. For example, x=1, y=2, seed=0 gives r=7, g=26, b=3.
Color PixelAt(int x, int y, int seed) {
  return {std::uint8_t(x * 7 + seed * 31), std::uint8_t(y * 13 + seed * 17),
          std::uint8_t((x ^ y) + seed * 59)};
}

}  // namespace

// Bmp() places this header right after its 14-byte file header, which gives the 54 bytes it
// counts. A positive height marks the rows as stored bottom-up.
ByteString TestPicture::InfoHeader() const {
  ByteString header;
  PutU32(header, 40);
  PutU32(header, std::uint32_t(width));
  PutU32(header, std::uint32_t(height));
  PutU16(header, 1);   // planes
  PutU16(header, 24);  // bits per pixel
  PutU32(header, 0);   // BI_RGB
  // The image size counts padded rows. For width 5, Stride() is (15+3)/4*4 = 16, so a height of 2
  // gives 32 bytes.
  PutU32(header, std::uint32_t(Stride() * height));
  PutU32(header, 2835);  // 72 dpi, so the header is not all zeros after the size
  PutU32(header, 2835);
  PutU32(header, 0);
  PutU32(header, 0);
  return header;
}

ByteString TestPicture::Bmp() const {
  const std::uint32_t pixel_bytes = std::uint32_t(Stride() * height);
  // The file header is the magic, the total size, a reserved zero and the offset of the pixels (14
  // + 40 = 54).
  ByteString bmp = {'B', 'M'};
  PutU32(bmp, 54 + pixel_bytes);
  PutU32(bmp, 0);
  PutU32(bmp, 54);
  const ByteString info = InfoHeader();
  bmp.insert(bmp.end(), info.begin(), info.end());
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // bottom-up
    for (int x = 0; x < width; ++x) {
      const Color p = PixelAt(x, y, seed);
      // BMP stores each pixel as blue, green, red.
      bmp.insert(bmp.end(), {p.b, p.g, p.r});
    }
    // Fills each row with zeros up to Stride(). Width 5 has 15 pixel bytes, so one zero byte is
    // added.
    bmp.resize(bmp.size() + std::size_t(Stride() - width * 3), 0);
  }
  return bmp;
}

// The same pixels as Bmp(), but top-down, in RGB order and unpadded, so it can be compared byte
// for byte with ffmpeg's rawvideo output.
ByteString TestPicture::Rgb() const {
  ByteString rgb;
  rgb.reserve(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Color p = PixelAt(x, y, seed);
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  }
  return rgb;
}

void WriteBytes(const std::filesystem::path& path, const ByteString& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // ASSERT_TRUE in a void helper records the failure but returns only from this function, not from
  // the calling test.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

ByteString ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
