// SPDX-License-Identifier: GPL-3.0-or-later
// AviWriter against a plain buffered file copy of the same frame files, in one run: the
// writer should move frame bytes nearly as fast as copying them.
//   avi_writer_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "output/avi/avi_writer.h"

namespace {

// Writes four synthetic full-HD 24-bit BMPs once into a temporary directory, lists them
// round-robin as 300 frames, and times AviWriter against a plain stdio copy of the same list into
// a single file. Both benchmarks run three iterations on wall-clock time, delete their output
// between iterations with timing paused, and report throughput as frames × pixel bytes. The shared
// file set is built on first use and removed at program exit.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 300;
constexpr int kDistinctFiles = 4;
// 1920 × 3 = 5760 is a multiple of 4, so rows need no padding: 6,220,800 pixel bytes per frame.
constexpr std::size_t kPixelBytes = std::size_t(kWidth) * 3 * kHeight;  // stride 5760, no padding

// Little-endian, as BMP header fields are.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (8 * i));
}

// A 24-bit BMP that looks like a screen: flat panels, text-like stripes and some noise.
std::vector<std::uint8_t> ScreenLikeBmp(unsigned seed) {
  // 54 header bytes: the 14-byte file header followed by the 40-byte info header.
  std::vector<std::uint8_t> bmp(54 + kPixelBytes, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutU32(bmp, 2, std::uint32_t(bmp.size()));
  PutU32(bmp, 10, 54);
  PutU32(bmp, 14, 40);
  PutU32(bmp, 18, kWidth);
  // A positive height marks bottom-up rows; compression stays 0 from the zero fill.
  PutU32(bmp, 22, kHeight);
  bmp[26] = 1;
  bmp[28] = 24;
  std::mt19937 random(seed);
  std::uint8_t* pixel = bmp.data() + 54;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x, pixel += 3) {
      // Tiles of 240 × 180; the seed shifts which diagonals are light, so the four files differ.
      const bool panel = (x / 240 + y / 180 + int(seed)) % 3 == 0;
      const bool stripe = y % 16 < 2 && x % 9 < 6;
      const std::uint8_t base = panel ? 0xF0 : stripe ? 0x20 : std::uint8_t(0x80 + x / 16);
      // About one pixel in sixteen gets random bits in its first byte.
      const std::uint8_t noise = random() % 16 == 0 ? std::uint8_t(random()) : 0;
      pixel[0] = base ^ noise;
      pixel[1] = std::uint8_t(base + y / 8);
      pixel[2] = base;
    }
  }
  return bmp;
}

// Frame files written once for the whole run, removed at exit.
class FrameFiles {
 public:
  FrameFiles() {
    // mkdtemp rewrites the XXXXXX in place, hence the writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-avi-bench.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinctFiles; ++i) {
      distinct.push_back((dir_ / ("Temp" + std::to_string(i + 1) + ".bmp")).string());
      const std::vector<std::uint8_t> bmp = ScreenLikeBmp(unsigned(i + 1));
      std::FILE* file = std::fopen(distinct.back().c_str(), "wb");
      if (file == nullptr || std::fwrite(bmp.data(), 1, bmp.size(), file) != bmp.size()) {
        std::abort();
      }
      std::fclose(file);
    }
    // Frame i uses file i % 4: Temp1 to Temp4 repeat 75 times each.
    for (int i = 0; i < kFrames; ++i) list_.push_back(distinct[i % kDistinctFiles]);
  }
  ~FrameFiles() { std::filesystem::remove_all(dir_); }

  const std::vector<std::string>& list() const { return list_; }
  std::string Output(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> list_;
};

// Each benchmark calls this before its timed loop, so generating the files is never timed.
const FrameFiles& Files() {
  static const FrameFiles files;
  return files;
}

// The peer: every frame file appended to one output through stdio with a 1 MiB buffer.
bool BufferedCopy(const std::vector<std::string>& inputs, const std::string& output) {
  // One 1 MiB buffer reused across all calls.
  static std::vector<char> buffer(1 << 20);
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const std::string& input : inputs) {
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
      ok = false;
      break;
    }
    std::size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      // After a failed write ok stays false, but the input is still read to its end.
      ok = ok && std::fwrite(buffer.data(), 1, count, out) == count;
    }
    std::fclose(in);
  }
  // fclose flushes the buffer, so a late write failure still fails the copy.
  return std::fclose(out) == 0 && ok;
}

// Each iteration starts without the output file, and its removal stays out of the timing.
void FinishIteration(benchmark::State& state, const std::string& output) {
  state.PauseTiming();
  std::filesystem::remove(output);
  state.ResumeTiming();
}

void BM_AviWriter(benchmark::State& state) {
  const std::string output = Files().Output("out.avi");
  for (auto _ : state) {
    const AviWriteResult result = AviWriter(output, Files().list(), 3, nullptr, false);
    if (result.failure) state.SkipWithError(result.failure->detail.c_str());
    FinishIteration(state, output);
  }
  // Headers are left out: 3 iterations give 3 × 300 × 6,220,800 bytes.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * std::int64_t(kPixelBytes));
}

void BM_BufferedCopy(benchmark::State& state) {
  const std::string output = Files().Output("copy.bin");
  for (auto _ : state) {
    if (!BufferedCopy(Files().list(), output)) state.SkipWithError("copy failed");
    FinishIteration(state, output);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * std::int64_t(kPixelBytes));
}

// Wall-clock time, since most of the work is file I/O rather than CPU.
BENCHMARK(BM_AviWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BufferedCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
