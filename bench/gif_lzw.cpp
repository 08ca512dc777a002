// SPDX-License-Identifier: GPL-3.0-or-later
// LZW coding of full-HD palette frames: our encoder against giflib's EGifPutLine writing to
// memory, on the same indices.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include "bench/gif_bench_data.h"
#include "output/gif/colour_reduction.h"
#include "output/gif/lzw_encoder.h"

namespace {

// Both frames are reduced on the first call, whichever one is asked for, and kept for later calls,
// so palette reduction never runs inside a timed loop. The argument picks the frame: false gives
// the screen-like frame, true the noise frame.
const IndexedFrame& Frame(bool noise) {
  static const IndexedFrame frames[2] = {[] {
                                           IndexedFrame f;
                                           ReduceByPopularity(ScreenLikeFrame(0), f);
                                           return f;
                                         }(),
                                         [] {
                                           IndexedFrame f;
                                           ReduceByPopularity(NoiseFrame(7), f);
                                           return f;
                                         }()};
  return frames[noise ? 1 : 0];
}

// Throughput counts one byte per pixel index, so each iteration adds 1920 × 1080 = 2,073,600
// bytes. The encoded size comes from the last iteration only.
void Report(benchmark::State& state, std::size_t encoded_bytes) {
  state.SetBytesProcessed(state.iterations() * std::int64_t(kBenchWidth) * kBenchHeight);
  state.counters["encoded_KiB"] = double(encoded_bytes) / 1024;
}

void BM_LzwLumora(benchmark::State& state) {
  const IndexedFrame& frame = Frame(state.range(0));
  LzwEncoder encoder;
  Bytes out;
  for (auto _ : state) {
    // Clearing keeps the buffer's capacity, so the timed loop measures encoding rather than
    // growth, and the final size is one frame's output.
    out.clear();
    encoder.EncodeImage(frame.indices, frame.width, frame.height, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, out.size());
}

// This is giflib's output callback: it only adds each chunk's length to the counter passed to
// EGifOpen and reports the whole chunk as written.
int CountBytes(GifFileType* gif, const GifByteType*, int length) {
  *static_cast<std::size_t*>(gif->UserData) += length;
  return length;
}

void BM_LzwGiflib(benchmark::State& state) {
  const IndexedFrame& frame = Frame(state.range(0));
  std::vector<GifColorType> colours(256);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // The indices are copied once, outside the loop, into giflib's own pixel type.
  std::vector<GifPixelType> indices(frame.indices.begin(), frame.indices.end());
  std::size_t written = 0;
  for (auto _ : state) {
    // Only the image is timed: the 800-odd header bytes cost nothing next to it.
    state.PauseTiming();
    written = 0;
    int error = 0;
    GifFileType* gif = EGifOpen(&written, CountBytes, &error);
    EGifPutScreenDesc(gif, frame.width, frame.height, 8, 0, map);
    const std::size_t header = written;
    state.ResumeTiming();
    EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr);
    for (int y = 0; y < frame.height; ++y) {
      EGifPutLine(gif, indices.data() + std::size_t(y) * frame.width, frame.width);
    }
    state.PauseTiming();
    EGifCloseFile(gif, &error);
    // Subtracting the header leaves the image descriptor, its LZW data and the trailer.
    written -= header;
    state.ResumeTiming();
  }
  GifFreeMapObject(map);
  Report(state, written);
}

}  // namespace

// Arg 0 encodes the screen-like frame and Arg 1 the noise frame.
BENCHMARK(BM_LzwLumora)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwGiflib)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
