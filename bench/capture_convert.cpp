// SPDX-License-Identifier: GPL-3.0-or-later
// Re-encoding a full-HD capture: ConvertToJpeg (quality 75, optimised, no smoothing) and
// ConvertToPng (Adam7) beside Qt's QImage reader and writers on the same BMP file.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "imaging/bmp.h"
#include "imaging/image_converter.h"

namespace {

QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "capture_convert";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

// Screen-like content with a fixed seed: flat windows, a gradient desktop, text-like noise.
RgbImage ScreenLike() {
  RgbImage image;
  image.width = 1920;
  image.height = 1080;
  image.pixels.resize(std::size_t(1920) * 1080 * 3);
  std::mt19937 random(7);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.Row(y) + x * 3;
      const bool window = x > 200 && x < 1400 && y > 100 && y < 900;
      const bool text = window && (y / 14) % 2 == 0 && random() % 5 == 0;
      p[0] = text ? 20 : window ? 245 : static_cast<std::uint8_t>(x / 8);
      p[1] = text ? 20 : window ? 245 : static_cast<std::uint8_t>(60 + y / 8);
      p[2] = text ? 30 : window ? 240 : 150;
    }
  }
  return image;
}

std::string Target(const char* extension) {
  return (std::filesystem::temp_directory_path() /
          ("lumora-bench-" + std::to_string(getpid()) + extension))
      .string();
}

// The screen-like source picture as a BMP file, written once and removed at exit.
class SourceFile {
 public:
  SourceFile() : path_(Target(".bmp")) {
    const Bytes bmp = EncodeBmp24(ScreenLike());
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  }
  ~SourceFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& SourceBmp() {
  static const SourceFile source;
  return source.path();
}

void BM_ConvertToJpeg(benchmark::State& state) {
  const std::string target = Target(".jpg");
  for (auto _ : state) {
    if (ConvertToJpeg(SourceBmp(), target, false, 75, true, 0) != kConvertOk) {
      state.SkipWithError("conversion failed");
    }
  }
  state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(target));
  std::filesystem::remove(target);
}
BENCHMARK(BM_ConvertToJpeg)->Unit(benchmark::kMillisecond);

void BM_ConvertToPng(benchmark::State& state) {
  const std::string target = Target(".png");
  for (auto _ : state) {
    if (ConvertToPng(SourceBmp(), target, 24) != kConvertOk)
      state.SkipWithError("conversion failed");
  }
  state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(target));
  std::filesystem::remove(target);
}
BENCHMARK(BM_ConvertToPng)->Unit(benchmark::kMillisecond);

// Qt's reader and writer on the same file; its PNGs are not interlaced and its JPEGs have
// no optimised Huffman tables: the nearest peer, not the same work.
void BM_QtBmpTo(benchmark::State& state, const char* format, const char* extension, int quality) {
  App();
  const std::string target = Target(extension);
  for (auto _ : state) {
    QImage image(QString::fromStdString(SourceBmp()));
    image.convertTo(QImage::Format_RGB888);
    if (!image.save(QString::fromStdString(target), format, quality)) {
      state.SkipWithError("save failed");
    }
  }
  state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(target));
  std::filesystem::remove(target);
}
BENCHMARK_CAPTURE(BM_QtBmpTo, Jpeg, "JPEG", ".qt.jpg", 75)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QtBmpTo, Png, "PNG", ".qt.png", -1)->Unit(benchmark::kMillisecond);

}  // namespace
