// SPDX-License-Identifier: GPL-3.0-or-later
// Colour reduction of a full-HD frame to 256 colours: our popularity palette and ordered
// dither against giflib's median-cut GifQuantizeBuffer, on the same picture.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include "bench/gif_bench_data.h"
#include "output/gif/colour_reduction.h"

namespace {

// Both frames are built once, on the first call, and shared by every benchmark here; argument 0
// picks the screen-like frame and 1 the noise frame.
const RgbImage& Picture(bool noise) {
  static const RgbImage pictures[2] = {ScreenLikeFrame(0), NoiseFrame(7)};
  return pictures[noise ? 1 : 0];
}

void SetPixels(benchmark::State& state) {
  // Items are pixels: each iteration reduces one kBenchWidth by kBenchHeight frame, and the
  // product is taken in 64-bit arithmetic.
  state.SetItemsProcessed(state.iterations() * std::int64_t(kBenchWidth) * kBenchHeight);
}

void BM_PopularityLumora(benchmark::State& state) {
  const RgbImage& picture = Picture(state.range(0));
  // Declared outside the timed loop, so every iteration writes into the same frame.
  IndexedFrame frame;
  for (auto _ : state) {
    ReduceByPopularity(picture, frame);
    benchmark::DoNotOptimize(frame.indices.data());
  }
  SetPixels(state);
}

void BM_DitherLumora(benchmark::State& state) {
  const RgbImage& picture = Picture(state.range(0));
  IndexedFrame frame;
  for (auto _ : state) {
    ReduceByDithering(picture, frame);
    benchmark::DoNotOptimize(frame.indices.data());
  }
  SetPixels(state);
}

void BM_MedianCutGiflib(benchmark::State& state) {
  const RgbImage& picture = Picture(state.range(0));
  // giflib takes separate colour planes, so the interleaved RGB is split once outside the timed
  // loop; pixel i's channels sit at 3i, 3i+1 and 3i+2.
  const std::size_t pixels = std::size_t(picture.width) * picture.height;
  std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), out(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    red[i] = picture.pixels[i * 3];
    green[i] = picture.pixels[i * 3 + 1];
    blue[i] = picture.pixels[i * 3 + 2];
  }
  GifColorType map[256];
  for (auto _ : state) {
    // The colour count is passed by pointer and may be changed, so it is set back to 256 before
    // every run.
    int colours = 256;
    GifQuantizeBuffer(picture.width, picture.height, &colours, red.data(), green.data(),
                      blue.data(), out.data(), map);
    benchmark::DoNotOptimize(out.data());
  }
  SetPixels(state);
}

}  // namespace

// Each benchmark runs twice, with noise=0 and noise=1, and reports in milliseconds.
BENCHMARK(BM_PopularityLumora)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherLumora)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianCutGiflib)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
