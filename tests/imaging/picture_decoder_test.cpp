// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/picture_decoder.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <set>

#include "imaging/image_converter.h"
#include "imaging/picture.h"
#include "tests/imaging/independent_decoders.h"

namespace {

namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

// Reads a file from the test data folder named by LUMORA_TEST_DATA.
Bytes DataFile(const std::string& name) {
  return ReadFile(std::string(LUMORA_TEST_DATA) + "/" + name);
}

// Row(y) points at the RGB bytes of row y; x * 3 steps to the pixel.
Rgb PixelAt(const RgbImage& image, int x, int y) {
  const std::uint8_t* p = image.Row(y) + x * 3;
  return {p[0], p[1], p[2]};
}

// A hand-built BMP: `raw(x, y)` is the stored value of a pixel (index or packed colour).
struct BmpSpec {
  // The default 5 x 3 picture at 24 bits has 15 bytes of pixels a row, padded to 16, so default
  // pictures exercise row padding.
  int width = 5, height = 3;
  int bits = 24;
  bool top_down = false;
  std::uint32_t compression = 0;
  // A value of 12 writes the core layout, with 16-bit width and height and no compression field.
  // Any other value goes into the size field, but the 40-byte layout follows it.
  int header_size = 40;
  std::vector<std::uint32_t> masks;  // written after a 40-byte header (BI_BITFIELDS)
  std::vector<Rgb> palette;          // written as blue, green, red(, 0)
  // A value of 0 is written as is, leaving the palette length to the bit depth.
  std::uint32_t colours_used = 0;
  std::function<std::uint32_t(int, int)> raw;
};

Bytes BuildBmp(const BmpSpec& spec) {
  // The 14-byte file header holds the signature, a file size and reserved fields left at zero.
  // Bytes 10..13 receive the pixel offset once it is known.
  Bytes out = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Appends the low `size` bytes of value, least significant first.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
  };
  const bool core = spec.header_size == 12;
  put(spec.header_size, 4);
  if (core) {
    put(spec.width, 2);
    put(spec.height, 2);
    put(1, 2);
    put(spec.bits, 2);
  } else {
    put(spec.width, 4);
    // In the 40-byte header, a negative height marks rows stored top-down.
    put(spec.top_down ? -spec.height : spec.height, 4);
    put(1, 2);
    put(spec.bits, 2);
    put(spec.compression, 4);
    for (int i = 0; i < 3; ++i) put(0, 4);  // image size, resolution
    put(spec.colours_used, 4);
    put(0, 4);  // important colours
  }
  for (std::uint32_t mask : spec.masks) put(mask, 4);
  for (const Rgb& c : spec.palette) {
    out.insert(out.end(), {std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0])});
    if (!core) out.push_back(0);
  }
  // Pixel data starts right after the header, masks and palette, so the offset is the count of
  // bytes written so far.
  const std::uint32_t offset = std::uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[10 + i] = std::uint8_t(offset >> (8 * i));
  // Rows are padded to a multiple of 4 bytes. Width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
  // bytes; width 5 at 1 bit gives 4.
  const std::size_t stride = (std::size_t(spec.width) * spec.bits + 31) / 32 * 4;
  for (int row = 0; row < spec.height; ++row) {
    // A bottom-up file stores the last picture row first.
    const int y = spec.top_down ? row : spec.height - 1 - row;
    Bytes line(stride, 0);
    for (int x = 0; x < spec.width; ++x) {
      const std::uint32_t v = spec.raw(x, y);
      if (spec.bits < 8) {
        // Pixels under 8 bits pack from the most significant bit. At 4 bits, x = 0 shifts v left
        // by 4 and x = 1 shifts it by 8 - 4 - 4 = 0 into the same byte.
        const int bit = x * spec.bits;
        line[bit / 8] |= std::uint8_t(v << (8 - spec.bits - bit % 8));
      } else {
        // Wider pixels are stored least significant byte first, so a 24-bit value with red in bits
        // 16..23 lands as blue, green, red.
        for (int i = 0; i < spec.bits / 8; ++i)
          line[x * spec.bits / 8 + i] = std::uint8_t(v >> (8 * i));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// A 24-bit BMP of busy colours.
Bytes NoiseBmp(int width, int height) {
  // Multiplying and xoring spreads values over the pixels; only the low 24 bits reach the file.
  return BuildBmp({.width = width, .height = height, .raw = [](int x, int y) {
                     return std::uint32_t(x * 2654435761u ^ y * 40503u);
                   }});
}

std::vector<Rgb> Palette(int count) {
  std::vector<Rgb> palette;
  palette.reserve(count);
  // Entry i is {i, 255 - i, i * 37 mod 256}; for example, entry 2 is {2, 253, 74}. Every index has
  // its own colour, so a wrong index shows.
  for (int i = 0; i < count; ++i) palette.push_back({i, 255 - i, (i * 37) % 256});
  return palette;
}

int Widen(int value, int bits) {
  // Fills the low bits with a copy of the top bits. 5-bit 31 becomes 248 | 7 = 255 and 6-bit 63
  // becomes 252 | 3 = 255. Any bit count other than 5 is treated as 6.
  return bits == 5 ? (value << 3 | value >> 2) : (value << 2 | value >> 4);
}

TEST(DecodeBmp, EveryDepthAndRowOrder) {
  struct Case {
    const char* name;
    BmpSpec spec;
    std::function<Rgb(int, int)> expected;
  };
  // The index is (x * 3 + y * 5) mod modulo; for example, x = 1, y = 2 with modulo 16 gives 13.
  const auto index_pattern = [](int modulo) {
    return [modulo](int x, int y) -> std::uint32_t { return (x * 3 + y * 5) % modulo; };
  };
  const auto colour = [](int x, int y) { return Rgb{x * 50, y * 80, 255 - x * 20}; };
  // Red sits in bits 16..23, so the stored bytes come out blue, green, red as a 24-bit BMP
  // expects.
  const auto packed24 = [&](int x, int y) -> std::uint32_t {
    const Rgb c = colour(x, y);
    return std::uint32_t(c[0]) << 16 | c[1] << 8 | c[2];
  };
  // Looks up the same index pattern in the same palette that the spec writes into the file.
  const auto from_palette = [](int count, int modulo) {
    return [=](int x, int y) { return Palette(count)[(x * 3 + y * 5) % modulo]; };
  };
  // On the 5 x 3 picture, every field stays within 5 bits: x * 6 is at most 24, y * 9 at most 18,
  // and 31 - x at least 27.
  const auto r5g5b5 = [](int x, int y) -> std::uint32_t {
    return (x * 6) << 10 | (y * 9) << 5 | (31 - x);
  };
  const auto r5g6b5 = [](int x, int y) -> std::uint32_t {
    // Green has 6 bits here, and y * 20 is at most 40, below 64.
    return (x * 6) << 11 | (y * 20) << 5 | (31 - x);
  };
  const Case cases[] = {
      {"1 bit", {.bits = 1, .palette = Palette(2), .raw = index_pattern(2)}, from_palette(2, 2)},
      {"4 bits",
       {.bits = 4, .palette = Palette(16), .raw = index_pattern(16)},
       from_palette(16, 16)},
      {"8 bits",
       {.bits = 8, .palette = Palette(256), .raw = index_pattern(256)},
       from_palette(256, 256)},
      {"8 bits, short table: later indices black",
       {.bits = 8, .palette = Palette(3), .colours_used = 3, .raw = index_pattern(6)},
       [](int x, int y) {
         // Indices 3 to 5 fall past the 3-colour table and are expected to decode as black.
         const int i = (x * 3 + y * 5) % 6;
         return i < 3 ? Palette(3)[i] : Rgb{0, 0, 0};
       }},
      {"8 bits, core header",
       {.bits = 8, .header_size = 12, .palette = Palette(256), .raw = index_pattern(256)},
       from_palette(256, 256)},
      {"24 bits bottom-up", {.bits = 24, .raw = packed24}, colour},
      {"24 bits top-down", {.bits = 24, .top_down = true, .raw = packed24}, colour},
      {"24 bits, width 4 (no padding)", {.width = 4, .bits = 24, .raw = packed24}, colour},
      {"32 bits",
       {.bits = 32, .raw = [&](int x, int y) { return packed24(x, y) | 0xAB000000; }},
       colour},
      {"32 bits top-down", {.bits = 32, .top_down = true, .raw = packed24}, colour},
      {"32-bit bit fields, red low",
       {.bits = 32,
        .compression = 3,
        .masks = {0xFF, 0xFF00, 0xFF0000},
        .raw = [&](int x, int y) -> std::uint32_t {
          const Rgb c = colour(x, y);
          // With the red mask at 0xFF, red goes in the lowest byte and blue in bits 16..23.
          return std::uint32_t(c[2]) << 16 | c[1] << 8 | c[0];
        }},
       colour},
      {"16 bits 5-5-5",
       {.bits = 16, .raw = r5g5b5},
       [&](int x, int y) {
         // With compression 0, 16-bit pixels are read as 5-5-5.
         return Rgb{Widen(x * 6, 5), Widen(y * 9, 5), Widen(31 - x, 5)};
       }},
      {"16-bit bit fields 5-6-5",
       {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .raw = r5g6b5},
       [&](int x, int y) {
         return Rgb{Widen(x * 6, 5), Widen(y * 20, 6), Widen(31 - x, 5)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Width and height are asserted before any pixel is read, so a wrong size stops the case
    // before PixelAt reads out of range.
    const DecodedPicture picture = DecodeBmp(BuildBmp(c.spec));
    ASSERT_EQ(picture.status, DecodeStatus::kOk);
    ASSERT_EQ(picture.image.width, c.spec.width);
    ASSERT_EQ(picture.image.height, c.spec.height);
    for (int y = 0; y < c.spec.height; ++y) {
      for (int x = 0; x < c.spec.width; ++x)
        EXPECT_EQ(PixelAt(picture.image, x, y), c.expected(x, y)) << x << "," << y;
    }
  }
}

// Each channel may differ from the expected value by up to tolerance.
void ExpectNear(const Rgb& actual, const Rgb& expected, int tolerance, const std::string& where) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
}

TEST(DecodeJpeg, ColourGreyAndProgressive) {
  struct Case {
    const char* file;
    int width, height;
    std::function<Rgb(int x)> expected;  // by column, away from the edges between areas
  };
  const Case cases[] = {
      {"colour.jpg", 24, 16,
       [](int x) {
         // colour.jpg is split at x = 12, with one colour on the left and another on the right.
         return x < 12 ? Rgb{0x33, 0x66, 0xCC} : Rgb{0xFF, 0xCC, 0x00};
       }},
      {"grey.jpg", 16, 8,
       [](int) {
         return Rgb{128, 128, 128};
       }},
      {"progressive.jpg", 24, 16,
       [](int) {
         return Rgb{0x33, 0x66, 0xCC};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const DecodedPicture picture = DecodeFramePicture(DataFile(c.file));
    ASSERT_EQ(picture.status, DecodeStatus::kOk);
    ASSERT_EQ(picture.image.width, c.width);
    ASSERT_EQ(picture.image.height, c.height);
    // For a width of 24, the columns are 1, 4, 20 and 22: all away from the picture edges and from
    // the split at x = 12.
    for (int x : {1, 4, c.width - 4, c.width - 2}) {
      // A tolerance of 6 on the middle row leaves room for lossy JPEG coding.
      ExpectNear(PixelAt(picture.image, x, c.height / 2), c.expected(x), 6,
                 "x=" + std::to_string(x));
    }
  }
}

// A GIF written by giflib itself: a 6 x 5 screen holding a 4 x 3 interlaced image at (1, 2)
// whose colour 1 is transparent; a second image follows.
Bytes GiflibGif(bool local_map, bool second_image = true) {
  struct Writer {
    // This is the giflib output callback. It appends the bytes to the Bytes vector passed as user
    // data and reports them all as written.
    static int Put(GifFileType* gif, const GifByteType* data, int length) {
      auto* out = static_cast<Bytes*>(gif->UserData);
      out->insert(out->end(), data, data + length);
      return length;
    }
  };
  Bytes out;
  int error = 0;
  // Passing &out as user data makes Put append everything giflib writes to out.
  GifFileType* gif = EGifOpen(&out, Writer::Put, &error);
  // Colour 1, (40, 50, 60), is the one the control block below marks transparent.
  const GifColorType colours[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Asks giflib for the GIF89 version, which the graphics control extension belongs to.
  EGifSetGifVersion(gif, true);
  // With a local map, the screen gets no global map and the image carries the colours instead.
  EGifPutScreenDesc(gif, 6, 5, 2, 0, local_map ? nullptr : map);
  // The fields are disposal 0, no user input, delay 10 and transparent colour index 1.
  GraphicsControlBlock control{0, false, 10, 1};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
  // Places a 4 x 3 interlaced image at (1, 2) on the 6 x 5 screen.
  EGifPutImageDesc(gif, 1, 2, 4, 3, true, local_map ? map : nullptr);
  // Interlaced rows are stored in pass order: 0, 2, 1.
  for (int y : {0, 2, 1}) {
    GifPixelType line[4];
    // The value is (x + y) mod 4 with y the picture row, so pixel 1 of row 0 uses the transparent
    // colour 1.
    for (int x = 0; x < 4; ++x) line[x] = GifPixelType((x + y) % 4);
    EGifPutLine(gif, line, 4);
  }
  if (second_image) {
    // The second image covers the whole screen with colour 3; the decoder test expects it not to
    // show.
    EGifPutImageDesc(gif, 0, 0, 6, 5, false, map);
    GifPixelType grey[6] = {3, 3, 3, 3, 3, 3};
    for (int y = 0; y < 5; ++y) EGifPutLine(gif, grey, 6);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(DecodeGif, FirstImageOnTheScreenTransparentBlack) {
  // Colours by index; index 1 is transparent and is expected as black.
  const Rgb colours[4] = {{10, 20, 30}, {0, 0, 0}, {70, 80, 90}, {200, 210, 220}};
  for (bool local_map : {false, true}) {
    SCOPED_TRACE(local_map ? "local colour map" : "global colour map");
    const DecodedPicture picture = DecodeFramePicture(GiflibGif(local_map));
    ASSERT_EQ(picture.status, DecodeStatus::kOk);
    ASSERT_EQ(picture.image.width, 6);
    ASSERT_EQ(picture.image.height, 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        // The image covers x 1..4 and y 2..4 of the screen; everything outside is expected black.
        const bool inside = x >= 1 && x < 5 && y >= 2 && y < 5;
        // Maps back to image coordinates to get the index GiflibGif wrote: (image x + image y) mod
        // 4.
        const Rgb expected = inside ? colours[(x - 1 + y - 2) % 4] : Rgb{0, 0, 0};
        EXPECT_EQ(PixelAt(picture.image, x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(DecodeFramePicture, RecognisesBySignature) {
  const Bytes bmp = NoiseBmp(3, 2);
  EXPECT_EQ(DecodeFramePicture(bmp).status, DecodeStatus::kOk);
  EXPECT_EQ(DecodeFramePicture(GiflibGif(false)).status, DecodeStatus::kOk);
  const Bytes jpeg = DataFile("colour.jpg");
  EXPECT_EQ(DecodeFramePicture(jpeg).status, DecodeStatus::kOk);
  const Bytes png = DataFile("pattern.png");
  EXPECT_EQ(DecodeFramePicture(png).status, DecodeStatus::kOk);
  // A full PNG signature with nothing after it is taken as PNG and refused as malformed.
  const Bytes png_signature_only = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(DecodeFramePicture(png_signature_only).status, DecodeStatus::kMalformed);
  // A valid binary PPM is not one of the frame formats, so the answer is kNotThisFormat.
  const Bytes unknown = {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0};
  EXPECT_EQ(DecodeFramePicture(unknown).status, DecodeStatus::kNotThisFormat);
  EXPECT_EQ(DecodeFramePicture({}).status, DecodeStatus::kNotThisFormat);
  // Each single-format decoder answers kNotThisFormat to another format's bytes rather than
  // calling them malformed.
  EXPECT_EQ(DecodeBmp(GiflibGif(false)).status, DecodeStatus::kNotThisFormat);
  EXPECT_EQ(DecodeJpeg(bmp).status, DecodeStatus::kNotThisFormat);
  EXPECT_EQ(DecodeGif(bmp).status, DecodeStatus::kNotThisFormat);
}

// The shared malformed-input corpus: every entry point refuses each file cleanly, and the frame
// decoder says why.
TEST(MalformedInputs, EveryEntryPointRefusesThem) {
  // These corpus files, picked by name, are expected as kTooLarge; the rest depend on their
  // extension.
  const std::set<std::string> too_large = {"bmp_huge.bmp",
                                           "bmp_huge_top_down.bmp",
                                           "gif_huge_screen.gif",
                                           "gif_claims_16000_screen.gif",
                                           "jpeg_claims_16000_square.jpg",
                                           "jpeg_header_only_huge.jpg",
                                           "png_claims_16000_square.png"};
  // Files with other extensions belong to formats the frame decoder does not read, so it must say
  // kNotThisFormat.
  const std::set<std::string> frame_formats = {".bmp", ".gif", ".jpg", ".png"};
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMORA_SOURCE_DIR) / "tests/data/bad")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++files;
    const Bytes bytes = ReadFile(entry.path().string());
    const DecodedPicture frame = DecodeFramePicture(bytes);
    DecodeStatus expected = DecodeStatus::kMalformed;
    if (too_large.contains(name)) {
      expected = DecodeStatus::kTooLarge;
    } else if (!frame_formats.contains(entry.path().extension().string())) {
      expected = DecodeStatus::kNotThisFormat;
    }
    EXPECT_EQ(frame.status, expected);
    EXPECT_TRUE(frame.image.pixels.empty());
    // The converter source and LoadPicture only have to refuse; no particular status is required.
    const DecodedPicture source = DecodeConverterSource(bytes);
    EXPECT_NE(source.status, DecodeStatus::kOk);
    EXPECT_TRUE(source.image.pixels.empty());
    EXPECT_EQ(LoadPicture(bytes), nullptr);
  }
  // Fails if the corpus folder is missing files, so the loop cannot pass while checking almost
  // nothing.
  EXPECT_GE(files, 20);
}

// Every prefix of a good file: no crash (the sanitizer build watches); a file cut before its
// pixels end is refused (a JPEG anywhere before its end: a cut scan is not filled with grey),
// and nothing decodes to a picture of the wrong size.
TEST(DecodeFramePicture, CutFilesNeverCrash) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t pixels_end;  // shorter cuts must fail
  };
  const Bytes bmp24 = NoiseBmp(7, 5);
  // A 4-bit BMP in which each pixel holds index x.
  const Bytes bmp4 = BuildBmp(
      {.bits = 4, .palette = Palette(16), .raw = [](int x, int) -> std::uint32_t { return x; }});
  // Uses a local map and no second image, so the file ends with the first image and the trailer
  // byte.
  const Bytes gif = GiflibGif(true, false);
  const Bytes colour_jpeg = DataFile("colour.jpg");
  const Bytes progressive_jpeg = DataFile("progressive.jpg");
  const Case cases[] = {
      {"bmp 24", bmp24, bmp24.size()},
      {"bmp 4", bmp4, bmp4.size()},
      {"gif", gif, gif.size() - 1},  // the trailer is not needed
      {"jpeg", colour_jpeg, colour_jpeg.size()},
      {"progressive jpeg", progressive_jpeg, progressive_jpeg.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPicture whole = DecodeFramePicture(c.bytes);
    ASSERT_EQ(whole.status, DecodeStatus::kOk);
    // Tries every length from 0 up to one byte short of the whole file.
    for (std::size_t size = 0; size < c.bytes.size(); ++size) {
      const DecodedPicture cut = DecodeFramePicture(std::span(c.bytes.data(), size));
      if (cut.status == DecodeStatus::kOk) {
        // A cut may decode only if it still holds every pixel byte, and then its size must match
        // the whole decode.
        ASSERT_GE(size, c.pixels_end) << "a cut at " << size << " decoded";
        ASSERT_EQ(cut.image.width, whole.image.width);
        ASSERT_EQ(cut.image.pixels.size(), whole.image.pixels.size());
      }
    }
  }
}

}  // namespace
