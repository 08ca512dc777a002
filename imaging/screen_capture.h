// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <string>

#include "imaging/bytes.h"
#include "screen/region_rect.h"
#include "screen/screen_source.h"

// What CaptureScreenRegion was asked to produce.
inline constexpr int kCaptureToFile = 0;       // a BMP file at the path; any other mode counts as 0
inline constexpr int kCaptureToClipboard = 1;  // not provided here: always fails
inline constexpr int kCaptureToBytes = 2;      // 24-bit BMP bytes

struct CaptureResult {
  bool ok = false;  // file mode: the file was written; byte mode: `bmp` holds the picture
  Bytes bmp;        // byte mode only: the 24-bit BMP bytes, empty on failure
};

// Copies `rect` of the screen (the whole screen when omitted) without the pointer. Left and top
// below 0 become 0 and the parts beyond the right or bottom edge are cut off; an empty rectangle,
// or one wholly off the screen, gives no picture and writes no file. The file form has 1, 4 or 8
// bits with a colour table on displays of 8 bits or fewer, otherwise 24; biSizeImage is 0.
CaptureResult CaptureScreenRegion(ScreenSource& screen, std::optional<RegionRect> rect = {},
                                  int mode = kCaptureToFile, const std::string& path = {});

// The byte mode of CaptureScreenRegion into `bmp`, reusing its memory: a recording captures the
// same rectangle tick after tick, and fresh pages for every capture cost more than the copy
// itself. False, and `bmp` empty, when there is no picture.
bool CaptureScreenRegionInto(ScreenSource& screen, const RegionRect& rect, Bytes& bmp);

// Whether `rect` (cut to the screen as a capture cuts it) still shows what the capture made
// by grab `grab` (the screen's GrabNumber() right after it) gave, as far as the screen knows.
bool ScreenStillShows(ScreenSource& screen, const RegionRect& rect, std::uint64_t grab);

// The whole screen as 24-bit BMP bytes (empty on failure).
Bytes TakeScreenshot(ScreenSource& screen);
