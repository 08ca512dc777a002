#include "tests/capture/scripted_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

ScriptedScreen::ScriptedScreen(int width, int height)
    : image(width, height, QImage::Format_RGB888) {
  Paint(0);
}

bool ScriptedScreen::GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) {
  ++grabs;
  if (failGrabs) return false;
  const int stride = ((24 * w + 31) / 32) * 4;
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* rgb = image.constScanLine(y + h - 1 - row) + x * 3;
    std::uint8_t* bgr = out + static_cast<std::size_t>(row) * stride;
    for (int i = 0; i < w; ++i) {
      bgr[3 * i] = rgb[3 * i + 2];
      bgr[3 * i + 1] = rgb[3 * i + 1];
      bgr[3 * i + 2] = rgb[3 * i];
    }
    std::fill(bgr + 3 * w, bgr + stride, 0);
  }
  return true;
}

void ScriptedScreen::Paint(int seed) {
  for (int y = 0; y < image.height(); ++y) {
    std::uint8_t* p = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x, p += 3) {
      p[0] = static_cast<std::uint8_t>(x * 7 + seed * 31);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed * 17);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 3 + seed * 11);
    }
  }
}

ScriptedEnvironment::ScriptedEnvironment(ScriptedScreen& screen, std::string workFolder)
    : screen_(screen), workFolder_(std::move(workFolder)) {
  controls.compressFrame = false;
}

void ScriptedEnvironment::ProcessEvents() {
  calls.push_back("events");
  if (onProcessEvents) onProcessEvents();
}

void ScriptedEnvironment::FollowPointer() {
  calls.push_back("follow");
  if (onFollowPointer) onFollowPointer();
}

QImage DecodeWithQt(std::span<const std::uint8_t> bytes, const char* format) {
  QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), format);
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
