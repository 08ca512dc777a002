// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/capture/scripted_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

ScriptedEnvironment::ScriptedEnvironment(ScriptedScreen& screen, std::string workFolder)
    : screen_(screen), workFolder_(std::move(workFolder)) {
  // Frames stay uncompressed unless a test sets settings.compressFrame itself, since ReadSettings
  // hands back this member as it stands.
  settings.compressFrame = false;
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
  // A null image is returned as it is; a decoded one is converted to RGB888 so that tests compare
  // three bytes a pixel whatever format Qt read.
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
