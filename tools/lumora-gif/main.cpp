// SPDX-License-Identifier: GPL-3.0-or-later
// lumora-gif: builds an animated GIF from picture files with the recorder's GIF maker.
#include <getopt.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/atomic_file.h"
#include "imaging/bmp.h"
#include "imaging/file_bytes.h"
#include "imaging/picture_decoder.h"
#include "output/gif/gbk_text.h"
#include "output/gif/gif_maker.h"
#include "tools/version_notice.h"

namespace {

constexpr const char* kUsage =
    "usage: lumora-gif [--delay N] [--dither] [--interlace] [--no-loop] [--loop-count N]\n"
    "                  [--comment TEXT] [--optimize] [--place] -o OUT.gif PICTURE...\n"
    "       lumora-gif --help | --version\n"
    "  -o, --output OUT the GIF to write\n"
    "  --delay N        display time of every frame in 1/100 s (0-65535, default 60)\n"
    "  --dither         fixed colour cube with ordered dithering instead of a popularity palette\n"
    "  --interlace      write interlaced images\n"
    "  --no-loop        leave out the looping extension\n"
    "  --loop-count N   repeat count of the looping extension (0-65535, 0 = endless)\n"
    "  --comment TEXT   animation comment (UTF-8; stored as GBK, at most 255 bytes)\n"
    "  --optimize       smaller file, same animation: only what changed is written, pictures\n"
    "                   of at most 255 colours keep them exactly, and a picture equal to the\n"
    "                   one before adds its delay to it (not with --dither); a delay under\n"
    "                   2 becomes 2, as players show shorter ones at their own pace\n"
    "  --place          draw pictures of another size than the first at the top left of\n"
    "                   its screen, cut at its edges, on black (without it they are refused)\n"
    "Pictures are BMP, JPEG, PNG or GIF files (of a GIF only the first image is used).\n"
    "Options and pictures come in any order; a value follows its option after a space or an\n"
    "equals sign (--delay 20, --delay=20); \"--\" ends the options.\n";

// The shortest delay every player shows as written, in 1/100 s.
constexpr std::int16_t kShortestOptimisedDelay_cs = 2;

struct Options {
  AnimationInfo animation;
  FrameInfo frame;
  bool place = false;
  std::string output;
  std::vector<std::string> pictures;
};

std::optional<std::uint16_t> ParseWord(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The long options; those without a short form return a code above any character.
enum OptionCode : int {
  kDelay = 256,
  kDither,
  kInterlace,
  kNoLoop,
  kLoopCount,
  kComment,
  kOptimize,
  kPlace,
  kVersion,
};
constexpr option kLongOptions[] = {{"delay", required_argument, nullptr, kDelay},
                                   {"dither", no_argument, nullptr, kDither},
                                   {"interlace", no_argument, nullptr, kInterlace},
                                   {"no-loop", no_argument, nullptr, kNoLoop},
                                   {"loop-count", required_argument, nullptr, kLoopCount},
                                   {"comment", required_argument, nullptr, kComment},
                                   {"optimize", no_argument, nullptr, kOptimize},
                                   {"place", no_argument, nullptr, kPlace},
                                   {"output", required_argument, nullptr, 'o'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, kVersion},
                                   {nullptr, 0, nullptr, 0}};

// Fills `options` from the command line (options and pictures in any order, a value after a
// space or an "="); false (after a message) when it is not usable.
bool ParseArguments(int argc, char** argv, Options& options) {
  opterr = 0;  // the messages below name the program as its usage does
  // GIF words are unsigned 16-bit; the builder's fields keep the same bits signed.
  const auto word_option = [](const char* name, std::int16_t& target) {
    const auto value = ParseWord(optarg);
    if (!value) {
      std::fprintf(stderr, "lumora-gif: --%s needs a number from 0 to 65535\n", name);
      return false;
    }
    target = static_cast<std::int16_t>(*value);
    return true;
  };
  for (int code; (code = getopt_long(argc, argv, "o:h", kLongOptions, nullptr)) != -1;) {
    switch (code) {
      case kDelay:
        if (!word_option("delay", options.frame.DelayTime)) return false;
        break;
      case kLoopCount:
        if (!word_option("loop-count", options.animation.LoopCount)) return false;
        break;
      case kDither:
        options.frame.Dither = true;
        break;
      case kOptimize:
        options.animation.Optimize = true;
        break;
      case kInterlace:
        options.animation.Interlace = true;
        break;
      case kPlace:
        options.place = true;
        break;
      case kNoLoop:
        options.animation.LOOP = false;
        break;
      case kComment:
        options.animation.exposition = optarg;
        break;
      case 'o':
        options.output = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::exit(0);
      case kVersion:
        std::printf("lumora-gif %s", kVersionNotice);
        std::exit(0);
      default:
        std::fprintf(stderr, "lumora-gif: unknown or incomplete option %s\n", argv[optind - 1]);
        return false;
    }
  }
  options.pictures.assign(argv + optind, argv + argc);
  if (options.animation.Optimize && options.frame.Dither) {
    std::fputs("lumora-gif: --optimize and --dither cannot be combined\n", stderr);
    return false;
  }
  if (options.output.empty() || options.pictures.empty()) {
    std::fputs("lumora-gif: an output file (-o) and at least one picture are needed\n", stderr);
    return false;
  }
  // Players disagree about a delay of 0 or 1 (a tenth of a second, or their own minimum), so
  // the optimised layout, which promises the same animation everywhere, never writes one.
  const auto delay_cs = static_cast<std::uint16_t>(options.frame.DelayTime);
  if (options.animation.Optimize && delay_cs < kShortestOptimisedDelay_cs) {
    std::fprintf(stderr, "lumora-gif: --delay %d is shown differently by each player; using %d\n",
                 delay_cs, kShortestOptimisedDelay_cs);
    options.frame.DelayTime = kShortestOptimisedDelay_cs;
  }
  options.animation.exposition = Utf8ToGbk(options.animation.exposition);
  return true;
}

// Tells the builder's last error about `what`, and why when that is known; always false.
bool Fail(const GifMaker& maker, const std::string& what, const std::string& why = {}) {
  std::fprintf(stderr, "lumora-gif: %s: %s%s\n", what.c_str(), GbkToUtf8(maker.GetError()).c_str(),
               why.empty() ? "" : (": " + why).c_str());
  return false;
}

// Why a picture file gave no picture.
std::string DecodeFailure(const Bytes& bytes, DecodeStatus status) {
  if (bytes.empty()) return "the file is empty";
  switch (status) {
    case DecodeStatus::kNotThisFormat:
      return "unknown format (not BMP, JPEG, GIF or PNG)";
    case DecodeStatus::kMalformed:
      return "truncated or damaged picture data";
    case DecodeStatus::kTooLarge:
      return "larger than the limit of " + std::to_string(kMaxPicturePixels) + " pixels";
    case DecodeStatus::kOutOfMemory:
      return "not enough memory";
    case DecodeStatus::kOk:
      break;
  }
  return {};
}

// `image` drawn at the top left of a black canvas of the given size, cut at its edges.
RgbImage Placed(const RgbImage& image, int width, int height) {
  RgbImage canvas{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 0)};
  const std::size_t row_bytes = std::size_t(std::min(width, image.width)) * 3;
  for (int y = 0; y < std::min(height, image.height); ++y) {
    std::memcpy(canvas.Row(y), image.Row(y), row_bytes);
  }
  return canvas;
}

// Adds every picture; each is decoded here first, so that a picture of another size than the
// first is refused (or placed) before it reaches the builder. False after a message.
bool AddPictures(GifMaker& maker, const Options& options) {
  int width = 0;
  int height = 0;
  for (const std::string& path : options.pictures) {
    const std::optional<Bytes> bytes = ReadFileBytes(path);
    if (!bytes) {
      maker.AddFrame(options.frame, path, std::nullopt);  // the builder says why
      return Fail(maker, path);
    }
    DecodedPicture picture = DecodeFramePicture(*bytes);
    if (picture.status != DecodeStatus::kOk) {
      maker.AddFrame(options.frame, std::nullopt, *bytes);  // the builder's own refusal
      return Fail(maker, path, DecodeFailure(*bytes, picture.status));
    }
    RgbImage& image = picture.image;
    if (width == 0) {
      width = image.width;
      height = image.height;
    } else if (image.width != width || image.height != height) {
      if (!options.place) {
        std::fprintf(stderr,
                     "lumora-gif: %s: %dx%d differs from the first picture's %dx%d "
                     "(--place draws it on the first picture's screen)\n",
                     path.c_str(), image.width, image.height, width, height);
        return false;
      }
      image = Placed(image, width, height);
    }
    if (!maker.AddFrame(options.frame, std::nullopt, EncodeBmp24(image))) {
      return Fail(maker, path);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  GifMaker maker;
  maker.Create(options.animation);
  if (!AddPictures(maker, options)) return 1;
  if (!maker.SaveGif(options.output)) {
    Fail(maker, options.output);
    return 1;
  }
  return 0;
}
