// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pixel_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// The common case: each pixel is blue, green, red, unused in memory order (little-endian
// host). Two 64-bit loads of four pixels become one 64-bit and one 32-bit store.
void PackBgrxRowWords(const std::uint8_t* src, std::uint8_t* dst, int width) {
  int x = 0;
  for (; x + 4 <= width; x += 4, src += 16, dst += 12) {
    std::uint64_t first, second;
    std::memcpy(&first, src, 8);
    std::memcpy(&second, src + 8, 8);
    const std::uint64_t low = (first & 0xFFFFFF) | ((first >> 8) & 0xFFFFFF000000) | (second << 48);
    const auto high =
        static_cast<std::uint32_t>(((second >> 16) & 0xFF) | ((second >> 24) & 0xFFFFFF00));
    std::memcpy(dst, &low, 8);
    std::memcpy(dst + 8, &high, 4);
  }
  for (; x < width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
}

void PackRgbxRowBytes(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// One byte shuffle per four pixels, about twice as fast as the word loop. Each 16-byte store
// runs 4 bytes past its 12 and is overwritten by the next; the loop stops early enough that
// no store passes the row's last pixel.
template <bool kRedFirst>
__attribute__((target("ssse3"))) void PackRowShuffled(const std::uint8_t* src, std::uint8_t* dst,
                                                      int width) {
  const __m128i pick = kRedFirst
                           ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                           : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4, src += 16, dst += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(pixels, pick));
  }
  if (kRedFirst) {
    PackRgbxRowBytes(src, dst, width - x);
  } else {
    PackBgrxRowWords(src, dst, width - x);
  }
}

bool HasSsse3() {
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  return has_ssse3;
}
#endif

}  // namespace

void PackBgrxRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) return PackRowShuffled<false>(src, dst, width);
#endif
  PackBgrxRowWords(src, dst, width);
}

void PackRgbxRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
#if defined(__x86_64__) || defined(__i386__)
  if (HasSsse3()) return PackRowShuffled<true>(src, dst, width);
#endif
  PackRgbxRowBytes(src, dst, width);
}
