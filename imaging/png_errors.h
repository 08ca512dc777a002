// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <png.h>

// libpng errors end the current encode or decode through the jump buffer set by the caller;
// nothing is printed. Warnings are dropped.
inline void PngJumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void PngIgnoreWarning(png_structp, png_const_charp) {}
