// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/output/avi/bmp_fixture.h"

// What an AVI written from frames of one shape must hold.
struct AviExpectation {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per pixel row
  int rate = 0;
  int frames = 0;
  ByteString infoHeader;                 // the first frame's BITMAPINFOHEADER
  std::uint64_t riffLimit = 1ull << 30;  // no RIFF part may be larger
  std::vector<ByteString> framePixels;   // when given: each frame chunk's exact bytes
};

// Walks the file on disk and checks (with gtest expectations) the RIFF structure, the
// main and stream headers, the format, every frame chunk, and that 'idx1', 'indx' and each
// part's 'ix00' point at exactly the frame chunks, in order.
void ExpectAviLayout(const std::string& path, const AviExpectation& expected);
