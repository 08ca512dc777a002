// SPDX-License-Identifier: GPL-3.0-or-later
// A 100-frame full-HD recording: GifMaker (AddFrame of BMP bytes, then SaveGif) against the
// same job done with giflib (median-cut palette, EGifPutLine, written at the end), and the
// memory GifMaker holds per frame next to the frame's encoded size.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "bench/gif_bench_data.h"
#include "imaging/bmp.h"
#include "imaging/bytes.h"
#include "output/gif/gif_maker.h"

namespace {

constexpr int kFrames = 100;
constexpr int kDistinctFrames = 4;  // cycled, to keep the inputs' own memory small

const std::vector<Bytes>& Inputs() {
  static const std::vector<Bytes> inputs = [] {
    std::vector<Bytes> frames;
    frames.reserve(kDistinctFrames);
    for (int i = 0; i < kDistinctFrames; ++i)
      frames.push_back(EncodeBmp24(ScreenLikeFrame(i)));  // as captures come
    return frames;
  }();
  return inputs;
}

// Bytes the allocator has handed out, small blocks and mapped ones.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_RecordingLumora(benchmark::State& state) {
  const std::string path = OutputPath("lumora-bench-maker.gif");
  double held_per_frame = 0, encoded_per_frame = 0, working_bytes = 0;
  for (auto _ : state) {
    GifMaker maker;
    AnimationInfo info;
    info.exposition = "bench";
    maker.Create(info);
    const std::size_t empty = HeapInUse();
    std::size_t after_first = 0;
    for (int i = 0; i < kFrames; ++i) {
      FrameInfo frame;
      frame.DelayTime = 33;
      maker.AddFrame(frame, std::nullopt,
                     std::span<const std::uint8_t>(Inputs()[i % kDistinctFrames]));
      if (i == 0) after_first = HeapInUse();
    }
    // The first frame also sizes the builder's working buffers, which are reused after it.
    held_per_frame = double(HeapInUse() - after_first) / (kFrames - 1);
    working_bytes = double(after_first - empty) - held_per_frame;
    if (!maker.SaveGif(path)) state.SkipWithError("SaveGif failed");
    state.PauseTiming();
    // What a frame adds to the file: its extension, descriptor, table and image data.
    encoded_per_frame = double(std::filesystem::file_size(path) - 800) / kFrames;
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  state.counters["frames_per_s"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["held_B_per_frame"] = held_per_frame;
  state.counters["file_B_per_frame"] = encoded_per_frame;
  state.counters["held_minus_file_B"] = held_per_frame - encoded_per_frame;
  state.counters["working_MiB"] = working_bytes / (1024 * 1024);
}

void BM_RecordingGiflib(benchmark::State& state) {
  const std::string path = OutputPath("lumora-bench-giflib.gif");
  const std::size_t pixels = std::size_t(kBenchWidth) * kBenchHeight;
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    EGifSetGifVersion(gif, true);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
    for (int i = 0; i < kFrames; ++i) {
      // The peer decodes the same BMP bytes (bottom-up rows) into planes first.
      const Bytes& bmp = Inputs()[i % kDistinctFrames];
      const std::size_t stride = (kBenchWidth * 3 + 3) & ~3u;
      for (int y = 0; y < kBenchHeight; ++y) {
        const std::uint8_t* row = bmp.data() + 54 + (kBenchHeight - 1 - y) * stride;
        for (int x = 0; x < kBenchWidth; ++x) {
          const std::size_t at = std::size_t(y) * kBenchWidth + x;
          blue[at] = row[x * 3];
          green[at] = row[x * 3 + 1];
          red[at] = row[x * 3 + 2];
        }
      }
      int colours = 256;
      GifColorType palette[256];
      GifQuantizeBuffer(kBenchWidth, kBenchHeight, &colours, red.data(), green.data(), blue.data(),
                        indices.data(), palette);
      std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, palette),
                                                                     GifFreeMapObject);
      if (i == 0) EGifPutScreenDesc(gif, kBenchWidth, kBenchHeight, 8, 0, map.get());
      GraphicsControlBlock control{0, false, 33, NO_TRANSPARENT_COLOR};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
      EGifPutImageDesc(gif, 0, 0, kBenchWidth, kBenchHeight, false, map.get());
      for (int y = 0; y < kBenchHeight; ++y) {
        EGifPutLine(gif, indices.data() + std::size_t(y) * kBenchWidth, kBenchWidth);
      }
    }
    EGifCloseFile(gif, &error);
  }
  std::filesystem::remove(path);
  state.counters["frames_per_s"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RecordingLumora)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_RecordingGiflib)->Unit(benchmark::kSecond)->Iterations(2);
