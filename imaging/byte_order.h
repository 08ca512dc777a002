// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>

#include "imaging/bytes.h"

// Little-endian fields of the Windows file formats (BMP, ICO/CUR, PCX).
inline std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Low byte first: the bytes 0x36, 0x00 read as 54. The caller makes sure offset + 1 lies inside
  // the span.
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Each byte is widened to 32 bits before the shift, so the top byte never shifts into the sign
  // of an int.
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}
inline void PutLe16(Bytes& out, std::size_t offset, std::uint16_t value) {
  // Overwrites existing bytes, so out must already reach offset + 1.
  out[offset] = value & 0xFF;
  out[offset + 1] = value >> 8;
}
inline void PutLe32(Bytes& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = (value >> (8 * i)) & 0xFF;
}
